/*
 * Answers the owner page's requests. Handle sends each one through Route, which serves the login
 * page's files and the login itself to anyone and asks for a session before the rest. Reads are
 * built from a snapshot copied out of the bridge; changes go through Change, which checks the CSRF
 * token and the values, and then Command, which waits for the window thread's answer. A live
 * stream is only marked as such by Route, and its events come from NextEvent. The page files are
 * held in memory, while the password file is read afresh at each check.
 */
#include "handlers.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace {

struct PageFile {
    const char* path;
    const char* name;
    const char* type;
    bool open; // served without a session: what the login page needs
};

// The whole list of files served by name: a request's path is compared with these and never joined
// to a folder. LoadWebFiles reads the same table, so a page added here must also exist in the web
// folder.
constexpr PageFile PageFiles[] = {
    { "/", "index.html", "text/html; charset=utf-8", false },
    { "/index.html", "index.html", "text/html; charset=utf-8", false },
    { "/app.js", "app.js", "text/javascript; charset=utf-8", false },
    { "/login", "login.html", "text/html; charset=utf-8", true },
    { "/login.js", "login.js", "text/javascript; charset=utf-8", true },
    { "/style.css", "style.css", "text/css; charset=utf-8", true },
};

// What each change is called in the path.
const std::map<std::string, WebAction> Changes = {
    { "/api/skip", WebAction::Skip },
    { "/api/remove", WebAction::Remove },
    { "/api/stop", WebAction::StopAndClear },
    { "/api/volume", WebAction::Volume },
    { "/api/credits", WebAction::FreeCredits },
    { "/api/rescan", WebAction::Rescan },
};

// The most that one request may give, not a limit on the credits held.
constexpr int32_t MaxFreeCredits = 100;

std::string Header(const Request& request, const std::string& name)
{
    auto found = request.headers.find(name);
    return found == request.headers.end() ? std::string() : found->second;
}

// A missing field and an empty one look the same here; a caller that must tell them apart asks the
// fields themselves, as Login does.
std::string Field(const Fields& fields, const std::string& name)
{
    auto found = fields.find(name);
    return found == fields.end() ? std::string() : found->second;
}

// Writes into the object the caller has opened and leaves it open, so that the caller can add keys
// of its own, such as "plays".
void SongJson(JsonWriter& json, const WebSong& song)
{
    json.Key("code").String(song.code);
    json.Key("artist").String(song.artist);
    json.Key("album").String(song.album);
    json.Key("title").String(song.title);
}

void CountsJson(JsonWriter& json, const char* name, const WebCounts& counts)
{
    json.Key(name).BeginObject();
    json.Key("coins").Integer(counts.coins);
    json.Key("free_credits").Integer(counts.free_credits);
    json.Key("paid").Integer(counts.paid);
    json.Key("free").Integer(counts.free);
    json.Key("background").Integer(counts.background);
    json.EndObject();
}

// Told by the first bytes, not by the file's name. Empty for anything else, which Cover answers
// with 404.
std::string ImageType(const std::string& bytes)
{
    if (bytes.rfind("\xFF\xD8\xFF", 0) == 0)
        return "image/jpeg";
    if (bytes.rfind("\x89PNG\r\n\x1A\n", 0) == 0)
        return "image/png";
    if (bytes.rfind("GIF8", 0) == 0)
        return "image/gif";
    if (bytes.rfind("BM", 0) == 0)
        return "image/bmp";
    return {};
}

// A CSV field: quoted when it holds a separator, a quote or a line break; a leading
// = + - @ is kept from being read as a formula by a spreadsheet.
std::string CsvField(const std::string& text)
{
    // The apostrophe goes in before the test for quoting, so both can apply: =1,2 first becomes
    // '=1,2 and then, for its comma, "'=1,2".
    std::string field = text;
    if (!field.empty() && std::string("=+-@").find(field[0]) != std::string::npos)
        field = "'" + field;
    if (field.find_first_of(",\"\r\n") == std::string::npos)
        return field;
    std::string quoted = "\"";
    for (char c : field) {
        // A quote inside a quoted field is doubled: a"b is written "a""b".
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace

// All or nothing: the first file that cannot be read ends the loading, with its path in `why`.
std::optional<WebFiles> LoadWebFiles(const std::string& folder, std::string& why)
{
    WebFiles files;
    for (const PageFile& file : PageFiles) {
        // index.html stands in the table under two paths and is read once.
        if (files.count(file.name))
            continue;
        auto text = ReadSmallFile(folder + "/" + file.name, 1024 * 1024);
        if (!text) {
            why = "cannot read " + folder + "/" + file.name;
            return std::nullopt;
        }
        files[file.name] = *text;
    }
    return files;
}

WebApp::WebApp(WebBridge& bridge, std::string state_folder, WebFiles files, std::string fingerprint,
    std::function<Clock::time_point()> clock)
    : bridge_(bridge)
    , state_folder_(std::move(state_folder))
    , files_(std::move(files))
    , fingerprint_(std::move(fingerprint))
    , clock_(std::move(clock))
{
}

// The headers are added after Route has returned, so errors and redirects carry them as well as
// pages.
Response WebApp::Handle(const Request& request)
{
    Response response = Route(request);
    // Nothing of the page comes from elsewhere, nothing frames it, nothing is cached.
    response.headers.emplace_back("Content-Security-Policy",
        "default-src 'self'; img-src 'self'; object-src 'none'; base-uri 'none'; "
        "form-action 'self'; frame-ancestors 'none'");
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    response.headers.emplace_back("X-Frame-Options", "DENY");
    response.headers.emplace_back("Referrer-Policy", "no-referrer");
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

// Read from the disk at each call, so a password set while the jukebox runs holds from the next
// request on.
std::optional<std::string> WebApp::StoredPassword()
{
    std::optional<std::string> hash = ReadSmallFile(state_folder_ + "/" + PasswordFileName, 1024);
    // Line ends after the hash are not part of it and would make the check fail.
    while (hash && !hash->empty() && (hash->back() == '\n' || hash->back() == '\r'))
        hash->pop_back();
    // A file with nothing but line ends counts as no password set.
    if (hash && hash->empty())
        hash.reset();
    return hash;
}

std::optional<Session> WebApp::SessionOf(const Request& request)
{
    const Fields cookies = ParseCookies(Header(request, "cookie"));
    auto found = cookies.find(SessionCookie);
    if (found == cookies.end())
        return std::nullopt;
    std::optional<Session> session = sessions_.Find(found->second, clock_());
    // The owner set another password (one that leaked, say): every session ends.
    if (session && StoredPassword() != session->password) {
        // Also reached when the password file is gone or empty: no stored hash differs from every
        // hash a session was opened with.
        sessions_.Remove(session->token);
        return std::nullopt;
    }
    return session;
}

// The order matters: size and method first, then what is open to all, then the session, and only
// after it the state and the changes. A new path that needs the login belongs below the session
// check.
Response WebApp::Route(const Request& request)
{
    // HEAD takes the same way as GET and gets the same response object, body included.
    const bool get = request.method == "GET" || request.method == "HEAD";
    const bool post = request.method == "POST";
    if (request.body.size() > MaxBodyBytes)
        return ErrorResponse(413, "the request is too large");
    if (!get && !post) {
        Response response = ErrorResponse(405, "only GET and POST");
        response.headers.emplace_back("Allow", "GET, HEAD, POST");
        return response;
    }

    const PageFile* page = nullptr;
    for (const PageFile& file : PageFiles)
        if (request.path == file.path)
            page = &file;
    // A page that is not open is only remembered here; it is served after the session check.
    if (page && page->open)
        return get ? File(page->name, page->type) : ErrorResponse(405, "use GET");
    if (request.path == "/api/login")
        return post ? Login(request) : ErrorResponse(405, "use POST");

    // Everything below this point has a valid session.
    const std::optional<Session> session = SessionOf(request);
    if (!session) {
        // A browser asking for a page is sent to the login; anything else is refused.
        if (get && page && std::string_view(page->type).starts_with("text/html")) {
            Response response;
            response.status = 303;
            response.headers.emplace_back("Location", "/login");
            response.body = "log in first\n";
            return response;
        }
        return ErrorResponse(401, "log in first");
    }
    if (page)
        return get ? File(page->name, page->type) : ErrorResponse(405, "use GET");

    if (get) {
        if (request.path == "/api/state") {
            uint64_t version = 0;
            const WebSnapshot snapshot = bridge_.Snapshot(&version);
            return JsonResponse(StateJson(snapshot, version, session->csrf));
        }
        if (request.path == "/api/library")
            return JsonResponse(LibraryJson(bridge_.Snapshot()));
        // No body is made here: `event_stream` marks the response as one that goes on, and
        // NextEvent supplies its parts.
        if (request.path == "/api/events") {
            Response response;
            response.content_type = "text/event-stream";
            response.event_stream = true;
            return response;
        }
        if (request.path == "/api/cover")
            return Cover(request);
        if (request.path == "/api/report.csv")
            return Report();
    }
    // GET comes here too when no path above matched, so asking for a change with GET gives 405 and
    // not 404.
    if (request.path == "/api/logout" || Changes.count(request.path)) {
        if (!post)
            return ErrorResponse(405, "use POST");
        return Change(request, *session);
    }
    return ErrorResponse(404, "no such page");
}

Response WebApp::File(const std::string& name, const std::string& type)
{
    Response response;
    response.content_type = type;
    // operator[] would add an empty entry for an unknown name, a write to a map that requests
    // share. The names come from PageFiles, so `files_` must hold each name in that table.
    response.body = files_[name];
    return response;
}

Response WebApp::Login(const Request& request)
{
    const Clock::time_point now = clock_();
    // Asked before the body is parsed or a hash computed, so a client that must wait costs next to
    // nothing.
    const Clock::duration wait = throttle_.Wait(request.client, now);
    if (wait > Clock::duration::zero()) {
        // Rounded up, so that a client that waits as told is not too early: 1.2 s left is reported
        // as 2, and the number is never 0.
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
        Response response = ErrorResponse(
            429, "too many wrong passwords: try again in " + std::to_string(seconds) + " s");
        response.headers.emplace_back("Retry-After", std::to_string(seconds));
        return response;
    }
    const std::optional<Fields> fields = ParseBody(request);
    // Only a missing field is a bad request. An empty password goes on to the check and counts as
    // a failure like any other.
    if (!fields || !fields->count("password"))
        return ErrorResponse(400, "expected a password");
    const std::optional<std::string> stored = StoredPassword();
    if (!stored)
        return ErrorResponse(
            503, "no password is set: run OrvexJukebox --set-web-password on the jukebox");
    if (!VerifyPassword(*stored, Field(*fields, "password"))) {
        // The clock is read again because the hash takes time and may have waited for another: the
        // delay runs from the end of the check, not from the request's arrival.
        throttle_.Failed(request.client, clock_());
        return ErrorResponse(401, "wrong password");
    }
    throttle_.Succeeded(request.client);
    // The session keeps the stored hash, not the password typed; SessionOf compares it with the
    // file at each request.
    const Session session = sessions_.Create(clock_(), *stored);
    JsonWriter json;
    json.BeginObject().Key("csrf").String(session.csrf).EndObject();
    Response response = JsonResponse(json.Text());
    // 12 hours, sent as 43200 seconds, so the browser drops the cookie about when the session ends
    // here.
    const auto lifetime
        = std::chrono::duration_cast<std::chrono::seconds>(Sessions::Lifetime).count();
    // HttpOnly hides the token from the page's scripts, and SameSite=Strict keeps the cookie off
    // requests that other sites start. Secure is added only over HTTPS, as a browser would not
    // send such a cookie back over plain HTTP.
    response.headers.emplace_back("Set-Cookie",
        std::string(SessionCookie) + "=" + session.token
            + "; Path=/; Max-Age=" + std::to_string(lifetime) + "; HttpOnly; SameSite=Strict"
            + (request.https ? "; Secure" : ""));
    return response;
}

Response WebApp::Change(const Request& request, const Session& session)
{
    // The token first: a change without it changes nothing, whatever else it holds.
    const std::optional<Fields> fields = ParseBody(request);
    // The header comes first; the body's field serves only when the header is missing or empty, as
    // with a plain form. When both are absent the token stays empty, and ConstantTimeEqual refuses
    // that.
    std::string token = Header(request, "x-csrf-token");
    if (token.empty() && fields)
        token = Field(*fields, "csrf");
    if (!ConstantTimeEqual(token, session.csrf))
        return ErrorResponse(403, "the change lacks its CSRF token");
    if (!fields)
        return ErrorResponse(400, "expected a form or a JSON object");

    if (request.path == "/api/logout") {
        // Ended on this side first, so the token is worthless even if the browser keeps the
        // cookie. Max-Age=0 then tells the browser to delete it.
        sessions_.Remove(session.token);
        Response response = JsonResponse("{\"done\":true}");
        response.headers.emplace_back("Set-Cookie",
            std::string(SessionCookie) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict"
                + (request.https ? "; Secure" : ""));
        return response;
    }

    WebCommand command;
    // at() finds the path: Route lets through only logout, handled above, and the keys of Changes.
    command.action = Changes.at(request.path);
    // Used for early, clear refusals. It is a copy, and the jukebox may have moved on by the time
    // the command runs.
    const WebSnapshot snapshot = bridge_.Snapshot();
    switch (command.action) {
    case WebAction::Remove: {
        const auto position = ParseInteger(Field(*fields, "position"), 0, 100000);
        const std::string code = Field(*fields, "code");
        // The code is text of exactly four digits: "0512" passes, "512" does not.
        if (!position || code.size() != 4 || !std::all_of(code.begin(), code.end(), ::isdigit))
            return ErrorResponse(400, "expected the entry's position and its four-digit code");
        // Counted from 0: with three songs waiting, 0 to 2 pass and 3 is refused.
        if (*position >= static_cast<int64_t>(snapshot.queue.size()))
            return ErrorResponse(409, "no such entry in the queue");
        command.position = static_cast<int32_t>(*position);
        // Sent along because the queue can move between this check and the command's turn; the
        // position alone could then point at another song.
        command.code = code;
        break;
    }
    case WebAction::Volume: {
        // These bounds are only a coarse sieve; the range in force comes from the snapshot below.
        const auto volume = ParseNumber(Field(*fields, "volume"), -1000, 1000);
        if (!volume)
            return ErrorResponse(400, "expected the volume in dB");
        if (*volume < snapshot.volume_min || *volume > snapshot.volume_max) {
            // Written by JsonWriter so that the limits in the message look like the numbers the
            // page gets in its state.
            JsonWriter range;
            range.Number(snapshot.volume_min);
            JsonWriter top;
            top.Number(snapshot.volume_max);
            return ErrorResponse(
                400, "the volume must be within " + range.Text() + " and " + top.Text() + " dB");
        }
        command.volume = *volume;
        break;
    }
    case WebAction::FreeCredits: {
        const auto credits = ParseInteger(Field(*fields, "credits"), 1, MaxFreeCredits);
        if (!credits)
            return ErrorResponse(
                400, "expected 1 to " + std::to_string(MaxFreeCredits) + " credits");
        // In free play the request is well formed but does not fit the jukebox's state, hence 409
        // and not 400.
        if (!snapshot.credits_on)
            return ErrorResponse(409, "the jukebox is free play: there are no credits to give");
        command.credits = static_cast<int32_t>(*credits);
        break;
    }
    // Skip, stop and rescan carry no values, so there is nothing to check.
    default:
        break;
    }
    return Command(command);
}

// Blocks the calling server thread until the window thread answers or the bridge gives up. No
// answer becomes 503, a refusal 409 with the jukebox's own message, and success a small JSON
// object.
Response WebApp::Command(const WebCommand& command)
{
    const std::optional<WebOutcome> outcome = bridge_.Run(command, CommandTimeout);
    if (!outcome) {
        Response response
            = ErrorResponse(503, "the jukebox did not answer in time; nothing was changed");
        response.headers.emplace_back("Retry-After", "1");
        return response;
    }
    if (!outcome->done)
        return ErrorResponse(409, outcome->message);
    JsonWriter json;
    json.BeginObject().Key("done").Bool(true).Key("message").String(outcome->message).EndObject();
    return JsonResponse(json.Text());
}

Response WebApp::Cover(const Request& request)
{
    // The path is always the jukebox's own; the request only picks which.
    const WebSnapshot snapshot = bridge_.Snapshot();
    // Without an `album` in the query, the cover is that of the song playing.
    std::string path = snapshot.cover_path;
    if (auto album = request.query.find("album"); album != request.query.end()) {
        const auto number = ParseInteger(album->second, 1, 100000);
        if (!number)
            return ErrorResponse(400, "expected an album number");
        // Cleared so that an unknown album gives 404 instead of the cover of the song playing.
        path.clear();
        if (snapshot.library)
            for (const WebAlbum& entry : *snapshot.library)
                if (entry.number == *number)
                    path = entry.cover_path;
    }
    if (path.empty())
        return ErrorResponse(404, "no cover");
    const auto bytes = ReadSmallFile(path, MaxCoverBytes);
    // A file that cannot be read and one that is no known image both leave the type empty, so a
    // path that leads to something else is not sent out.
    const std::string type = bytes ? ImageType(*bytes) : std::string();
    if (type.empty())
        return ErrorResponse(404, "the cover cannot be read");
    Response response;
    response.content_type = type;
    response.body = *bytes;
    return response;
}

Response WebApp::Report()
{
    const WebSnapshot snapshot = bridge_.Snapshot();
    // The columns must stay in the order in which the loop writes them. A day with 5 coins, 1 free
    // credit and 12 paid, 3 free and 40 background songs gives 2026-12-01,5,1,12,3,40.
    std::string csv = "date,coins,free_credits,paid_songs,free_songs,background_songs\r\n";
    for (const WebDay& day : snapshot.days) {
        const WebCounts& c = day.counts;
        csv += CsvField(day.date) + "," + std::to_string(c.coins) + ","
            + std::to_string(c.free_credits) + "," + std::to_string(c.paid) + ","
            + std::to_string(c.free) + "," + std::to_string(c.background) + "\r\n";
    }
    Response response;
    response.content_type = "text/csv; charset=utf-8";
    response.body = csv;
    response.headers.emplace_back(
        "Content-Disposition", "attachment; filename=\"orvex-counts.csv\"");
    return response;
}

std::string WebApp::StateJson(const WebSnapshot& s, uint64_t version, const std::string& csrf)
{
    JsonWriter json;
    json.BeginObject();
    json.Key("version").Integer(static_cast<int64_t>(version));
    // Left out when empty, as NextEvent passes it: a stream's events do not repeat the token that
    // /api/state gave.
    if (!csrf.empty())
        json.Key("csrf").String(csrf);
    json.Key("playing").Bool(s.playing);
    json.Key("background").Bool(s.background);
    json.Key("now").BeginObject();
    SongJson(json, s.now);
    json.EndObject();
    // Only whether there is one: the local path stays here, and the picture is fetched from
    // /api/cover.
    json.Key("cover").Bool(!s.cover_path.empty());
    // The time left as of now: the window thread publishes at changes only.
    double left = s.seconds_left;
    if (s.playing) {
        // With 90 s left at `taken` and 12.34 s gone since, 77.66 remains and is sent as 77.7. It
        // stops at 0 when the song should have ended but no newer snapshot has come. Both times
        // must come from the same steady clock.
        const std::chrono::duration<double> since = clock_() - s.taken;
        left = std::max(0.0, left - since.count());
    }
    json.Key("seconds_left").Number(std::round(left * 10) / 10);
    json.Key("seconds_total").Number(s.seconds_total);
    json.Key("queue").BeginArray();
    for (const WebSong& song : s.queue) {
        json.BeginObject();
        SongJson(json, song);
        json.EndObject();
    }
    json.EndArray();
    json.Key("volume").BeginObject();
    json.Key("db").Number(s.volume).Key("min").Number(s.volume_min).Key("max").Number(s.volume_max);
    json.EndObject();
    json.Key("credits")
        .BeginObject()
        .Key("on")
        .Bool(s.credits_on)
        .Key("count")
        .Integer(s.credits)
        .EndObject();
    json.Key("counts").BeginObject();
    CountsJson(json, "today", s.today);
    CountsJson(json, "week", s.week);
    CountsJson(json, "total", s.total);
    json.EndObject();
    json.Key("top").BeginArray();
    for (const WebTopSong& top : s.top_songs) {
        json.BeginObject();
        SongJson(json, top.song);
        json.Key("plays").Integer(top.plays);
        json.EndObject();
    }
    json.EndArray();
    json.Key("problems").BeginArray();
    for (const WebProblem& problem : s.problems) {
        json.BeginObject();
        json.Key("when")
            .String(problem.when)
            .Key("what")
            .String(problem.what)
            .Key("detail")
            .String(problem.detail);
        json.EndObject();
    }
    json.EndArray();
    json.Key("settings").BeginArray();
    for (const WebSetting& setting : s.settings) {
        json.BeginObject()
            .Key("key")
            .String(setting.key)
            .Key("value")
            .String(setting.value)
            .EndObject();
    }
    json.EndArray();
    json.Key("setting_problems").BeginArray();
    for (const std::string& problem : s.setting_problems)
        json.String(problem);
    json.EndArray();
    json.Key("fingerprint").String(fingerprint_);
    json.EndObject();
    return json.Text();
}

std::string WebApp::LibraryJson(const WebSnapshot& snapshot)
{
    JsonWriter json;
    json.BeginObject().Key("albums").BeginArray();
    // Before a library has been published the pointer is null, and the page gets an empty list of
    // albums.
    if (snapshot.library)
        for (const WebAlbum& album : *snapshot.library) {
            json.BeginObject();
            json.Key("number").Integer(album.number);
            json.Key("artist").String(album.artist);
            json.Key("title").String(album.title);
            json.Key("cover").Bool(!album.cover_path.empty());
            json.Key("songs").BeginArray();
            for (const std::string& song : album.songs)
                json.String(song);
            json.EndArray();
            json.EndObject();
        }
    json.EndArray().EndObject();
    return json.Text();
}

// Gives the next piece of a live stream, or nothing when the stream must end. `seen` belongs to
// the one stream and holds the version last sent to it; starting at 0, it gets the current state
// at once if any has been published.
std::optional<std::string> WebApp::NextEvent(const Request& request, uint64_t& seen)
{
    // The session is looked up anew for each piece, so a logout, an expiry or a new password also
    // ends a stream already open, at the latest after one more wait.
    if (bridge_.Closed() || !SessionOf(request))
        return std::nullopt;
    const uint64_t version = bridge_.WaitForChange(seen, KeepAliveEvery);
    if (bridge_.Closed())
        return std::nullopt;
    // Nothing new within KeepAliveEvery. A line that begins with a colon is a comment in an event
    // stream: the browser ignores it, but the connection does not fall silent.
    if (version <= seen)
        return std::string(": keep-alive\n\n");
    seen = version;
    uint64_t taken = 0;
    const WebSnapshot snapshot = bridge_.Snapshot(&taken);
    // A publish may slip in between the wait and the copy: woken for version 7, the copy may be
    // version 8. Noting 8 keeps the same state from being sent twice.
    seen = taken;
    // The empty line at the end closes the event; without it the browser would go on waiting for
    // more of it.
    return "event: state\ndata: " + StateJson(snapshot, taken, {}) + "\n\n";
}
