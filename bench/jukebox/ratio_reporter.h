// The console output plus, at the end, each benchmark's time over its peer's in the same
// run: CPU time, or wall time for work that waits on the disk. Each pair is also a row of
// the table scripts/bench prints.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_row.h"

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // A benchmark, its peer (empty: none) and the measure's name in the table.
    struct Pair {
        std::string ours, peer, measure;
    };

    // Every benchmark against the one whose name starts with Peer; Words: how the lines
    // call it.
    RatioReporter(std::string Peer, std::string Words, bool RealTime)
        : peer_(std::move(Peer))
        , words_(std::move(Words))
        , real_time_(RealTime)
    {
    }
    // Each benchmark against its own peer, like with like.
    RatioReporter(std::vector<Pair> Pairs, bool RealTime)
        : words_("its peer")
        , real_time_(RealTime)
        , pairs_(std::move(Pairs))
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
        std::vector<Pair> pairs = pairs_;
        if (pairs.empty()) {
            std::string peer;
            for (const auto& [name, ms] : ms_)
                if (name.starts_with(peer_))
                    peer = name;
            for (const auto& [name, ms] : ms_)
                if (!peer.empty() && !name.starts_with(peer_))
                    pairs.push_back({ name, peer, name + (real_time_ ? " (ms)" : " (ms CPU)") });
        }
        for (const Pair& pair : pairs) {
            double ours = ms_[pair.ours], peer = pair.peer.empty() ? 0 : ms_[pair.peer];
            if (ours > 0 && peer > 0)
                std::printf("%s: %.2f ms%s, %s %.2f ms, ratio %.3f\n", pair.ours.c_str(), ours,
                    real_time_ ? "" : " CPU", pairs_.empty() ? words_.c_str() : pair.peer.c_str(),
                    peer, ours / peer);
            bench::row(pair.measure, ours, peer, 0, true);
        }
    }

private:
    std::string peer_, words_;
    bool real_time_;
    std::vector<Pair> pairs_;
    std::map<std::string, double> ms_;
};
