// The console output plus, at the end, each benchmark's time over its peer's in the same
// run: CPU time, or wall time for work that waits on the disk.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Peer: the name the peer's runs start with; Words: how the lines call it.
    RatioReporter(std::string Peer, std::string Words, bool RealTime)
        : peer_(std::move(Peer))
        , words_(std::move(Words))
        , real_time_(RealTime)
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred)
                ms_[run.benchmark_name()]
                    = real_time_ ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        double peer = 0;
        for (const auto& [name, ms] : ms_)
            if (name.starts_with(peer_))
                peer = ms;
        if (peer <= 0)
            return;
        for (const auto& [name, ms] : ms_)
            if (!name.starts_with(peer_))
                std::printf("%s: %.2f ms%s, %s %.2f ms, ratio %.3f\n", name.c_str(), ms,
                    real_time_ ? "" : " CPU", words_.c_str(), peer, ms / peer);
    }

private:
    std::string peer_, words_;
    bool real_time_;
    std::map<std::string, double> ms_;
};
