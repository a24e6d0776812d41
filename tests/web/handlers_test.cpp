// The owner's page's handlers against the fake window thread, with a clock the tests
// move: sessions, CSRF tokens, the login's slow-down, what each change hands over (and
// that a refused one hands over nothing), the live stream and the parsers under them.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "auth.h"
#include "fake_window.h"
#include "handlers.h"
#include "http.h"
#include "listen.h"
#include "tls.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The plain text the tests type; SetUp writes only its hash to the password file.
constexpr const char* Password = "correct horse battery";

// Compares names with exact case and returns an empty string for an absent header, so a test for
// "" is a test that the header was not sent.
std::string HeaderOf(const Response& response, const std::string& name)
{
    for (const auto& [key, value] : response.headers)
        if (key == name)
            return value;
    return {};
}

// Each test gets its own window thread, state folder and WebApp. Requests go straight into Handle
// without a socket: Make builds one, LogIn keeps the session it is given, and Ask sends as that
// session.
class WebAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process number and test name keep tests that run side by side out of each other's
        // folders.
        folder_ = fs::temp_directory_path()
            / ("orvex-web-test-" + std::to_string(getpid()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        std::string why;
        // ASSERT stops the set-up here, since without the folder and the password file each later
        // failure would mislead.
        ASSERT_TRUE(MakePrivateFolder(folder_.string(), why)) << why;
        ASSERT_TRUE(
            WritePrivateFile(folder_ / PasswordFileName, HashPassword(Password) + "\n", why))
            << why;
        // The page's files come from memory, with bodies short enough to recognise in a reply.
        const WebFiles files
            = { { "index.html", "<main>page</main>" }, { "login.html", "<form>login</form>" },
                  { "app.js", "app" }, { "login.js", "login" }, { "style.css", "css" } };
        // The app reads the time through this lambda, so adding to now_ expires sessions and login
        // delays without waiting.
        app_ = std::make_unique<WebApp>(
            window_.Bridge(), folder_.string(), files, "", [this] { return now_; });
    }
    void TearDown() override { fs::remove_all(folder_); }

    Request Make(const std::string& method, const std::string& path, const std::string& body = {},
        const std::string& client = "192.0.2.1")
    {
        Request request;
        request.method = method;
        request.path = path;
        request.body = body;
        request.client = client;
        // A body is declared as JSON unless the test overrides the header afterwards, as the form
        // test does. Header names are written in lower case here, while the response headers read
        // through HeaderOf are not.
        if (!body.empty())
            request.headers["content-type"] = "application/json";
        return request;
    }

    Response LogIn(const std::string& password, const std::string& client = "192.0.2.1")
    {
        // The password goes into the JSON as it is, so one with a quote or a backslash would need
        // escaping first.
        Response response = app_->Handle(
            Make("POST", "/api/login", "{\"password\":\"" + password + "\"}", client));
        // Only a successful login replaces the cookie and token; after a refused one, Ask still
        // speaks for the earlier session.
        if (response.status == 200) {
            const std::string cookie = HeaderOf(response, "Set-Cookie");
            // Keeps the name=value part before the first semicolon, which is what a browser sends
            // back.
            cookie_ = cookie.substr(0, cookie.find(';'));
            csrf_ = ParseJsonObject(response.body).value()["csrf"];
        }
        return response;
    }

    // A request of the logged-in browser; `token` false leaves the CSRF token out.
    Response Ask(const std::string& method, const std::string& path, const std::string& body = {},
        bool token = true)
    {
        Request request = Make(method, path, body);
        // The unrelated cookie in front makes the app pick its session out of several.
        request.headers["cookie"] = "theme=dark; " + cookie_;
        if (token)
            request.headers["x-csrf-token"] = csrf_;
        return app_->Handle(request);
    }

    // Declared before app_, and so destroyed after it: the app holds this window's bridge and
    // reads now_ through its clock.
    FakeWindow window_;
    fs::path folder_;
    // Starts at the real time, then moves only when a test adds to it.
    Clock::time_point now_ = Clock::now();
    std::unique_ptr<WebApp> app_;
    std::string cookie_, csrf_;
};

TEST_F(WebAppTest, NothingButTheLoginWithoutASession)
{
    // Without a session the two page addresses redirect to the login, other GET and POST paths
    // here get 401, even one that does not exist, and PUT and DELETE get 405. An unknown path thus
    // looks the same as a real one.
    const struct {
        const char* method;
        const char* path;
        int status;
    } cases[] = {
        { "GET", "/login", 200 },
        { "GET", "/login.js", 200 },
        { "GET", "/style.css", 200 },
        { "GET", "/", 303 },
        { "GET", "/index.html", 303 },
        { "GET", "/app.js", 401 },
        { "GET", "/api/state", 401 },
        { "GET", "/api/library", 401 },
        { "GET", "/api/events", 401 },
        { "GET", "/api/cover", 401 },
        { "GET", "/api/report.csv", 401 },
        { "GET", "/no/such/page", 401 },
        { "GET", "/../web-password", 401 },
        { "POST", "/api/skip", 401 },
        { "POST", "/api/stop", 401 },
        { "POST", "/api/volume", 401 },
        { "POST", "/api/logout", 401 },
        { "PUT", "/api/skip", 405 },
        { "DELETE", "/", 405 },
    };
    for (const auto& c : cases) {
        const Response response = app_->Handle(Make(c.method, c.path));
        EXPECT_EQ(response.status, c.status) << c.method << " " << c.path;
        if (c.status == 303) {
            EXPECT_EQ(HeaderOf(response, "Location"), "/login");
        }
        if (c.status != 200) {
            // The word stands in the body of index.html, so finding it in a refusal would mean
            // that the page leaked.
            EXPECT_EQ(response.body.find("page"), std::string::npos);
        }
        // Checked for refusals and redirects as well as for the pages that are served.
        EXPECT_NE(HeaderOf(response, "Content-Security-Policy").find("default-src 'self'"),
            std::string::npos);
    }
    // A made-up session is no session.
    Request forged = Make("GET", "/api/state");
    // The right cookie name and a value of the right length, so it is refused for being unknown
    // and not for its shape.
    forged.headers["cookie"] = std::string(SessionCookie) + "=" + std::string(64, 'a');
    EXPECT_EQ(app_->Handle(forged).status, 401);
    EXPECT_EQ(window_.CommandsRun(), 0);
}

TEST_F(WebAppTest, LoginSetsAStrictHttpOnlyCookieThatExpires)
{
    ASSERT_EQ(LogIn(Password).status, 200);
    // Built by hand because LogIn has no way to mark a request as HTTPS; the same login then gets
    // a cookie with Secure.
    Request https = Make(
        "POST", "/api/login", std::string("{\"password\":\"") + Password + "\"}", "192.0.2.9");
    https.https = true;
    const std::string secure = HeaderOf(app_->Handle(https), "Set-Cookie");
    EXPECT_NE(secure.find("; Secure"), std::string::npos);

    const std::string cookie = HeaderOf(LogIn(Password), "Set-Cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    EXPECT_EQ(cookie.find("Secure"), std::string::npos); // plain HTTP on localhost
    // The cookie's name, an equals sign and a 64-character session value.
    EXPECT_EQ(cookie_.size(), std::string(SessionCookie).size() + 1 + 64);
    EXPECT_EQ(csrf_.size(), 64u);

    const Response state = Ask("GET", "/api/state");
    EXPECT_EQ(state.status, 200);
    // The state carries the session's token, so a reloaded page can get it again without a new
    // login.
    EXPECT_NE(state.body.find("\"csrf\":\"" + csrf_ + "\""), std::string::npos);
    EXPECT_EQ(Ask("GET", "/").body, "<main>page</main>");

    // One second past the lifetime, on the fake clock; the same cookie worked just above.
    now_ += Sessions::Lifetime + 1s;
    EXPECT_EQ(Ask("GET", "/api/state").status, 401);
}

// Follows the delay on the fake clock: the first failure costs 1 second, the second 2, the third
// 4, up to the cap of 60.
TEST_F(WebAppTest, WrongPasswordsAreSlowedPerAddress)
{
    EXPECT_EQ(LogIn("wrong password").status, 401);
    // Even the right password waits out the delay, which doubles with each failure.
    Response refused = LogIn(Password);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(HeaderOf(refused, "Retry-After"), "1");
    EXPECT_EQ(LogIn(Password, "192.0.2.2").status, 200); // another address is not held
    // The first delay is over, so this attempt is judged again; it is the second failure and
    // starts a delay of 2 seconds.
    now_ += 1s;
    EXPECT_EQ(LogIn("wrong again").status, 401);
    now_ += 1s;
    // One of the 2 seconds is still to run. This refused attempt must not count as a failure or
    // restart the delay, or the guess a second later would get 429 and not 401.
    EXPECT_EQ(LogIn(Password).status, 429);
    now_ += 1s;
    EXPECT_EQ(LogIn("and again").status, 401);
    // The third failure was just now, so the full 4 seconds remain.
    EXPECT_EQ(HeaderOf(LogIn(Password), "Retry-After"), "4");
    for (int i = 0; i < 20; ++i) {
        // A step as long as the cap outlasts whatever delay the last guess earned, so each guess
        // is judged and adds a failure.
        now_ += LoginThrottle::MaxDelay;
        EXPECT_EQ(LogIn("guess").status, 401);
    }
    // After 23 failures the doubling has long passed the cap, and the wait stays at 60 seconds.
    EXPECT_EQ(HeaderOf(LogIn(Password), "Retry-After"), "60");
    now_ += LoginThrottle::MaxDelay;
    EXPECT_EQ(LogIn(Password).status, 200);
    // A success forgives the address.
    EXPECT_EQ(LogIn("one slip").status, 401);
    now_ += 1s;
    // One second is enough only if the count began again at the success; with the old failures
    // kept, this would still be held and carry a Retry-After.
    EXPECT_EQ(HeaderOf(LogIn("two"), "Retry-After"), "");

    // Make declares this body as JSON, which it is not, and the next one is JSON without a
    // password. Both come from an address with no failures, so the 400 is not hidden by a 429.
    EXPECT_EQ(
        app_->Handle(Make("POST", "/api/login", "password=x", "192.0.2.3")).status, 400); // no type
    EXPECT_EQ(app_->Handle(Make("POST", "/api/login", "{}", "192.0.2.3")).status, 400);
    EXPECT_EQ(app_->Handle(Make("GET", "/api/login")).status, 405);
}

TEST_F(WebAppTest, ANewPasswordEndsEverySession)
{
    ASSERT_EQ(LogIn(Password).status, 200);
    EXPECT_EQ(Ask("GET", "/api/state").status, 200);
    std::string why;
    // Writes the file behind the app's back, so the app has to notice the change by itself at the
    // next request.
    ASSERT_TRUE(
        WritePrivateFile(folder_ / PasswordFileName, HashPassword("another password") + "\n", why));
    EXPECT_EQ(Ask("GET", "/api/state").status, 401);
    EXPECT_EQ(LogIn(Password).status, 401);
    // Waits out the 1 second delay that the old password has just earned.
    now_ += 1s;
    EXPECT_EQ(LogIn("another password").status, 200);
    // LogIn stored the new cookie and token, so changes work again under the new session.
    EXPECT_EQ(Ask("POST", "/api/skip").status, 200);
}

TEST_F(WebAppTest, NoPasswordSetNoLogin)
{
    // Removed after the app was built with a password in place, so the file's absence has to be
    // noticed at login.
    fs::remove(folder_ / PasswordFileName);
    const Response response = LogIn(Password);
    EXPECT_EQ(response.status, 503);
    // The reply tells the owner which option sets a password.
    EXPECT_NE(response.body.find("--set-web-password"), std::string::npos);
}

TEST_F(WebAppTest, EveryChangeNeedsItsCsrfToken)
{
    ASSERT_EQ(LogIn(Password).status, 200);
    const std::string token = csrf_;
    for (const std::string path : { "/api/skip", "/api/stop", "/api/volume", "/api/credits",
             "/api/rescan", "/api/remove", "/api/logout" }) {
        // The session is valid, so 403 and not 401 shows that the token alone was missing. Logout
        // is in the list too: had it gone through, the requests after it would get 401.
        EXPECT_EQ(Ask("POST", path, "{\"volume\":-12}", false).status, 403) << path;
        // Tries a wrong token of the right length, then the right one cut by a character, which a
        // comparison of only the shared part would accept.
        csrf_ = std::string(64, '0');
        EXPECT_EQ(Ask("POST", path, "{\"volume\":-12}").status, 403) << path;
        csrf_ = token.substr(0, 63);
        EXPECT_EQ(Ask("POST", path, "{\"volume\":-12}").status, 403) << path;
        csrf_ = token;
    }
    EXPECT_EQ(window_.CommandsRun(), 0);
    // The token of another session is not this one's.
    const std::string cookie = cookie_;
    // Logs in a second time; LogIn overwrites cookie_ and csrf_, which is why the first cookie was
    // saved above.
    ASSERT_EQ(LogIn(Password).status, 200);
    const std::string other = csrf_;
    // The first session's cookie with the second session's token: both are genuine, but they do
    // not belong together.
    cookie_ = cookie;
    csrf_ = other;
    EXPECT_EQ(Ask("POST", "/api/skip").status, 403);
    csrf_ = token;

    // As a header or as a form field.
    EXPECT_EQ(Ask("POST", "/api/skip").status, 200);
    // Built with Make and not Ask, so the token travels only in the form body and no header can
    // stand in for it.
    Request form = Make("POST", "/api/volume", "volume=-12&csrf=" + token);
    form.headers["content-type"] = "application/x-www-form-urlencoded";
    form.headers["cookie"] = cookie_;
    EXPECT_EQ(app_->Handle(form).status, 200);
    // The skip and the form's volume; none of the refused requests above reached the window
    // thread.
    EXPECT_EQ(window_.CommandsRun(), 2);
    // Reading never changes, so a GET is no way to a change.
    EXPECT_EQ(Ask("GET", "/api/skip").status, 405);
    EXPECT_EQ(window_.CommandsRun(), 2);
}

// Bad input is turned away before the window thread hears of it, as the zero count after the loop
// shows; the last request is well formed and is refused by the window thread itself.
TEST_F(WebAppTest, BadChangesAreRefusedAndChangeNothing)
{
    ASSERT_EQ(LogIn(Password).status, 200);
    // Covers values out of range, of the wrong kind, missing, given twice and in broken JSON.
    // Credits run from 1 to 100 in whole numbers and a song code is four digits. Position 99 is
    // well formed but beyond the queue, hence 409 and not 400.
    const struct {
        const char* path;
        const char* body;
        int status;
    } cases[] = {
        { "/api/volume", "{\"volume\":-31}", 400 }, // below the guard of -30
        { "/api/volume", "{\"volume\":0}", 400 }, // above -2
        { "/api/volume", "{\"volume\":\"loud\"}", 400 },
        { "/api/volume", "{\"volume\":1e999}", 400 },
        { "/api/volume", "{}", 400 },
        { "/api/volume", "[1]", 400 },
        { "/api/volume", "{\"volume\":-12,\"volume\":-3}", 400 },
        { "/api/credits", "{\"credits\":0}", 400 },
        { "/api/credits", "{\"credits\":101}", 400 },
        { "/api/credits", "{\"credits\":2.5}", 400 },
        { "/api/remove", "{\"position\":0}", 400 },
        { "/api/remove", "{\"position\":-1,\"code\":\"0102\"}", 400 },
        { "/api/remove", "{\"position\":0,\"code\":\"12\"}", 400 },
        { "/api/remove", "{\"position\":0,\"code\":\"x102\"}", 400 },
        { "/api/remove", "{\"position\":99,\"code\":\"0102\"}", 409 },
        { "/api/skip", "{\"unclosed\":", 400 },
    };
    for (const auto& c : cases) {
        const Response response = Ask("POST", c.path, c.body);
        EXPECT_EQ(response.status, c.status) << c.path << " " << c.body;
        // Each refusal must be a JSON object with a non-empty error, which the page can show.
        EXPECT_NE(ParseJsonObject(response.body).value()["error"], "") << c.path << " " << c.body;
    }
    EXPECT_EQ(window_.CommandsRun(), 0);

    // The window thread has the last word: an entry no longer where the page saw it.
    const Response moved = Ask("POST", "/api/remove", "{\"position\":0,\"code\":\"0399\"}");
    EXPECT_EQ(moved.status, 409);
    EXPECT_NE(moved.body.find("the queue has changed"), std::string::npos);
}

TEST_F(WebAppTest, ChangesReachTheWindowThreadAsCommands)
{
    ASSERT_EQ(LogIn(Password).status, 200);
    // Taken before any change, to learn the code at position 1, which the removal has to name.
    const WebSnapshot before = window_.Bridge().Snapshot();
    ASSERT_GE(before.queue.size(), 2u);
    EXPECT_EQ(Ask("POST", "/api/volume", "{\"volume\":-12.5}").status, 200);
    // The number is sent as a string here and still arrives as the integer 3.
    EXPECT_EQ(Ask("POST", "/api/credits", "{\"credits\":\"3\"}").status, 200);
    const std::string remove = "{\"position\":1,\"code\":\"" + before.queue[1].code + "\"}";
    EXPECT_EQ(Ask("POST", "/api/remove", remove).status, 200);
    EXPECT_EQ(Ask("POST", "/api/skip").status, 200);
    EXPECT_EQ(Ask("POST", "/api/rescan").status, 200);
    EXPECT_EQ(Ask("POST", "/api/stop").status, 200);
    // The log is in the order of the requests, because each Ask returns only after its command has
    // run.
    const std::vector<WebCommand> commands = window_.Commands();
    ASSERT_EQ(commands.size(), 6u);
    EXPECT_EQ(commands[0].action, WebAction::Volume);
    EXPECT_DOUBLE_EQ(commands[0].volume, -12.5);
    EXPECT_EQ(commands[1].credits, 3);
    EXPECT_EQ(commands[2].position, 1);
    EXPECT_EQ(commands[2].code, before.queue[1].code);
    EXPECT_EQ(commands[3].action, WebAction::Skip);
    EXPECT_EQ(commands[4].action, WebAction::Rescan);
    EXPECT_EQ(commands[5].action, WebAction::StopAndClear);

    const WebSnapshot after = window_.Bridge().Snapshot();
    EXPECT_DOUBLE_EQ(after.volume, -12.5);
    EXPECT_EQ(after.credits, 3);
    // The stop came last, so neither the song started by the skip nor the rest of the queue is
    // left.
    EXPECT_TRUE(after.queue.empty());
    EXPECT_FALSE(after.playing);
    EXPECT_EQ(Ask("POST", "/api/skip").status, 409); // nothing to skip now

    // The session ends on the server: the same cookie gets 401 right after.
    EXPECT_EQ(Ask("POST", "/api/logout").status, 200);
    EXPECT_EQ(Ask("GET", "/api/state").status, 401);
}

// Two ways to get no answer: the wake is refused at once, or it is taken but the thread stays busy
// beyond the handler's wait.
TEST_F(WebAppTest, AWindowThreadThatDoesNotAnswerGives503AndDropsTheCommand)
{
    ASSERT_EQ(LogIn(Password).status, 200);
    window_.RefuseWakes(true);
    EXPECT_EQ(Ask("POST", "/api/skip").status, 503);
    window_.RefuseWakes(false);

    // Held past the wait: the command that waited is dropped, not run late.
    window_.HoldNextWake(1500ms);
    const auto start = std::chrono::steady_clock::now();
    const Response response = Ask("POST", "/api/volume", "{\"volume\":-20}");
    EXPECT_EQ(response.status, 503);
    EXPECT_NE(HeaderOf(response, "Retry-After"), "");
    // The reply must come before the 1500 ms hold is over, which shows that the handler gave up
    // waiting and was not answered late.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms);
    // The wait and this pause together must outlast the hold, or the zero count below proves
    // nothing: a wait of 1000 ms would give 1700 ms against 1500.
    std::this_thread::sleep_for(700ms);
    // Also covers the skip whose wake was refused: left in the queue, it would have run at this
    // later wake.
    EXPECT_EQ(window_.CommandsRun(), 0);
    EXPECT_NE(window_.Bridge().Snapshot().volume, -20);
    // The same change succeeds once the thread is free, so a dropped command leaves nothing
    // blocked.
    EXPECT_EQ(Ask("POST", "/api/volume", "{\"volume\":-20}").status, 200);
}

TEST_F(WebAppTest, StateAndStreamShowWhatThePublishedSnapshotHolds)
{
    ASSERT_EQ(LogIn(Password).status, 200);
    WebSnapshot snapshot;
    snapshot.playing = true;
    snapshot.now
        = { "0203", "Bj\xf6rk", "Post", "Army \"of\" </script>" }; // Windows-1252, as on disk
    snapshot.seconds_left = 100;
    snapshot.seconds_total = 200;
    snapshot.taken = now_;
    // Goes to the bridge past the window thread, whose own state is unchanged; a command run after
    // this would publish that state over it.
    window_.Bridge().Publish(snapshot);
    now_ += 30s;
    const Response state = Ask("GET", "/api/state");
    // The single byte F6 of Windows-1252 becomes the two bytes C3 B6 in UTF-8.
    EXPECT_NE(state.body.find("\"artist\":\"Bj\xc3\xb6rk\""), std::string::npos) << state.body;
    // Quotes are escaped for JSON, and the less-than sign is written as an escape so that the text
    // cannot close a script element it is placed in.
    EXPECT_NE(state.body.find("Army \\\"of\\\" \\u003c/script>"), std::string::npos) << state.body;
    // 100 seconds were left when the snapshot was taken and the clock has moved on 30, so 70
    // remain although nothing new was published.
    EXPECT_NE(state.body.find("\"seconds_left\":70"), std::string::npos) << state.body;

    Request events = Make("GET", "/api/events");
    events.headers["cookie"] = cookie_;
    const Response stream = app_->Handle(events);
    EXPECT_TRUE(stream.event_stream);
    EXPECT_EQ(stream.content_type, "text/event-stream");
    uint64_t seen = 0;
    // With seen at 0 the current state comes at once; the call then notes in seen what it has
    // sent, so the next one waits for something newer.
    const auto first = app_->NextEvent(events, seen);
    ASSERT_TRUE(first);
    // Searching backwards from position 0 can match only at the start, so this checks how the
    // event begins.
    EXPECT_EQ(first->rfind("event: state\ndata: {", 0), 0u);
    // Unlike /api/state, the stream leaves the token out.
    EXPECT_EQ(first->find("csrf"), std::string::npos);
    // A publish from the window thread wakes a waiting stream at once.
    std::thread publisher([&] {
        std::this_thread::sleep_for(100ms);
        snapshot.now.title = "Hyperballad";
        window_.Bridge().Publish(snapshot);
    });
    const auto start = std::chrono::steady_clock::now();
    // Blocks until the publish about 100 ms later; an answer within a second means that it was
    // woken.
    const auto next = app_->NextEvent(events, seen);
    // Joined before the first ASSERT, which would otherwise leave the test with the thread still
    // joinable and end the program.
    publisher.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    ASSERT_TRUE(next);
    EXPECT_NE(next->find("Hyperballad"), std::string::npos);

    EXPECT_EQ(Ask("POST", "/api/logout").status, 200);
    EXPECT_FALSE(app_->NextEvent(events, seen)); // the session is gone: the stream ends
}

TEST_F(WebAppTest, CoversComeOnlyFromThePathsTheJukeboxNamed)
{
    ASSERT_EQ(LogIn(Password).status, 200);
    const fs::path cover = folder_ / "cover.jpg";
    std::string why;
    // Begins with the bytes of a JPEG, by which the file is known as a picture; the space after E0
    // also ends the hex escape.
    ASSERT_TRUE(WritePrivateFile(cover, std::string("\xFF\xD8\xFF\xE0 a jpeg"), why));
    auto library = std::make_shared<WebLibrary>();
    library->push_back({ 7, "A", "B", cover.string(), { "one" } });
    // Names the password file as an album's cover, to show that a listed path alone is not enough
    // to have a file served.
    library->push_back({ 8, "A", "C", (folder_ / PasswordFileName).string(), {} });
    WebSnapshot snapshot;
    snapshot.cover_path = cover.string();
    snapshot.library = library;
    window_.Bridge().Publish(snapshot);

    Response now = Ask("GET", "/api/cover");
    EXPECT_EQ(now.status, 200);
    EXPECT_EQ(now.content_type, "image/jpeg");
    Request album = Make("GET", "/api/cover");
    album.headers["cookie"] = cookie_;
    // The query is set directly, because Make puts its whole path argument into path and does not
    // split it.
    album.query["album"] = "7";
    EXPECT_EQ(app_->Handle(album).status, 200);
    album.query["album"] = "8"; // a file that is no picture is not served
    EXPECT_EQ(app_->Handle(album).status, 404);
    // An album is asked for by number, so a path in its place is refused as malformed before any
    // file is looked up.
    album.query["album"] = "../../web-password";
    EXPECT_EQ(app_->Handle(album).status, 400);
}

TEST_F(WebAppTest, TheCountsDownloadAsCsv)
{
    ASSERT_EQ(LogIn(Password).status, 200);
    WebSnapshot snapshot;
    // The five numbers follow the columns after the date. The second day is named like a
    // spreadsheet formula: it must come out with an apostrophe in front, so that a spreadsheet
    // takes it as text.
    snapshot.days = { { "2026-12-24", { 3, 1, 5, 0, 2 } }, { "=cmd()", {} } };
    window_.Bridge().Publish(snapshot);
    const Response csv = Ask("GET", "/api/report.csv");
    EXPECT_EQ(csv.status, 200);
    EXPECT_EQ(csv.body,
        "date,coins,free_credits,paid_songs,free_songs,background_songs\r\n"
        "2026-12-24,3,1,5,0,2\r\n'=cmd(),0,0,0,0,0\r\n");
    EXPECT_NE(HeaderOf(csv, "Content-Disposition").find("attachment"), std::string::npos);
}

TEST(WebParsers, FormsCookiesAndJson)
{
    // Both %20 and the plus sign become a space, and a field without a value is kept as empty.
    EXPECT_EQ(ParseUrlEncoded("a=1&b=x%20y+z&c=").value(),
        (Fields { { "a", "1" }, { "b", "x y z" }, { "c", "" } }));
    EXPECT_EQ(ParseUrlEncoded("").value(), Fields {});
    // A bad escape, a cut-off one, a repeated name and an empty name each fail the whole form and
    // are not skipped.
    for (const char* bad : { "a=%zz", "a=%2", "a=1&a=2", "=1" })
        EXPECT_FALSE(ParseUrlEncoded(bad)) << bad;

    // Cookies are read more leniently than forms: the first of two values for a name wins, quotes
    // are stripped, and parts without a name or an equals sign are dropped.
    EXPECT_EQ(ParseCookies("a=1; orvex_session=\"tok\"; broken; a=2; =x"),
        (Fields { { "a", "1" }, { "orvex_session", "tok" } }));

    // Values come back as text: the number keeps its spelling, true stays a word and null becomes
    // empty. The pair D83C DFB5 is one character, U+1F3B5, and so four bytes in UTF-8.
    EXPECT_EQ(
        ParseJsonObject(
            " {\"a\" : \"\\u00e9\\ud83c\\udfb5\\n\", \"b\": -1.5e2, \"c\": true, \"d\": null} ")
            .value(),
        (Fields { { "a", "\xc3\xa9\xf0\x9f\x8e\xb5\n" }, { "b", "-1.5e2" }, { "c", "true" },
            { "d", "" } }));
    // Only one flat object is accepted: nested values, trailing commas, half a surrogate pair, raw
    // control characters and repeated names all fail.
    for (const char* bad : { "", "{", "{}x", "[]", "{\"a\":{}}", "{\"a\":[1]}", "{\"a\":1,}",
             "{\"a\" 1}", "{'a':1}", "{\"a\":01x}", "{\"a\":\"\\ud800\"}", "{\"a\":\"\x01\"}",
             "{\"a\":-}", "{\"a\":1.}", "{\"a\":tru}", "{\"a\":1,\"a\":2}" })
        EXPECT_FALSE(ParseJsonObject(bad)) << bad;

    EXPECT_EQ(ParseNumber("-12.5", -40, 0), -12.5);
    // Spaces, hexadecimal, infinities and values that overflow are refused, as is -41, a valid
    // number just below the range.
    for (const char* bad : { "", " -1", "-1 ", "nan", "inf", "1e999", "-41", "0x1" })
        EXPECT_FALSE(ParseNumber(bad, -40, 0)) << bad;
    // The upper limit itself is allowed; 101 is not, and neither is a leading plus sign.
    EXPECT_EQ(ParseInteger("100", 1, 100), 100);
    EXPECT_FALSE(ParseInteger("101", 1, 100));
    EXPECT_FALSE(ParseInteger("+5", 1, 100));
}

TEST(WebListen, AddressesAndWhichAreThisMachineOnly)
{
    // The whole 127 range and ::1 count as this machine; the addresses that mean every interface
    // do not. An IPv6 address needs brackets, since its colons would hide where the port begins.
    // Ports run from 1 to 65535, and the one name accepted here is localhost.
    const struct {
        const char* text;
        bool good, loopback;
    } cases[] = {
        { "127.0.0.1:8080", true, true },
        { "localhost:80", true, true },
        { "127.3.0.1:8080", true, true },
        { "[::1]:8443", true, true },
        { "0.0.0.0:8443", true, false },
        { "192.168.1.20:443", true, false },
        { "[::]:8443", true, false },
        { "127.0.0.1", false, false },
        { "127.0.0.1:0", false, false },
        { "127.0.0.1:65536", false, false },
        { "::1:8080", false, false },
        { "jukebox.local:8080", false, false },
        { "127.0.0.1:80x", false, false },
    };
    for (const auto& c : cases) {
        const auto address = ParseListenAddress(c.text);
        EXPECT_EQ(address.has_value(), c.good) << c.text;
        // A refused text has no address to look into, so loopback is compared only for the good
        // ones.
        if (address) {
            EXPECT_EQ(address->loopback, c.loopback) << c.text;
        }
    }
}

TEST(WebCertificate, MadeOnceKeptPrivateAndBadFilesSaid)
{
    const fs::path folder
        = fs::temp_directory_path() / ("orvex-web-cert-" + std::to_string(getpid()));
    // Clears what an earlier run with the same process number may have left, so the certificate is
    // really made anew.
    fs::remove_all(folder);
    std::string why;
    // With no files named, a pair is made in the state folder, which does not exist yet either.
    const auto made = LoadCertificate("", "", (folder / "state").string(), why);
    ASSERT_TRUE(made) << why;
    // 95 characters: 32 bytes of two digits each, with 31 separators between them.
    EXPECT_EQ(made->fingerprint.size(), 32u * 3 - 1);
    // The word struct is needed because the function stat hides the type of the same name.
    struct stat st { };
    ASSERT_EQ(stat((folder / "state" / KeyFileName).c_str(), &st), 0);
    // The mask leaves the permission bits alone: the key is for its owner only, and so is the
    // folder checked below.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((folder / "state").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const auto again = LoadCertificate("", "", (folder / "state").string(), why);
    ASSERT_TRUE(again);
    // The same fingerprint means that the second call read the stored pair; a new one would make
    // browsers warn again.
    EXPECT_EQ(again->fingerprint, made->fingerprint);

    // The owner's own pair, and pairs that are not.
    const std::string cert = (folder / "state" / CertificateFileName).string();
    const std::string key = (folder / "state" / KeyFileName).string();
    // A named pair loads even with a state folder that does not exist, so that folder is not
    // needed here.
    EXPECT_TRUE(LoadCertificate(cert, key, "/nonexistent", why));
    // Each bad pair has one wrong file, first the certificate, then the key, then a key that is
    // missing, and the message must say which problem it was.
    EXPECT_FALSE(LoadCertificate(key, key, "/nonexistent", why));
    EXPECT_NE(why.find("not a certificate"), std::string::npos);
    EXPECT_FALSE(LoadCertificate(cert, cert, "/nonexistent", why));
    EXPECT_NE(why.find("not a private key"), std::string::npos);
    EXPECT_FALSE(LoadCertificate(cert, (folder / "missing").string(), "/nonexistent", why));
    EXPECT_NE(why.find("cannot read"), std::string::npos);
    fs::remove_all(folder);
}

} // namespace
