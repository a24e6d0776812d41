#include "queue.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "OrvexJukebox.h"
#include "code_width.h"
#include "codes.h"
#include "music_library.h"
#include "owner.h"
#include "problems.h"
#include "random_picks.h"
#include "win32_files.h"

namespace {

// A song on its way to play or playing: its code and the file it was chosen from.
struct Song {
    std::string code, file; // file: the jukebox's (Windows) path; empty when none
    bool attract = false; // background music
    bool paid = false; // chosen with a credit a coin bought
    bool resumed = false; // the song a restart gives back, not the head of the queue
    int32_t start_ms = 0; // where it starts
    int32_t saved_ms = 0; // a song given back: how far it had played
    bool operator==(const Song&) const = default;
    bool empty() const { return code.empty(); }
};

// Opens sources on a thread of its own and posts WM_SOURCE_OPENED for each. A source
// asked for to follow another is handed to the host from this thread, so that it follows
// at the sample even while the window thread is held (a slow paint, a box).
class Opener {
public:
    struct Result {
        PZSOURCE source = nullptr; // null: the file cannot be played
        bool chained = false; // the host starts it where the song it follows ends
    };

    void Start()
    {
        Stop();
        stopping_ = false;
        thread_ = std::thread([this] { Run(); });
    }

    void Stop()
    {
        if (!thread_.joinable())
            return;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            requests_.clear();
        }
        wake_.notify_all();
        thread_.join();
        for (auto& [id, result] : results_)
            zerl_source_destroy(result.source);
        results_.clear();
        cancelled_.clear();
        levels_.clear();
    }

    // `follow`: the source playing, which the new one is to follow; null when none.
    uint64_t Open(const Song& song, int budget_ms, PZSOURCE follow)
    {
        std::lock_guard lock(mutex_);
        requests_.push_back({ ++last_id_, song, budget_ms, follow });
        wake_.notify_all();
        return last_id_;
    }

    // Forgets a request. True, with its result, when the source was already made: the
    // caller owns it then (and unchains it).
    bool Cancel(uint64_t id, Result& made)
    {
        std::lock_guard lock(mutex_);
        if (std::erase_if(requests_, [&](const Request& r) { return r.id == id; }) > 0)
            return false;
        if (auto it = results_.find(id); it != results_.end()) {
            made = it->second;
            results_.erase(it);
            return true;
        }
        if (id == making_)
            cancelled_.insert(id);
        return false;
    }

    // The results since the last call, by request.
    std::map<uint64_t, Result> Take()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(results_, {});
    }

private:
    struct Request {
        uint64_t id;
        Song song;
        int budget_ms;
        PZSOURCE follow;
    };

    void Run()
    {
        std::unique_lock lock(mutex_);
        while (true) {
            auto ready = [&] { return stopping_ || !requests_.empty(); };
            if (levels_.empty())
                wake_.wait(lock, ready);
            else
                wake_.wait_for(lock, std::chrono::milliseconds(100), ready);
            if (stopping_)
                return;
            lock.unlock();
            Level();
            lock.lock();
            if (requests_.empty())
                continue;
            Request request = requests_.front();
            requests_.pop_front();
            making_ = request.id;
            lock.unlock();
            const std::string local = orvex_local_path(request.song.file.c_str());
            Result result { Make(request, local) };
            lock.lock();
            making_ = 0;
            if (cancelled_.erase(request.id) > 0) {
                zerl_source_destroy(result.source);
                continue;
            }
            // Under the lock: a cancel either comes before this or finds the result.
            if (result.source != nullptr && request.follow != nullptr)
                result.chained = zerl_source_set_next(request.follow, result.source) == 1;
            results_[request.id] = result;
            PostMessageA(HWindow, WM_SOURCE_OPENED, 0, 0);
            // A song that follows is measured while the one before it plays, and takes its
            // level once that is known.
            if (result.source != nullptr && request.follow != nullptr)
                levels_.push_back({ result.source, local, request.song.attract,
                    std::chrono::steady_clock::now() + std::chrono::seconds(60) });
        }
    }

    // The songs whose measurement was awaited: at once if not begun, else along a ramp.
    void Level()
    {
        std::vector<LevelJob> jobs;
        {
            std::lock_guard lock(mutex_);
            jobs.swap(levels_);
        }
        std::vector<LevelJob> waiting;
        for (const LevelJob& job : jobs) {
            if (const std::optional<double> gain = MeasuredGain(job.local, job.attract)) {
                int32_t position = 0;
                zerl_source_get_time(job.source, &position, nullptr);
                if (*gain != 0.0)
                    zerl_source_set_gain(
                        job.source, static_cast<float>(*gain), position > 0 ? 1000 : 0);
            } else if (std::chrono::steady_clock::now() < job.until) {
                waiting.push_back(job);
            }
        }
        std::lock_guard lock(mutex_);
        levels_.insert(levels_.end(), waiting.begin(), waiting.end());
    }

    static PZSOURCE Make(const Request& request, const std::string& local)
    {
        const Song& song = request.song;
        if (song.file.empty())
            return nullptr;
        PZSOURCE source = zerl_source_create_from_file(local.c_str(), 0);
        if (source == nullptr)
            return nullptr;
        if (request.follow == nullptr) {
            // Started as soon as it is made: measured first, within the budget.
            const double gain = SongGain(local, song.attract, request.budget_ms);
            if (gain != 0.0)
                zerl_source_set_gain(source, static_cast<float>(gain), 0);
        }
        if (song.start_ms > 0)
            zerl_source_seek(source, song.start_ms);
        zerl_source_set_finish_callback(source, NextSong);
        return source;
    }

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Request> requests_;
    std::map<uint64_t, Result> results_;
    std::set<uint64_t> cancelled_;
    struct LevelJob {
        PZSOURCE source; // may be destroyed meanwhile: the host answers 0 then
        std::string local;
        bool attract;
        std::chrono::steady_clock::time_point until;
    };
    std::vector<LevelJob> levels_;
    uint64_t making_ = 0;
    uint64_t last_id_ = 0;
    bool stopping_ = false;
};

Opener& TheOpener = *new Opener;

// Finish notices on their way from the host's thread: the source that ended and the one
// that began in its place.
std::mutex& EndedLock = *new std::mutex;
std::deque<std::pair<PZSOURCE, PZSOURCE>> Ended;

// The files of the queue's entries, beside Playlist, and which were paid for.
std::unique_ptr<StringList> QueuedFiles;
std::deque<bool> QueuedPaid;
Song Current; // the song of GS
// The song that follows the one playing, or starts when nothing plays.
struct {
    Song song;
    uint64_t request = 0; // its source is being made
    PZSOURCE source = nullptr;
    bool chained = false; // handed to the host to follow GS
} Next;
Song Resume; // the song a restart gives back, until it plays
std::string AttractPick; // the background song after this one
int AttractFailures = 0;
std::vector<PZSOURCE> Fading; // background music on its way out
uint64_t Started = 0;
std::chrono::steady_clock::time_point StartedAt;

// The files the codes name now, as the cards show them; empty for a code that names none.
std::vector<std::string> FilesOf(const std::vector<std::string>& codes)
{
    std::vector<std::string> files;
    for (const std::string& code : codes) {
        int32_t album = 0, track = 0;
        std::string folder, file;
        if (ReadCode(code, album, track) && SongFileOf(album, track, folder, file))
            files.push_back(MusicPath + folder + "\\" + file);
        else
            files.emplace_back();
    }
    return files;
}

Song SongOf(const std::string& code, bool attract)
{
    return { code, FilesOf({ code })[0], attract };
}

// What should follow the song playing, or start when nothing plays.
Song Wanted()
{
    if (!Resume.empty())
        return Resume;
    if (Playlist->Count() > 0)
        return { (*Playlist)[0], (*QueuedFiles)[0], false, QueuedPaid.front() };
    if (Attract && !AttractPick.empty())
        return SongOf(AttractPick, true);
    return {};
}

void PopHead()
{
    Playlist->Delete(0);
    QueuedFiles->Delete(0);
    MarkChanged();
    QueuedPaid.pop_front();
}

// The next background song; with no_duplicates never the one just begun.
std::string AttractAfter(const std::string& code)
{
    return RandomCode(
        Owner.no_duplicates ? std::vector<std::string> { code } : std::vector<std::string> {});
}

// Takes back the request under way, whose source may have been made meanwhile.
void CancelRequest()
{
    Opener::Result made;
    if (Next.request != 0 && TheOpener.Cancel(Next.request, made)) {
        Next.source = made.source;
        Next.chained = made.chained;
    }
    Next.request = 0;
}

// Forgets the song made ready. False when that cannot be: it was handed to the host and
// the song playing has already ended, so it has begun (its notice is on its way).
bool DropNext()
{
    CancelRequest();
    if (Next.chained && zerl_source_set_next(GS, nullptr) == 0)
        return false;
    if (Next.source != nullptr)
        zerl_source_destroy(Next.source);
    Next = {};
    return true;
}

// The song is GS now, playing.
void Began(const Song& song, PZSOURCE source)
{
    GS = source;
    Current = song;
    Playing = true;
    const size_t cut = song.file.find_last_of('\\');
    const std::string file = song.file.substr(cut + 1);
    const std::string album = song.file.substr(0, cut);
    const std::string folder = album.substr(album.find_last_of('\\') + 1);
    SongPlaying = SongNamesOf(folder, file).title;
    CurrentTrack = song.file;
    StartedAt = std::chrono::steady_clock::now();
    ++Started;
    if (song.resumed)
        Resume = {};
    else if (song.attract)
        AttractPick = AttractAfter(song.code);
    else
        PopHead();
    if (song.attract)
        AttractFailures = 0;
    SongStarts({ source, song.code, folder, file, song.attract, song.paid, song.resumed });
    MarkChanged();
    InvalidateRect(PreviewPanel, nullptr, TRUE);
    InvalidateRect(HWindow, nullptr, FALSE);
}

void Refresh()
{
    const Song want = Wanted();
    if (!Next.song.empty() && !(Next.song == want) && !DropNext())
        return;
    if (want.empty()) {
        if (!Playing) {
            SongPlaying = " ";
            InvalidateRect(HWindow, nullptr, FALSE);
        }
        return;
    }
    if (Next.song.empty()) {
        Next.song = want;
        // A song chosen while nothing plays may wait a moment to be measured; one that
        // follows is measured while the song before it plays.
        Next.request
            = TheOpener.Open(want, Playing ? 0 : FirstSongBudgetMs, Playing ? GS : nullptr);
        return;
    }
    if (Next.source == nullptr)
        return; // still being made
    if (!Playing) {
        const Song song = Next.song;
        PZSOURCE source = std::exchange(Next, {}).source;
        zerl_source_play(source, 0);
        Began(song, source);
        Refresh();
        return;
    }
    if (!Next.chained)
        Next.chained = zerl_source_set_next(GS, Next.source) == 1;
    // Refused: the song playing has just ended; its notice starts this one.
}

// An entry that cannot be played is dropped with the error mark; the queue goes on.
void CannotPlay(const Song& song)
{
    MarkChanged();
    if (song.resumed)
        Resume = {};
    else if (song.attract) {
        if (++AttractFailures < 3) {
            AttractPick = AttractAfter(song.code);
            return;
        }
        // Nothing playable found: background music waits for the next quiet, instead of
        // trying file after file.
        AttractPick.clear();
        AttractEnded();
        if (!Playing)
            Attract = false;
        return;
    } else if (Playlist->Count() > 0)
        PopHead();
    NoteWebProblem("unplayable file",
        song.file.empty() ? "no song " + song.code : orvex_local_path(song.file.c_str()));
    ShowError();
}

void Opened()
{
    for (auto [id, result] : TheOpener.Take()) {
        if (id != Next.request || Next.source != nullptr) {
            // Asked for before a change of mind: it goes, and follows nothing.
            if (result.chained)
                zerl_source_set_next(GS, nullptr);
            zerl_source_destroy(result.source);
            continue;
        }
        if (result.source == nullptr) {
            const Song song = Next.song;
            Next = {};
            CannotPlay(song);
            continue;
        }
        Next.source = result.source;
        Next.chained = result.chained;
    }
    Refresh();
}

void SongEnded()
{
    std::deque<std::pair<PZSOURCE, PZSOURCE>> notices;
    {
        std::lock_guard guard(EndedLock);
        notices.swap(Ended);
    }
    for (auto [ended, began] : notices) {
        // A stop code or a fade may have ended that song, and another begun, while the
        // notice was on its way: only the song playing now moves the queue on.
        if (!Playing || ended != GS)
            continue;
        SongEnds(GS, true, Current.attract);
        zerl_source_destroy(GS);
        GS = nullptr;
        Playing = false;
        MarkChanged();
        if (began != nullptr && began == Next.source) {
            const Song song = Next.song;
            Next = {};
            Began(song, began);
        } else if (began != nullptr) {
            zerl_source_destroy(began); // followed by a song no longer wanted
        }
    }
    Refresh();
    InvalidateRect(PreviewPanel, nullptr, TRUE);
    InvalidateRect(HWindow, nullptr, FALSE);
}

// Background music gives way: faded out rather than cut, and never heard of again.
void EndAttract()
{
    if (!Attract)
        return;
    if (Playing) {
        SongEnds(GS, false, true);
        if (!DropNext()) {
            // The next background song has begun in its place: it goes too.
            Fading.push_back(std::exchange(Next, {}).source);
        }
        zerl_source_set_finish_callback(GS, nullptr);
        Fading.push_back(GS);
        for (PZSOURCE source : Fading)
            zerl_source_set_gain(source, -120.0f, AttractFadeMs); // silence
        SetTimer(HWindow, FadeTimer, AttractFadeMs + 20, nullptr);
    } else {
        DropNext();
    }
    GS = nullptr;
    Playing = false;
    Attract = false;
    AttractPick.clear();
    AttractEnded();
}

} // namespace

void StartQueue()
{
    // A program ended from inside a library (Xlib ends it when the X server goes away)
    // still logs the song it was playing.
    static const int registered = std::atexit([] {
        if (Playing && GS != nullptr)
            SongEnds(GS, false, Current.attract);
    });
    (void)registered;
    TheOpener.Start();
    Playlist = std::make_unique<StringList>();
    QueuedFiles = std::make_unique<StringList>();
    QueuedPaid.clear();
    {
        std::lock_guard guard(EndedLock);
        Ended.clear();
    }
    Current = {};
    Next = {};
    Resume = {};
    AttractPick.clear();
    AttractFailures = 0;
    Fading.clear();
    GS = nullptr;
    Playing = false;
    Attract = false;
}

void StopQueue()
{
    if (Playing && GS != nullptr)
        SongEnds(GS, false, Current.attract);
    TheOpener.Stop();
}

void PlayNextSong()
{
    if (!Playing)
        Refresh();
}

void NextSong(PZSOURCE GSource)
{
    {
        std::lock_guard guard(EndedLock);
        Ended.emplace_back(GSource, zerl_source_followed_by(GSource));
    }
    PostMessageA(HWindow, WM_SONG_ENDED, 0, 0);
}

void Enqueue(const std::vector<std::string>& entries, const std::vector<bool>& paid)
{
    EndAttract();
    const std::vector<std::string> files = FilesOf(entries);
    for (size_t i = 0; i < entries.size(); ++i) {
        Playlist->Add(entries[i]);
        QueuedFiles->Add(files[i]);
        QueuedPaid.push_back(i < paid.size() && paid[i]);
        Remember(entries[i]);
    }
    MarkChanged();
    Refresh();
}

void StopAll()
{
    EndAttract();
    if (!DropNext()) {
        zerl_source_destroy(Next.source); // it has begun in the song's place: it goes too
        Next = {};
    }
    Resume = {};
    if (Playing && GS != nullptr) {
        SongEnds(GS, false, Current.attract);
        zerl_source_stop(GS);
        zerl_source_destroy(GS);
    }
    GS = nullptr;
    Playing = false;
    Playlist->Clear();
    QueuedFiles->Clear();
    QueuedPaid.clear();
    SongPlaying = " ";
    AttractEnded();
    MarkChanged();
}

bool SkipSong()
{
    if (Attract) {
        EndAttract();
        return true;
    }
    if (!Resume.empty() && !Playing) {
        Resume = {};
        MarkChanged();
        Refresh();
        return true;
    }
    if (!Playing || GS == nullptr)
        return false;
    // The song made ready to follow has begun already: the song playing has ended.
    if (!DropNext())
        return true;
    SongEnds(GS, false, Current.attract);
    zerl_source_stop(GS);
    zerl_source_destroy(GS);
    GS = nullptr;
    Playing = false;
    SongPlaying = " ";
    MarkChanged();
    Refresh();
    InvalidateRect(HWindow, nullptr, FALSE);
    return true;
}

bool RemoveLast()
{
    return RemoveAt(Playlist->Count() - 1, "");
}

bool RemoveAt(int32_t position, const std::string& code)
{
    if (position < 0 || position >= Playlist->Count()
        || (!code.empty() && (*Playlist)[position] != code))
        return false;
    Playlist->Delete(position);
    QueuedFiles->Delete(position);
    QueuedPaid.erase(QueuedPaid.begin() + position);
    MarkChanged();
    Refresh();
    InvalidateRect(HWindow, nullptr, FALSE);
    return true;
}

std::vector<std::string> CodesPresent()
{
    std::vector<std::string> codes;
    if (Playing && !Current.attract)
        codes.push_back(Current.code);
    if (!Resume.empty())
        codes.push_back(Resume.code);
    for (const std::string& code : *Playlist)
        codes.push_back(code);
    return codes;
}

bool QueueIdle()
{
    return (!Playing || Attract) && Resume.empty() && Playlist->Count() == 0;
}

int32_t SongsWaiting()
{
    const bool head_plays_next = (!Playing || Attract) && Resume.empty();
    return std::max(0, Playlist->Count() - (head_plays_next ? 1 : 0));
}

void QueueMessage(UINT message)
{
    if (message == WM_SONG_ENDED)
        SongEnded();
    else if (message == WM_SOURCE_OPENED)
        Opened();
}

void QueueTick()
{
    if (Playing)
        MarkChanged(); // how far it has played
    if (!AttractDue(Playing, Attract) || !Resume.empty() || Playlist->Count() > 0)
        return;
    Attract = true;
    AttractFailures = 0;
    if (AttractPick.empty())
        AttractPick = RandomCode();
    if (AttractPick.empty()) {
        Attract = false; // no album has songs
        AttractEnded();
        return;
    }
    Refresh();
}

void QueueTimer(UINT_PTR timer)
{
    if (timer != FadeTimer)
        return;
    KillTimer(HWindow, timer);
    for (PZSOURCE source : std::exchange(Fading, {}))
        zerl_source_destroy(source);
}

SavedState QueueState()
{
    SavedState state;
    // A song given back but not yet playing again still counts as playing.
    const Song& current = Playing && !Current.attract ? Current : Resume;
    if (!current.empty()) {
        state.playing = true;
        state.current = { current.code, current.file, current.paid };
        state.position_ms = current.saved_ms;
        if (&current == &Current)
            zerl_source_get_time(GS, &state.position_ms, nullptr);
    }
    for (int32_t i = 0; i < Playlist->Count(); ++i)
        state.queue.push_back({ (*Playlist)[i], (*QueuedFiles)[i], QueuedPaid[size_t(i)] });
    return state;
}

void RestoreQueue(const SavedState& state)
{
    for (const SavedEntry& entry : state.queue) {
        Playlist->Add(entry.code);
        QueuedFiles->Add(entry.file);
        QueuedPaid.push_back(entry.paid);
    }
    if (state.playing) {
        // Resumed a moment before where it stopped, so nothing is lost.
        Resume = { state.current.code, state.current.file, false, state.current.paid, true,
            std::max(0, state.position_ms - 500), state.position_ms };
    }
    Refresh();
}

NowPlaying PlayingNow()
{
    return { Playing, SongPlaying, Playlist ? Playlist->Count() : 0, GS, StartedAt };
}

uint64_t SongsStarted()
{
    return Started;
}

PZSOURCE FollowingSource()
{
    return Next.chained ? Next.source : nullptr;
}

bool QueueBusy()
{
    return !Next.song.empty() && Next.source == nullptr;
}
