/*
 * Connects the jukebox's window thread to the server behind the owner's page. StartWeb loads the
 * server module and gives it a bridge; from then on PublishWeb gathers playback, queue, counters
 * and library into a snapshot for that bridge, and RunWebCommands carries out what the page asked
 * for, publishing after each command. A non-null Bridge marks the page as on, and StartWeb sets
 * Library before it, so code behind that test can use Library unchecked. Library and SongFiles are
 * filled together by ReadLibrary and share one numbering.
 */
#include "web_link.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "OrvexJukebox.h"
#include "bridge.h"
#include "code_width.h"
#include "codes.h"
#include "jukebase.h"
#include "module_loader.h"
#include "music_library.h"
#include "options.h"
#include "owner.h"
#include "problems.h"
#include "queue.h"
#include "staff.h"

namespace {

// The server is started with a reference to the bridge, so the bridge must outlive it. Declaring
// it before Server gives that at program exit too, as statics are destroyed in reverse order.
std::unique_ptr<WebBridge> Bridge;
WebServerHandle Server { nullptr, { nullptr } };
// Replaced as a whole by a rescan and not changed in place, so a snapshot published earlier keeps
// the list it was built with.
std::shared_ptr<const WebLibrary> Library;
std::vector<std::vector<std::string>> SongFiles; // of each album, as listed with Library
std::vector<WebSetting> SettingsInForce;
std::vector<std::string> SettingProblems;
std::string LastPublished; // what the last snapshot showed, as one text

// The %g form drops trailing zeros: -6.0 gives "-6 dB" and -1.5 gives "-1.5 dB".
std::string Decibels(double db)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g dB", db);
    return text;
}

// The names the page shows, as the cards show them (the library's last scan): no disk on
// a publish.
std::shared_ptr<const WebLibrary> ReadLibrary()
{
    auto library = std::make_shared<WebLibrary>();
    SongFiles.clear();
    for (int32_t n = 1; n <= DList->Count() && n <= MaxAlbums; ++n) {
        // Stopping at the first album without data, rather than skipping it, keeps entry n - 1 of
        // both lists equal to album n.
        const struct Album* shown = ShownAlbum(n);
        if (shown == nullptr)
            break;
        WebAlbum album;
        album.number = n;
        album.artist = shown->names.artist;
        album.title = shown->names.title;
        SongFiles.emplace_back();
        for (const Track& song : shown->names.songs) {
            album.songs.push_back(song.title);
            SongFiles.back().push_back(song.file);
        }
        // A cover embedded in a song is not a file the page can serve.
        if (shown->cover.from == CoverChoice::From::file)
            album.cover_path = orvex_local_path((AlbumFolder(n) + shown->cover.name).c_str());
        library->push_back(std::move(album));
    }
    return library;
}

// Fills in what the library knows of a code. Codes count from 1 and the lists from 0, so album 3,
// track 2 reads entry 2 and its song 1. A track out of range leaves the title empty; an unreadable
// code becomes album 0 and leaves everything but the code empty.
WebSong SongOf(const std::string& code)
{
    WebSong song { code, {}, {}, {} };
    int32_t album = 0, track = 0;
    if (!ReadCode(code, album, track))
        album = track = 0;
    if (Library && album >= 1 && album <= static_cast<int>(Library->size())) {
        const WebAlbum& entry = (*Library)[album - 1];
        song.artist = entry.artist;
        song.album = entry.title;
        if (track >= 1 && track <= static_cast<int>(entry.songs.size()))
            song.title = entry.songs[track - 1];
    }
    return song;
}

// The code of the song file at a path, as the library was listed; empty when it is not
// among them.
std::string CodeOfTrack(const std::string& path)
{
    for (size_t n = 1; n <= SongFiles.size() && n <= static_cast<size_t>(MaxAlbumCode()); ++n) {
        const std::string folder = AlbumFolder(static_cast<int32_t>(n));
        // The path must begin with the album's folder and go on past it; the rest is looked up as
        // a file name.
        if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0)
            continue;
        const auto& files = SongFiles[n - 1];
        const auto found = std::find(files.begin(), files.end(), path.substr(folder.size()));
        // A position past MaxCode is treated as not found. Index 4 gives track 5.
        if (found != files.end() && found - files.begin() < MaxCode)
            return CodeOf(static_cast<int32_t>(n), static_cast<int32_t>(found - files.begin()) + 1);
    }
    return {};
}

// The music folder read again, as at start-up: the albums and their song counts. The
// queue keeps the files its entries were chosen from.
void Rescan()
{
    // ReadLibrary takes its names from the last scan, so the scan goes first. The new list has a
    // new address, by which PublishWeb notices the change.
    ScanLibraryNow();
    Library = ReadLibrary();
}

void ReadSettingsInForce()
{
    std::ostringstream problems;
    // Called here for the problems it writes, one a line; the values below come from Owner.
    ReadSettings(SettingsPath(), problems);
    SettingProblems.clear();
    std::istringstream lines(problems.str());
    for (std::string line; std::getline(lines, line);)
        SettingProblems.push_back(line);
    const Settings& s = Owner;
    auto on = [](bool value) { return std::string(value ? "on" : "off"); };
    auto who = [](Allowed allowed) {
        return std::string(allowed == Allowed::Everyone ? "on"
                : allowed == Allowed::Staff             ? "staff"
                                                        : "off");
    };
    // The values as text for the page. The two keys appear only as "set" or "none", so what they
    // are set to is not sent.
    SettingsInForce = {
        { "loudness", on(s.loudness) },
        { "volume", Decibels(s.volume) },
        { "attract_after", std::to_string(s.attract_after) + " s" },
        { "attract_level", Decibels(s.attract_level) },
        { "credits", s.credits ? std::to_string(s.credits) + " a coin" : "free play" },
        { "coin_key", s.coin_key ? "set" : "none" },
        { "stop_code", who(s.stop_code) },
        { "volume_keys", who(s.volume_keys) },
        { "staff_key", s.staff_key ? "set" : "none" },
        { "no_duplicates", on(s.no_duplicates) },
        { "max_waiting", s.max_waiting > 0 ? std::to_string(s.max_waiting) : "no limit" },
        { "volume_min", Decibels(s.volume_min) },
        { "volume_max", Decibels(s.volume_max) },
        { "schedule", std::to_string(s.schedule.size()) + " lines" },
        { "bookkeeping", on(s.bookkeeping) },
        { "random_code", on(s.random_code) },
        { "play_log", s.play_log.empty() ? "none" : s.play_log },
        { "random_no_repeat", std::to_string(s.random_no_repeat) },
        { "strip_detail", on(s.strip_detail) },
        { "web", on(s.web) },
        { "web_listen", s.web_listen },
        { "web_cert", s.web_cert.empty() ? "made by the jukebox" : s.web_cert },
    };
}

WebOutcome RunCommand(const WebCommand& command)
{
    switch (command.action) {
    case WebAction::Skip:
        if (!Playing)
            return { false, "nothing is playing" };
        StaffSkip();
        return { true, "skipped" };
    case WebAction::Remove:
        // The code goes along with the position because the page may show an older queue, with
        // another song at that place.
        if (!StaffRemove(command.position, command.code))
            return { false, "the queue has changed: nothing removed" };
        InvalidateRect(HWindow, nullptr, FALSE);
        return { true, "removed " + command.code };
    case WebAction::StopAndClear:
        StaffStopAll();
        return { true, "stopped; the queue is empty" };
    case WebAction::Volume:
        // Within the owner's volume_min and volume_max, as the keys.
        return { true, "volume " + Decibels(StaffSetVolume(command.volume)) };
    case WebAction::FreeCredits:
        if (!CreditsInUse())
            return { false, "the jukebox is free play" };
        if (command.credits <= 0)
            return { false, "no credits given" };
        StaffGiveCredits(command.credits); // counted as given free
        return { true, std::to_string(command.credits) + " free credits given" };
    case WebAction::Rescan:
        Rescan();
        return { true, std::to_string(Library->size()) + " albums" };
    }
    return { false, "unknown command" };
}

} // namespace

void StartWeb()
{
    StopWeb();
    if (!Owner.web)
        return;
    ReadSettingsInForce();
    Library = ReadLibrary();
    // The server's threads call this, so it only posts a message; the command itself runs later on
    // the window thread, through RunWebCommands.
    Bridge = std::make_unique<WebBridge>(
        [] { return PostMessageA(HWindow, WM_WEB_COMMAND, 0, 0) != FALSE; });
    std::string why;
    const WebModule* module = LoadWebModule(why);
    if (module != nullptr)
        Server = WebServerHandle(module->start(WebConfigOf(Owner), *Bridge, why), { module });
    // Covers both a module that did not load and a start that gave no server. Dropping the bridge
    // turns the other procedures off.
    if (!Server) {
        std::cerr << "owner's page: " << why << " (the page stays off)\n";
        Bridge.reset();
        return;
    }
    std::cerr << "owner's page: " << module->url(*Server);
    const std::string fingerprint = module->fingerprint(*Server);
    if (!fingerprint.empty())
        std::cerr << " (certificate SHA-256 " << fingerprint << ")";
    std::cerr << "\n";
    PublishWeb();
}

void StopWeb()
{
    // The server goes first, since it still holds a reference to the bridge. Both resets do
    // nothing when the page never started.
    Server.reset();
    Bridge.reset();
}

void WebLibraryChanged()
{
    if (Bridge)
        Library = ReadLibrary();
}

void PublishWeb()
{
    if (!Bridge)
        return;
    WebSnapshot s;
    std::string track;
    {
        s.playing = Playing && GS != nullptr;
        s.background = Attract;
        if (s.playing) {
            int32_t position = 0, length = 0;
            zerl_source_get_time(GS, &position, &length);
            s.seconds_total = length / 1000.0;
            // From milliseconds: position 61500 of 185000 leaves 123.5 s. A position beyond the
            // length counts as nothing left.
            s.seconds_left = std::max(0, length - position) / 1000.0;
            track = CurrentTrack;
        }
        for (int32_t i = 0; Playlist && i < Playlist->Count(); ++i)
            s.queue.push_back(SongOf((*Playlist)[i]));
    }
    if (s.playing) {
        s.now = SongOf(CodeOfTrack(track));
        // A song outside the library has no title yet, so its file name stands in. Without a
        // backslash rfind gives npos, and npos + 1 wraps to 0, which takes the whole text.
        if (s.now.title.empty())
            s.now.title = GetSongName(track.substr(track.rfind('\\') + 1));
        int32_t album = 0, track = 0;
        if (!ReadCode(s.now.code, album, track))
            album = 0;
        if (album >= 1 && album <= static_cast<int>(Library->size()))
            s.cover_path = (*Library)[album - 1].cover_path;
    }
    const TillSnapshot till = StaffSnapshot();
    s.volume = till.volume;
    s.volume_min = till.volume_min;
    s.volume_max = till.volume_max;
    s.credits_on = CreditsInUse();
    s.credits = till.credits;
    auto counts = [](const DayCounts& n) {
        return WebCounts { n.coins, n.free_credits, n.paid, n.free, n.background };
    };
    s.today = counts(till.today);
    s.week = counts(till.last_week);
    s.total = counts(till.total);
    for (const auto& [date, n] : till.counters.days)
        s.days.push_back({ date, counts(n) });
    for (const auto& [file, plays] : till.played_most) {
        // For Music\Blue\Moon.mp3 the folder is Blue and the last part Moon.mp3. The names come
        // from the path, so a song no longer in the library still has them, though no code.
        const size_t cut = file.find_last_of('\\');
        const std::string album = file.substr(0, cut);
        const std::string folder = album.substr(album.find_last_of('\\') + 1);
        s.top_songs.push_back({ { CodeOfTrack(file), GetArtistName(folder), GetAlbumName(folder),
                                    GetSongName(file.substr(cut + 1)) },
            plays });
    }
    s.library = Library;
    s.problems = WebProblems();
    s.settings = SettingsInForce;
    s.setting_problems = SettingProblems;

    // Published only when something the page shows changed (the time left counts down
    // in the browser), or when a song's length became known.
    std::string shown = std::to_string(s.playing) + std::to_string(s.background) + track + "|"
        + std::to_string(static_cast<int>(s.seconds_total)) + "|" + std::to_string(Volume) + "|"
        + std::to_string(Credits) + "|" + std::to_string(WebProblemsNoted()) + "|"
        + std::to_string(till.today.coins + till.today.free_credits + till.today.paid
            + till.today.free + till.today.background)
        + "|" + std::to_string(till.total.paid + till.total.free + till.total.background) + "|"
        + std::to_string(reinterpret_cast<uintptr_t>(Library.get()));
    // Codes in queue order, so a song added, removed or moved changes the text.
    for (const WebSong& song : s.queue)
        shown += song.code;
    if (shown == LastPublished)
        return;
    LastPublished = shown;
    Bridge->Publish(std::move(s));
}

void RunWebCommands()
{
    if (!Bridge)
        return;
    Bridge->RunCommands([](const WebCommand& command) {
        const WebOutcome outcome = RunCommand(command);
        PublishWeb(); // before the answer, so that the page's next look sees the change
        return outcome;
    });
}
