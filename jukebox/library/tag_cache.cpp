/*
 * Keeps song tags in a map by path, backed by a text file with one line of ten tab-separated
 * fields per song. Construction loads the file; TagsOf answers from the map while the stamp
 * matches, reads the song otherwise, and marks the entry as asked for; Save writes the marked
 * entries and drops the rest. Save therefore belongs after a scan has asked for its songs, not in
 * the middle of one. The mutex guards the map and the changed flag, and Save holds it during the
 * file write too.
 */
#include "tag_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#include "settings.h"

namespace {

// A file that does not begin with exactly this is ignored whole, so changing the number makes
// every song be read anew after a change of layout.
constexpr std::string_view Header = "orvex tags 1\n";

// Tabs, line ends and backslashes inside a field are written escaped.
void Put(std::string& out, const std::string& text)
{
    for (char c : text) {
        if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
}

// Reverses Put. A backslash before any character but t or n gives that character itself, which
// covers the doubled backslash; a single one at the very end is kept.
std::string Unescaped(std::string_view field)
{
    std::string text;
    text.reserve(field.size());
    // Runs without a backslash are copied whole: a start-up reads 50,000 of these.
    for (size_t slash; (slash = field.find('\\')) != std::string_view::npos;) {
        text.append(field.substr(0, slash));
        if (slash + 1 == field.size()) {
            text += '\\';
            return text;
        }
        const char next = field[slash + 1];
        text += next == 't' ? '\t' : next == 'n' ? '\n' : next;
        field.remove_prefix(slash + 2);
    }
    text.append(field);
    return text;
}

// The whole field must be the number: an empty field, "12x" or a value too large for the type
// fails.
template <class Number> bool Read(std::string_view field, Number& n)
{
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), n);
    return error == std::errc() && end == field.data() + field.size();
}

} // namespace

std::string TagCachePath()
{
    return UserFolderPath("XDG_CACHE_HOME", ".cache", "tags.tsv");
}

TagCache::TagCache(std::string Path)
    : path_(std::move(Path))
{
    Load();
}

void TagCache::Load()
{
    if (path_.empty())
        return;
    // O_NONBLOCK keeps the open from hanging if a named pipe stands at this path; the S_ISREG test
    // then leaves it unread.
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return;
    struct stat st { };
    std::string text;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        text.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        ssize_t n = 0;
        while (got < text.size() && (n = read(fd, text.data() + got, text.size() - got)) > 0)
            got += static_cast<size_t>(n);
        // The file may have become shorter since fstat, so the text is cut to what was really
        // read.
        text.resize(got);
    }
    close(fd);
    if (!std::string_view(text).starts_with(Header))
        return;
    std::string_view rest = std::string_view(text).substr(Header.size());
    kept_.reserve(static_cast<size_t>(std::count(rest.begin(), rest.end(), '\n')));
    // These are views into text, without copies; Unescaped makes the strings that are kept.
    std::string_view fields[10];
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        // A line without its end was torn by a write that never finished.
        if (end == std::string_view::npos)
            break;
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        size_t count = 0;
        while (count < 10) {
            const size_t tab = line.find('\t');
            fields[count++] = line.substr(0, tab);
            if (tab == std::string_view::npos)
                break;
            line.remove_prefix(tab + 1);
        }
        Kept kept;
        int picture = 0;
        // A line with too few fields or a bad number is skipped alone, and its song is simply read
        // again when asked for.
        if (count != 10 || !Read(fields[1], kept.stamp.size) || !Read(fields[2], kept.stamp.written)
            || !Read(fields[3], kept.tags.disc) || !Read(fields[4], kept.tags.track)
            || !Read(fields[5], picture))
            continue;
        kept.tags.picture = picture != 0;
        kept.tags.artist = Unescaped(fields[6]);
        kept.tags.album_artist = Unescaped(fields[7]);
        kept.tags.album = Unescaped(fields[8]);
        kept.tags.title = Unescaped(fields[9]);
        kept_.insert_or_assign(Unescaped(fields[0]), std::move(kept));
    }
}

SongTags TagCache::TagsOf(const std::string& WindowsPath, const FileStamp& Stamp)
{
    {
        std::lock_guard guard(lock_);
        auto found = kept_.find(WindowsPath);
        if (found != kept_.end() && found->second.stamp == Stamp) {
            found->second.asked = true;
            return found->second.tags;
        }
    }
    // Read outside the lock: other songs are answered meanwhile.
    SongTags tags;
    ReadSongTags(orvex_local_path(WindowsPath.c_str()), tags);
    std::lock_guard guard(lock_);
    // The result of ReadSongTags is not looked at: a song that cannot be read is kept with empty
    // tags, and is not tried again until its stamp changes. Two threads may read the same song at
    // once; the later one replaces the entry.
    kept_.insert_or_assign(WindowsPath, Kept { Stamp, tags, true });
    changed_ = true;
    return tags;
}

bool TagCache::Save()
{
    std::lock_guard guard(lock_);
    // Songs no longer asked for (gone, or moved) leave the file.
    size_t asked = 0;
    for (const auto& [path, kept] : kept_)
        asked += kept.asked;
    // When no song was asked for, the file is left alone rather than emptied. With 100 kept and 99
    // asked for, it is rewritten even if no tag changed.
    if (path_.empty() || asked == 0 || (!changed_ && asked == kept_.size()))
        return true;
    std::string out(Header);
    for (const auto& [path, kept] : kept_) {
        if (!kept.asked)
            continue;
        Put(out, path);
        out += '\t' + std::to_string(kept.stamp.size) + '\t' + std::to_string(kept.stamp.written)
            + '\t' + std::to_string(kept.tags.disc) + '\t' + std::to_string(kept.tags.track) + '\t'
            + (kept.tags.picture ? '1' : '0') + '\t';
        Put(out, kept.tags.artist);
        out += '\t';
        Put(out, kept.tags.album_artist);
        out += '\t';
        Put(out, kept.tags.album);
        out += '\t';
        Put(out, kept.tags.title);
        out += '\n';
    }
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), error);
    // The temporary file lies beside the cache, so the rename stays within one file system and
    // replaces it in one step; the process number keeps two processes from writing the same one.
    const std::string temporary = path_ + ".tmp" + std::to_string(getpid());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    size_t written = 0;
    while (written < out.size()) {
        const ssize_t n = write(fd, out.data() + written, out.size() - written);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    // The data is flushed before the rename, so the cache's name is not given to a file that is
    // only partly on disk.
    const bool whole = written == out.size() && fsync(fd) == 0;
    close(fd);
    if (!whole || std::rename(temporary.c_str(), path_.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    // Dropped only after the rename succeeded; on failure the map and changed_ stay as they were,
    // for a later Save to try again.
    for (auto it = kept_.begin(); it != kept_.end();)
        it = it->second.asked ? std::next(it) : kept_.erase(it);
    changed_ = false;
    return true;
}

size_t TagCache::Size() const
{
    std::lock_guard guard(lock_);
    return kept_.size();
}
