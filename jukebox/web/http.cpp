/*
 * Turns request text into flat name-to-text maps and builds JSON answers. ParseBody picks a reader
 * by content type: JSON goes through JsonReader, a form through ParseUrlEncoded. Both give plain
 * strings, which ParseInteger and ParseNumber can then convert and range-check. Malformed input
 * comes back as an empty optional instead of a partial result, except in ParseCookies, which skips
 * what it can't use. In the other direction JsonWriter appends to one text buffer and places
 * commas itself, so its calls must come in document order, with each Begin matched by its End.
 */
#include "http.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "files/code_page.h"

namespace {

// Gives 0 to 15 for a digit in either case and -1 for any other character, so callers must test
// the sign before using the result.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes one form name or value, with '+' as a space. A '%' without two hex digits after it fails
// the whole text.
std::optional<std::string> PercentDecode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Both digits must lie inside the text: in "a%2" the '%' is at 1 and 1 + 2 reaches the
            // size 3, so it is refused.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string Trim(const std::string& text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return text.substr(begin, end - begin);
}

// A small recursive-descent reader of exactly one flat JSON object.
class JsonReader {
public:
    // The reader keeps a reference, so the text must outlive it.
    explicit JsonReader(const std::string& text)
        : text_(text)
    {
    }

    // Nested objects and arrays are refused, because Value has no case for them. A comma must be
    // followed by another key, so {"a":1,} fails when String meets the brace.
    std::optional<Fields> Object()
    {
        Fields fields;
        Space();
        if (!Take('{'))
            return std::nullopt;
        Space();
        if (Take('}'))
            return End(fields);
        for (;;) {
            Space();
            // Declared anew for each member because String appends to its argument without
            // clearing it.
            std::string key, value;
            if (!String(key))
                return std::nullopt;
            Space();
            if (!Take(':'))
                return std::nullopt;
            Space();
            // emplace reports false for a name already present, so a repeated key rejects the
            // object rather than leaving it open which value counts.
            if (!Value(value) || !fields.emplace(key, value).second)
                return std::nullopt;
            Space();
            if (Take('}'))
                return End(fields);
            if (!Take(','))
                return std::nullopt;
        }
    }

private:
    // Only whitespace may follow the closing brace; any other trailing text makes the whole parse
    // fail.
    std::optional<Fields> End(Fields& fields)
    {
        Space();
        if (at_ != text_.size())
            return std::nullopt;
        // `fields` is a reference, so without the move the map would be copied into the optional.
        return std::move(fields);
    }

    void Space()
    {
        while (at_ < text_.size()
            && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n'
                || text_[at_] == '\r'))
            ++at_;
    }

    bool Take(char c)
    {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    // Moves the cursor only on a full match, which lets Value try one word after another from the
    // same place.
    bool Word(const char* word)
    {
        const std::string w(word);
        if (text_.compare(at_, w.size(), w) != 0)
            return false;
        at_ += w.size();
        return true;
    }

    // Writes a code point as one to four bytes: the lead byte carries the length and top bits, and
    // each later byte six more. U+00E9 gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
    static void AppendUtf8(std::string& out, uint32_t cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    bool Hex4(uint32_t& cp)
    {
        if (at_ + 4 > text_.size())
            return false;
        cp = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = HexDigit(text_[at_++]);
            if (digit < 0)
                return false;
            cp = cp * 16 + static_cast<uint32_t>(digit);
        }
        return true;
    }

    // Appends the unescaped text up to the closing quote. Raw control characters, unknown escapes
    // and a missing closing quote all fail; bytes of 0x80 and above are copied as they are.
    bool String(std::string& out)
    {
        if (!Take('"'))
            return false;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"')
                return true;
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size())
                return false;
            const char e = text_[at_++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                uint32_t cp = 0;
                if (!Hex4(cp))
                    return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    uint32_t low = 0;
                    if (!Take('\\') || !Take('u') || !Hex4(low) || low < 0xDC00 || low > 0xDFFF)
                        return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    // A low surrogate with no high one before it is not a character and has no
                    // valid UTF-8 form.
                    return false;
                }
                AppendUtf8(out, cp);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }

    // Every value is reduced to text and its JSON type is dropped: true and "true" look the same
    // to the caller, and null leaves `out` empty like "".
    bool Value(std::string& out)
    {
        if (at_ >= text_.size())
            return false;
        const char c = text_[at_];
        if (c == '"')
            return String(out);
        if (Word("true")) {
            out = "true";
            return true;
        }
        if (Word("false")) {
            out = "false";
            return true;
        }
        if (Word("null"))
            return true;
        // A number as JSON writes one; ParseNumber reads its value later.
        const size_t start = at_;
        Take('-');
        size_t digits = 0;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            ++at_;
            ++digits;
        }
        // Also the exit for anything that is no value at all, such as '[' or '{', since no digit
        // was read.
        if (digits == 0)
            return false;
        if (Take('.')) {
            size_t fraction = 0;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
                ++at_;
                ++fraction;
            }
            if (fraction == 0)
                return false;
        }
        if (Take('e') || Take('E')) {
            if (!Take('+'))
                Take('-');
            size_t exponent = 0;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
                ++at_;
                ++exponent;
            }
            if (exponent == 0)
                return false;
        }
        // Keeps the number exactly as it was spelled, so no precision is lost before the caller
        // chooses integer or floating point.
        out = text_.substr(start, at_ - start);
        return true;
    }

    const std::string& text_;
    size_t at_ = 0;
};

} // namespace

// Splits at '&' and '=' before decoding, so an encoded %26 or %3D stays part of its value. Empty
// pairs are skipped and a name without '=' gets an empty value: "a=1&&b" gives a as "1" and b as
// "". An empty name or a repeated one fails the whole text.
std::optional<Fields> ParseUrlEncoded(const std::string& text)
{
    Fields fields;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string pair = text.substr(start, end - start);
        start = end + 1;
        if (pair.empty())
            continue;
        const size_t equals = pair.find('=');
        auto name = PercentDecode(pair.substr(0, equals));
        auto value = PercentDecode(equals == std::string::npos ? "" : pair.substr(equals + 1));
        if (!name || !value || name->empty() || !fields.emplace(*name, *value).second)
            return std::nullopt;
    }
    return fields;
}

// Lenient where the form reader is strict: a piece without '=' or without a name is passed over.
// Values lose one pair of surrounding quotes but are not percent-decoded.
Fields ParseCookies(const std::string& header)
{
    Fields cookies;
    size_t start = 0;
    while (start < header.size()) {
        size_t end = header.find(';', start);
        if (end == std::string::npos)
            end = header.size();
        const std::string pair = header.substr(start, end - start);
        start = end + 1;
        const size_t equals = pair.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string name = Trim(pair.substr(0, equals));
        std::string value = Trim(pair.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // The first of a name wins, as browsers send the most specific path first.
        if (!name.empty())
            cookies.emplace(name, value);
    }
    return cookies;
}

std::optional<Fields> ParseJsonObject(const std::string& text)
{
    return JsonReader(text).Object();
}

// Parameters such as "; charset=utf-8" are cut off and the media type is lowercased before
// comparing. The header name is looked up in lower case, so the map's keys must be stored that
// way.
std::optional<Fields> ParseBody(const Request& request)
{
    auto type = request.headers.find("content-type");
    std::string media = type == request.headers.end() ? "" : type->second;
    media = Trim(media.substr(0, media.find(';')));
    for (char& c : media)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (media == "application/json")
        return ParseJsonObject(request.body);
    if (media == "application/x-www-form-urlencoded")
        return ParseUrlEncoded(request.body);
    // A request with neither type nor body counts as having no fields; a body without a type is
    // refused below.
    if (media.empty() && request.body.empty())
        return Fields {};
    return std::nullopt;
}

// The whole text must be one decimal integer within low and high, both included. from_chars takes
// no leading space or '+', reports overflow as an error, and stops early on "12x", which the `at
// != end` test catches.
std::optional<int64_t> ParseInteger(const std::string& text, int64_t low, int64_t high)
{
    int64_t n = 0;
    const char* end = text.data() + text.size();
    auto [at, error] = std::from_chars(text.data(), end, n);
    if (text.empty() || error != std::errc() || at != end || n < low || n > high)
        return std::nullopt;
    return n;
}

std::optional<double> ParseNumber(const std::string& text, double low, double high)
{
    double n = 0;
    const char* end = text.data() + text.size();
    auto [at, error] = std::from_chars(text.data(), end, n);
    // from_chars also accepts "inf" and "nan". A NaN would slip past both range comparisons, as
    // they are false for it, so isfinite has to reject it.
    if (text.empty() || error != std::errc() || at != end || !std::isfinite(n) || n < low
        || n > high)
        return std::nullopt;
    return n;
}

// Called before each value or key. `first_` holds one flag per open container, true until
// something is written in it. A value right after its key takes no comma, because the key has
// already dealt with the separator.
void JsonWriter::Separate()
{
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back())
            text_ += ',';
        first_.back() = false;
    }
}

JsonWriter& JsonWriter::BeginObject()
{
    Separate();
    text_ += '{';
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::EndObject()
{
    text_ += '}';
    first_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::BeginArray()
{
    Separate();
    text_ += '[';
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::EndArray()
{
    text_ += ']';
    first_.pop_back();
    return *this;
}

// The flag is set only after String has run, since String calls Separate itself and would use the
// flag up on the key.
JsonWriter& JsonWriter::Key(const std::string& key)
{
    String(key);
    text_ += ':';
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::String(const std::string& value)
{
    Separate();
    const std::string utf8
        = orvex::core::text_as_utf8(value.data(), static_cast<int>(value.size()));
    text_ += '"';
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            text_ += '\\';
            text_ += c;
        } else if (u < 0x20 || c == '<') {
            // '<' escaped too: no "</script>" can ever close anything.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            text_ += escape;
        } else {
            text_ += c;
        }
    }
    text_ += '"';
    return *this;
}

JsonWriter& JsonWriter::Number(double value)
{
    Separate();
    // JSON has no way to write infinity or NaN, so they go out as null.
    if (!std::isfinite(value)) {
        text_ += "null";
        return *this;
    }
    char number[32];
    // Ten significant digits hide binary rounding: 0.1 + 0.2 is written as 0.3. Whole numbers
    // longer than that would be rounded, so they belong in Integer.
    std::snprintf(number, sizeof number, "%.10g", value);
    text_ += number;
    return *this;
}

JsonWriter& JsonWriter::Integer(int64_t value)
{
    Separate();
    text_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value)
{
    Separate();
    text_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Null()
{
    Separate();
    text_ += "null";
    return *this;
}

// The text is sent as given, without a check that it is well-formed JSON.
Response JsonResponse(const std::string& json, int status)
{
    Response response;
    response.status = status;
    response.content_type = "application/json";
    response.body = json;
    return response;
}

// The message goes through String, so quotes or control characters in it can't break the answer.
Response ErrorResponse(int status, const std::string& message)
{
    JsonWriter json;
    json.BeginObject().Key("error").String(message).EndObject();
    return JsonResponse(json.Text(), status);
}
