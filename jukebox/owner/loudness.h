// Even loudness: each song's integrated loudness and true peak, measured once (EBU R128)
// and kept in a cache file, give the gain that plays it at the target loudness.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct Loudness {
    double lufs; // integrated loudness; -inf for silence
    double peak_db; // true peak, dBTP
};

inline constexpr double TargetLufs = -18.0;
inline constexpr double PeakCeilingDb = -1.0;
// A quiet song is raised at most this much.
inline constexpr double MaxGainDb = 12.0;

// Decodes an MP3 file and measures it; nothing when it cannot be decoded or `cancel`
// turns true.
std::optional<Loudness> MeasureFile(const std::string& path, const std::atomic<bool>& cancel);

// The gain in dB that brings the song to the target without its true peak passing the
// ceiling; 0 for silence.
double GainFor(const Loudness& loudness);

// $XDG_CACHE_HOME/orvex/loudness.tsv, else ~/.cache/orvex/loudness.tsv.
std::string LoudnessCachePath();

// Measurements by local path, valid while the file keeps its size and modification
// time. Thread-safe. The file is written whole (a temporary file renamed over it) after
// new measurements, so a power cut never tears it.
class LoudnessCache {
public:
    explicit LoudnessCache(std::string file);
    ~LoudnessCache();
    std::optional<Loudness> Find(const std::string& path);
    void Store(const std::string& path, const Loudness& loudness);
    // Writes what is not in the file yet.
    void Flush();

private:
    struct Entry {
        int64_t size, mtime_ns;
        Loudness loudness;
    };
    void WriteLocked();
    std::string file_;
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    bool dirty_ = false, failing_ = false;
    std::chrono::steady_clock::time_point written_ {};
};

// Measures songs on a low-priority thread of its own and answers the gain of a song,
// measuring it first when that fits a time budget.
class LoudnessMeter {
public:
    explicit LoudnessMeter(const std::string& cache_file);
    ~LoudnessMeter();

    // Every .mp3 below `folder` not measured yet is measured in the background.
    void MeasureFolder(const std::string& folder);
    // Measures the song ahead of others in the background (a song queued to play).
    void Prefetch(const std::string& path);
    // The song's gain; when it is not measured yet, waits at most `budget_ms` for a
    // measurement, else 0 dB (its own level) while the measurement goes on.
    double Gain(const std::string& path, int budget_ms);
    // The song's gain when it is measured; else it is measured ahead of the others.
    std::optional<double> Known(const std::string& path);

private:
    void Run();
    bool Next(std::string& path);

    LoudnessCache cache_;
    std::mutex mutex_;
    std::condition_variable wake_, measured_;
    std::deque<std::string> waiting_;
    std::string folder_;
    std::atomic<bool> stopping_ { false };
    struct Helper {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Helper> helpers_;
    std::thread worker_;
};
