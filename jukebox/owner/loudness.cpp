/*
 * Measures how loud MP3 files are and turns that into a gain in dB, keeping the results in a text
 * file. LoudnessMeter's one worker takes songs from a queue that a folder walk fills at the back
 * and Prefetch at the front; Gain can start a helper thread for a song needed now. Both measure
 * with MeasureFile and store in LoudnessCache, which uses an entry only while the file's size and
 * time still match. The cache's mutex may be taken while the meter's is held, never the other way
 * round.
 */
#include "loudness.h"

#include "durable.h"
#include "file_stamp.h"
#include "mp3_setup.h"
#include "settings.h"

#include <cmath>
#include <cstdlib>
#include <ebur128.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

bool LocalStamp(const std::string& path, int64_t& size, int64_t& mtime_ns)
{
    FileStamp stamp;
    if (!StampOfLocal(path, stamp))
        return false;
    size = static_cast<int64_t>(stamp.size);
    // FILETIME steps since 1601 as nanoseconds since 1970, as the cache has always kept
    // them; since 1601 they would not fit.
    constexpr int64_t steps_1601_to_1970 = 116444736000000000;
    // One step is 100 ns: a file written 10000000 steps after 1970 began gives 1000000000, one
    // second.
    mtime_ns = (static_cast<int64_t>(stamp.written) - steps_1601_to_1970) * 100;
    return true;
}

// A loudness no song can have (a damaged cache line): measured again.
bool Plausible(const Loudness& l)
{
    // A silent song measures as minus infinity and is kept; NaN fails both tests and is dropped.
    return (std::isinf(l.lufs) && l.lufs < 0) || (l.lufs >= -90.0 && l.lufs <= 6.0);
}

struct Mpg123 {
    mpg123_handle* handle = nullptr;
    ~Mpg123()
    {
        if (handle != nullptr) {
            mpg123_close(handle);
            mpg123_delete(handle);
        }
    }
};

struct Meter {
    ebur128_state* state = nullptr;
    ~Meter()
    {
        if (state != nullptr)
            ebur128_destroy(&state);
    }
};

} // namespace

// Decodes the whole song, so it takes time; cancel is looked at before each block. A cancelled
// run, an unreadable file or a failed decode gives nothing, and the callers then store nothing.
std::optional<Loudness> MeasureFile(const std::string& path, const std::atomic<bool>& cancel)
{
    int64_t size = 0, mtime = 0;
    if (!LocalStamp(path, size, mtime))
        return std::nullopt;
    // Decoded as the host decodes it for playing.
    Mpg123 mp3;
    mp3.handle = zerl::mp3::new_handle();
    if (mp3.handle == nullptr || mpg123_open(mp3.handle, path.c_str()) != MPG123_OK)
        return std::nullopt;
    long rate = 0;
    int channels = 0;
    if (!zerl::mp3::fix_format(mp3.handle, rate, channels) || channels < 1 || channels > 2)
        return std::nullopt;
    Meter meter;
    meter.state = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate),
        EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    if (meter.state == nullptr)
        return std::nullopt;
    // 9216 floats, 36864 bytes: 4608 frames in stereo, 9216 in mono.
    std::vector<float> block(4608 * 2);
    for (;;) {
        if (cancel.load(std::memory_order_relaxed))
            return std::nullopt;
        size_t bytes = 0;
        const int result = mpg123_read(mp3.handle, reinterpret_cast<unsigned char*>(block.data()),
            block.size() * sizeof(float), &bytes);
        const size_t frames = bytes / sizeof(float) / static_cast<size_t>(channels);
        // Added before the result is tested, since the last read may bring samples together with
        // MPG123_DONE.
        if (frames > 0)
            ebur128_add_frames_float(meter.state, block.data(), frames);
        if (result == MPG123_DONE)
            break;
        if (result == MPG123_NEW_FORMAT)
            continue;
        if (result != MPG123_OK)
            return std::nullopt;
    }
    double lufs = 0.0, peak = 0.0;
    if (ebur128_loudness_global(meter.state, &lufs) != EBUR128_SUCCESS)
        return std::nullopt;
    for (int c = 0; c < channels; ++c) {
        double p = 0.0;
        if (ebur128_true_peak(meter.state, static_cast<unsigned>(c), &p) == EBUR128_SUCCESS)
            peak = std::max(peak, p);
    }
    // The highest true peak of the channels is a factor: 1.0 is 0 dB, 0.5 about -6 dB, and 0 is
    // given as minus infinity.
    return Loudness { lufs, peak > 0.0 ? 20.0 * std::log10(peak) : -HUGE_VAL };
}

// A song 6 dB under the target asks for +6 dB. MaxGainDb caps that, and with the peak 2 dB below
// the ceiling only +2 dB is left. Songs over the target get a negative gain.
double GainFor(const Loudness& loudness)
{
    if (!std::isfinite(loudness.lufs))
        return 0.0;
    double gain = std::min(TargetLufs - loudness.lufs, MaxGainDb);
    if (std::isfinite(loudness.peak_db))
        gain = std::min(gain, PeakCeilingDb - loudness.peak_db);
    return gain;
}

std::string LoudnessCachePath()
{
    return UserFolderPath("XDG_CACHE_HOME", ".cache", "loudness.tsv");
}

// One line per measurement: size, modification time (ns), loudness, true peak, path.
LoudnessCache::LoudnessCache(std::string file)
    : file_(std::move(file))
{
    bool readable = false, torn = false;
    for (const std::string& line : ReadWholeLines(file_, readable, torn)) {
        std::istringstream fields(line);
        Entry e {};
        // Taken as text and given to strtod, because a stream does not read back the "-inf"
        // written for a silent song. The get() below takes just the one tab, so a path may begin
        // with a space.
        std::string lufs, peak, path;
        if (!(fields >> e.size >> e.mtime_ns >> lufs >> peak) || !fields.get()
            || !std::getline(fields, path) || path.empty())
            continue;
        e.loudness = { std::strtod(lufs.c_str(), nullptr), std::strtod(peak.c_str(), nullptr) };
        if (Plausible(e.loudness))
            entries_[path] = e;
    }
    if (torn)
        std::fprintf(stderr,
            "OrvexJukebox: loudness cache %s: its last line was cut short; "
            "that song is measured again\n",
            file_.c_str());
}

LoudnessCache::~LoudnessCache()
{
    Flush();
}

std::optional<Loudness> LoudnessCache::Find(const std::string& path)
{
    int64_t size = 0, mtime = 0;
    if (!LocalStamp(path, size, mtime))
        return std::nullopt;
    std::lock_guard lock(mutex_);
    auto it = entries_.find(path);
    if (it == entries_.end() || it->second.size != size || it->second.mtime_ns != mtime)
        return std::nullopt;
    return it->second.loudness;
}

void LoudnessCache::Store(const std::string& path, const Loudness& loudness)
{
    int64_t size = 0, mtime = 0;
    // A newline in the path would split its line in the file, so such a song is not cached.
    if (!LocalStamp(path, size, mtime) || path.find('\n') != std::string::npos)
        return;
    std::lock_guard lock(mutex_);
    entries_[path] = { size, mtime, loudness };
    dirty_ = true;
    // Written whole, at most every two seconds while a library is being measured.
    const auto now = std::chrono::steady_clock::now();
    if (now - written_ >= std::chrono::seconds(2))
        WriteLocked();
}

void LoudnessCache::Flush()
{
    std::lock_guard lock(mutex_);
    if (dirty_)
        WriteLocked();
}

// The caller holds mutex_. Without a file name the cache lives in memory only.
void LoudnessCache::WriteLocked()
{
    dirty_ = false;
    written_ = std::chrono::steady_clock::now();
    if (file_.empty())
        return;
    std::ostringstream out;
    // 17 digits bring a double back exactly when it is read again.
    out.precision(17);
    for (const auto& [path, e] : entries_)
        out << e.size << '\t' << e.mtime_ns << '\t' << e.loudness.lufs << '\t' << e.loudness.peak_db
            << '\t' << path << '\n';
    std::string error;
    // Said at the first failure only; a write that succeeds arms the message again.
    if (!WriteFileAtomically(file_, out.str(), error) && !failing_)
        std::fprintf(stderr, "OrvexJukebox: loudness cache %s cannot be written: %s\n",
            file_.c_str(), error.c_str());
    failing_ = !error.empty();
}

// worker_ starts Run at once, so the members Run uses must be declared before it.
LoudnessMeter::LoudnessMeter(const std::string& cache_file)
    : cache_(cache_file)
    , worker_([this] { Run(); })
{
}

LoudnessMeter::~LoudnessMeter()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, or Next could test it, miss the notification and sleep on. It also
        // makes MeasureFile give up at its next block.
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
    // Joined without the lock, which each helper takes at its end.
    for (Helper& helper : helpers_)
        helper.thread.join();
}

void LoudnessMeter::MeasureFolder(const std::string& folder)
{
    std::lock_guard lock(mutex_);
    folder_ = folder;
    wake_.notify_all();
}

// False ends the worker. True with an empty path means the folder was just listed and the worker
// should ask again.
bool LoudnessMeter::Next(std::string& path)
{
    std::unique_lock lock(mutex_);
    if (waiting_.empty() && folder_.empty()) {
        // Nothing left to measure: what was measured goes to the file now.
        lock.unlock();
        // Unlocked, so that nobody asking for a song waits for the disk; the wait below tests the
        // queue afresh.
        cache_.Flush();
        lock.lock();
    }
    wake_.wait(lock, [&] { return stopping_ || !waiting_.empty() || !folder_.empty(); });
    if (stopping_)
        return false;
    if (!waiting_.empty()) {
        path = waiting_.front();
        waiting_.pop_front();
        return true;
    }
    // The folder is listed on this thread, so a large library never slows start-up.
    const std::string folder = std::exchange(folder_, {});
    lock.unlock();
    std::vector<std::string> songs;
    std::error_code error;
    // A folder that cannot be read is passed over; the walk goes on past it.
    const auto options = std::filesystem::directory_options::skip_permission_denied;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, options, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (error) {
            error.clear();
            continue;
        }
        std::string name = it->path().filename().string();
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name.size() > 4 && name.ends_with(".mp3") && it->is_regular_file(error))
            songs.push_back(it->path().string());
        if (stopping_)
            return false;
    }
    lock.lock();
    for (std::string& song : songs)
        waiting_.push_back(std::move(song));
    path.clear();
    return true;
}

void LoudnessMeter::Run()
{
    // Measuring is background work: the lowest priority, so playback never waits for it.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
    std::string path;
    while (Next(path)) {
        // A song can be queued twice, by the walk and by Prefetch; once measured, it is passed
        // over here.
        if (path.empty() || cache_.Find(path))
            continue;
        if (auto loudness = MeasureFile(path, stopping_))
            cache_.Store(path, *loudness);
    }
}

void LoudnessMeter::Prefetch(const std::string& path)
{
    if (cache_.Find(path))
        return;
    std::lock_guard lock(mutex_);
    if (!waiting_.empty() && waiting_.front() == path)
        return; // asked again while it waits
    waiting_.push_front(path);
    wake_.notify_all();
}

// Returns without waiting for a measurement; an unknown song goes to the front of the queue and
// may be known at a later call.
std::optional<double> LoudnessMeter::Known(const std::string& path)
{
    if (auto known = cache_.Find(path))
        return GainFor(*known);
    Prefetch(path);
    return std::nullopt;
}

double LoudnessMeter::Gain(const std::string& path, int budget_ms)
{
    if (auto known = cache_.Find(path))
        return GainFor(*known);
    if (budget_ms <= 0) {
        Prefetch(path);
        return 0.0;
    }
    // Measured on a thread of its own, so a measurement that overruns the budget still
    // finishes for the cache while the song plays at its own level.
    std::unique_lock lock(mutex_);
    // done is set under the mutex held here, so a helper seen as done has already let go of it and
    // the join cannot block on it.
    std::erase_if(helpers_, [](Helper& h) {
        if (!h.done->load())
            return false;
        h.thread.join();
        return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    // path and done are copied, as the thread may outlive this call. Its priority, 10, lies
    // between the worker's 19 and the usual 0.
    helpers_.push_back({ std::thread([this, path, done] {
                            setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
                            if (auto loudness = MeasureFile(path, stopping_))
                                cache_.Store(path, *loudness);
                            cache_.Flush();
                            std::lock_guard finished(mutex_);
                            *done = true;
                            measured_.notify_all();
                        }),
        done });
    // The wait lets the mutex go, which the helper needs to finish. A result stored before the
    // wait began is noticed too, as the cache is asked first.
    measured_.wait_for(
        lock, std::chrono::milliseconds(budget_ms), [&] { return cache_.Find(path).has_value(); });
    lock.unlock();
    if (auto known = cache_.Find(path))
        return GainFor(*known);
    return 0.0;
}
