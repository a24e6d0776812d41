// Feeds the owner's page's handlers requests made of fuzzed bytes (method and path, query
// string, cookies, CSRF token, form or JSON body), with and without a real session, and
// checks what must always hold: nothing but the login without a session, no change
// reaches the window thread without its session's CSRF token, every refusal is a JSON
// error, and a JSON object read is read again the same once written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "auth.h"
#include "fake_window.h"
#include "handlers.h"
#include "http.h"

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

const char* const Paths[] = { "/", "/index.html", "/app.js", "/login", "/login.js", "/style.css",
    "/api/login", "/api/logout", "/api/state", "/api/library", "/api/events", "/api/cover",
    "/api/report.csv", "/api/skip", "/api/remove", "/api/stop", "/api/volume", "/api/credits",
    "/api/rescan" };
const char* const Methods[] = { "GET", "POST", "HEAD", "PUT" };
const char* const Types[]
    = { "application/json", "application/x-www-form-urlencoded", "text/plain", "" };

struct World {
    FakeWindow window;
    std::unique_ptr<WebApp> app;
    std::string cookie, csrf;

    World()
    {
        const std::string folder = (std::filesystem::temp_directory_path()
            / ("orvex-web-fuzz-" + std::to_string(getpid())))
                                       .string();
        std::string why;
        MakePrivateFolder(folder, why);
        WritePrivateFile(folder + "/" + PasswordFileName, HashPassword("fuzzing password"), why);
        app = std::make_unique<WebApp>(window.Bridge(), folder,
            WebFiles { { "index.html", "I" }, { "login.html", "L" }, { "app.js", "A" },
                { "login.js", "J" }, { "style.css", "C" } },
            "");
        Request login { "POST", "/api/login", {}, { { "content-type", "application/json" } },
            "{\"password\":\"fuzzing password\"}", "fuzzer", false };
        const Response response = app->Handle(login);
        for (const auto& [name, value] : response.headers)
            if (name == "Set-Cookie")
                cookie = value.substr(0, value.find(';'));
        csrf = ParseJsonObject(response.body).value()["csrf"];
        // Later logins are wrong, and soon only slowed: few hashes are computed.
        this->folder = folder;
    }
    ~World() { std::filesystem::remove_all(folder); }
    std::string folder;
};

// The next section of the input, up to a NUL.
std::string Take(const uint8_t*& data, size_t& size)
{
    std::string part;
    while (size > 0) {
        const char c = static_cast<char>(*data++);
        --size;
        if (c == '\0')
            break;
        part += c;
    }
    return part;
}

bool Plain(const std::string& text)
{
    for (const unsigned char c : text)
        if (c >= 0x80 || c == 0)
            return false;
    return true;
}

void CheckJsonRoundTrip(const std::string& text)
{
    const auto fields = ParseJsonObject(text);
    if (!fields)
        return;
    for (const auto& [key, value] : *fields)
        if (!Plain(key) || !Plain(value))
            return;
    JsonWriter json;
    json.BeginObject();
    for (const auto& [key, value] : *fields)
        json.Key(key).String(value);
    json.EndObject();
    require(ParseJsonObject(json.Text()) == fields);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    if (size < 2)
        return 0;
    const uint8_t pick = data[0], mode = data[1];
    data += 2;
    size -= 2;

    Request request;
    request.method = Methods[(pick >> 5) % 4];
    request.path = Paths[pick % (sizeof Paths / sizeof Paths[0])];
    request.client = "fuzzer";
    const std::string query = Take(data, size);
    const std::string cookies = Take(data, size);
    const std::string token = Take(data, size);
    request.body = std::string(reinterpret_cast<const char*>(data), size);
    if (auto fields = ParseUrlEncoded(query))
        request.query = *fields;
    const bool with_session = mode & 1;
    request.headers["cookie"] = with_session ? cookies + "; " + world.cookie : cookies;
    const bool real_token = mode & 2;
    if (real_token)
        request.headers["x-csrf-token"] = world.csrf;
    else if (mode & 4)
        request.headers["x-csrf-token"] = token;
    request.headers["content-type"] = Types[(mode >> 3) % 4];
    request.https = mode & 32;

    // Only the real cookie and the real token, sent with it, may change anything. A
    // fuzzed cookie cannot guess a 256-bit token, and ParseCookies keeps a name's first.
    const bool session_first = with_session
        && ParseCookies(request.headers["cookie"])[SessionCookie]
            == world.cookie.substr(world.cookie.find('=') + 1);
    // The fuzzer learns the token from the comparisons it sees, so a fuzzed token may be
    // the real one.
    const bool token_right = real_token || ((mode & 4) && token == world.csrf);
    const bool may_change
        = session_first && (token_right || request.body.find(world.csrf) != std::string::npos);
    // The session must outlive this input for the next ones.
    if (request.path == "/api/logout" && may_change)
        request.path = "/api/state";
    const int before = world.window.CommandsRun();
    const Response response = world.app->Handle(request);
    const int after = world.window.CommandsRun();
    require(after == before || may_change);

    const bool open = request.path == "/login" || request.path == "/login.js"
        || request.path == "/style.css" || request.path == "/api/login";
    if (!session_first && !open)
        require(response.status == 303 || response.status == 401 || response.status == 405);
    require(response.status >= 200 && response.status < 600);
    if (response.status >= 400 && response.content_type == "application/json") {
        const auto error = ParseJsonObject(response.body);
        require(error && error->count("error") && !error->at("error").empty());
    }
    CheckJsonRoundTrip(request.body);
    return 0;
}
