// What the owner's page's handlers see of a request and give back, without the server:
// the handlers run the same under libmicrohttpd, in the tests and in the fuzzer. The
// parsers here take untrusted bytes and never throw; what they cannot read they refuse.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

using Fields = std::map<std::string, std::string>;

struct Request {
    std::string method; // "GET", "POST", ...
    std::string path; // without the query string
    Fields query; // the query string's arguments
    Fields headers; // names in lower case
    std::string body;
    std::string client; // the peer's address, the unit failed logins are counted by
    bool https = false;
};

struct Response {
    int status = 200;
    std::string content_type = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Server-Sent Events: the server streams the live state after `body`.
    bool event_stream = false;
};

inline constexpr size_t MaxBodyBytes = 16 * 1024;

// `a=1&b=x%20y`: application/x-www-form-urlencoded, as query strings and forms are.
// Empty when the text is not well formed (a bad escape, a name given twice).
std::optional<Fields> ParseUrlEncoded(const std::string& text);
// The Cookie header: `name=value; other=value`. Malformed pairs are skipped.
Fields ParseCookies(const std::string& header);
// A flat JSON object of strings, numbers, booleans and nulls, its values as their text
// (numbers as written, true/false, null as empty). Nothing for any other JSON.
std::optional<Fields> ParseJsonObject(const std::string& text);
// A form or a JSON object by the request's Content-Type; nothing for any other body.
std::optional<Fields> ParseBody(const Request& request);

// A whole decimal number in [low, high]; nothing for anything else ("1e3", " 5", "").
std::optional<int64_t> ParseInteger(const std::string& text, int64_t low, int64_t high);
// A finite decimal number in [low, high].
std::optional<double> ParseNumber(const std::string& text, double low, double high);

// Builds JSON text; strings that are not UTF-8 are taken as Windows-1252, as the
// jukebox draws them.
class JsonWriter {
public:
    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& Key(const std::string& key);
    JsonWriter& String(const std::string& value);
    JsonWriter& Number(double value);
    JsonWriter& Integer(int64_t value);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();
    const std::string& Text() const { return text_; }

private:
    void Separate();
    std::string text_;
    std::vector<bool> first_; // per open object or array: nothing written in it yet
    bool after_key_ = false;
};

// A JSON response: `{"error": message}` with its status.
Response ErrorResponse(int status, const std::string& message);
Response JsonResponse(const std::string& json, int status = 200);
