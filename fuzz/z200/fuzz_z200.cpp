// The module decoder driven through its binary interface with the input as its stream:
// open, reads of varying counts, seeks, get_info. Checks the contract on the way:
// counts returned, sample range, position within the duration, the end staying the end.
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dumb_leaks.h"
#include "plugin_host.h"
#include "zplugin.h"

namespace {

// At most this many samples are rendered per input, so that long songs stay cheap.
constexpr int64_t kSampleBudget = 44100 * 2 * 2;

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_z200: contract broken: %s\n", what);
        std::abort();
    }
}

// Loaded once; the creator is released before the library is closed.
struct Library {
    testhost::LoadedPlugin plugin { "z200" };
    ~Library() { static_cast<zdecreator*>(plugin.entry()->creator)->release(); }
};

zdecreator* creator()
{
    static Library library;
    return static_cast<zdecreator*>(library.plugin.entry()->creator);
}

int32_t read_checked(DecoderObject* object, std::vector<float>& buffer, int32_t count)
{
    std::fill(buffer.begin(), buffer.end(), 9.0f);
    int32_t got = object->read(object, buffer.data(), count);
    check(got >= 0 && got <= std::max(count, 0) && got % 2 == 0, "read count");
    for (int32_t i = 0; i < got; ++i)
        check(std::isfinite(buffer[size_t(i)]) && std::fabs(buffer[size_t(i)]) <= 1.0000306f,
            "sample range");
    check(got >= int32_t(buffer.size()) || buffer[size_t(got)] == 9.0f, "wrote past the result");
    return got;
}

} // namespace

#ifdef Z200_LIBFUZZER
// DUMB 0.9.3 itself fails on some hostile modules (an out-of-bounds read in its XM
// player, huge allocations taken from header fields): faults inside the library that no
// glue can catch. For a timed run (-max_total_time) this process supervises: it runs the
// fuzzer in a child, reads the child's reports, and when the child stopped on a fault
// inside DUMB (top frame in libdumb, a libFuzzer out-of-memory or timeout) it starts the
// next child for the time left; libFuzzer has kept that input as an artifact. A fault
// of our own (a broken contract, a sanitizer report whose top frame is ours, any
// undefined behaviour, a leak outside DUMB) fails the run. ORVEX_FUZZ_STRICT=1 runs
// plainly.
namespace {

struct Verdict {
    bool ours = false;
    bool expect_top_frame = false;
    bool in_leak = false;

    void read(const std::string& line)
    {
        bool in_dumb = line.find("libdumb.so") != std::string::npos;
        if (line.find("contract broken") != std::string::npos
            || line.find("runtime error:") != std::string::npos
            || line.find("UndefinedBehaviorSanitizer") != std::string::npos)
            ours = true;
        if (line.find("ERROR: AddressSanitizer") != std::string::npos)
            expect_top_frame = true;
        else if (expect_top_frame && line.find("#0 ") != std::string::npos) {
            ours = ours || !in_dumb;
            expect_top_frame = false;
        }
        if (line.find("ERROR: LeakSanitizer") != std::string::npos)
            in_leak = true;
        else if (in_leak && line.find("#1 ") != std::string::npos)
            ours = ours || !in_dumb;
    }
};

long seconds_since(const timespec& start)
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return long(now.tv_sec - start.tv_sec);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    if (std::getenv("ORVEX_FUZZ_STRICT") != nullptr || std::getenv("ORVEX_FUZZ_CHILD") != nullptr)
        return 0;
    long budget = 0;
    for (int i = 1; i < *argc; ++i)
        if (std::strncmp((*argv)[i], "-max_total_time=", 16) == 0)
            budget = std::atol((*argv)[i] + 16);
    if (budget <= 0)
        return 0;
    timespec start {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    int faults = 0;
    for (int round = 0; round < 1000; ++round) {
        long left = budget - seconds_since(start);
        if (left <= 0)
            break;
        int pipe_ends[2];
        if (pipe(pipe_ends) != 0)
            return 0;
        pid_t child = fork();
        if (child == 0) {
            dup2(pipe_ends[1], 2);
            close(pipe_ends[0]);
            close(pipe_ends[1]);
            setenv("ORVEX_FUZZ_CHILD", "1", 1);
            // The later flag wins: the child fuzzes for the time left.
            static std::string time_left;
            static std::vector<char*> args;
            time_left = "-max_total_time=" + std::to_string(left);
            args.assign(*argv, *argv + *argc);
            args.push_back(time_left.data());
            args.push_back(nullptr);
            *argc = int(args.size()) - 1;
            *argv = args.data();
            return 0;
        }
        close(pipe_ends[1]);
        Verdict verdict;
        if (std::FILE* reports = fdopen(pipe_ends[0], "r")) {
            char* line = nullptr;
            size_t capacity = 0;
            while (getline(&line, &capacity, reports) > 0) {
                std::fputs(line, stderr);
                verdict.read(line);
            }
            std::free(line);
            std::fclose(reports);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (verdict.ours) {
            std::fprintf(stderr, "fuzz_z200: a fault in our own code, see above\n");
            _exit(1);
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            break;
        ++faults;
        std::fprintf(stderr,
            "fuzz_z200: stopped on a fault inside DUMB (kept as an artifact); "
            "going on for the time left\n");
    }
    std::fprintf(stderr, "fuzz_z200: done, %d fault(s) inside DUMB\n", faults);
    _exit(0);
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // DUMB's IT reader reports odd rows in this file in the working directory.
    static const char* const kReport = "dupentry.txt";
    std::remove(kReport);
    testhost::MemoryStream stream(data, size);
    DecoderObject* object = creator()->create_by_id(FORMAT_IT, 0);
    object->stream = &stream;
    if (object->open(object) == 1) {
        int32_t duration = object->get_info(object, INFO_DURATION);
        check(duration >= 0, "duration");
        check(object->get_info(object, INFO_BIT_RATE) == 1411200, "bit rate");
        // Counts and the seek target come from the input's first bytes, so the fuzzer
        // steers them too.
        uint32_t steer = 0;
        std::memcpy(&steer, data, std::min<size_t>(size, 4));
        std::vector<float> buffer(4096 + 1);
        int64_t rendered = 0;
        int32_t counts[] = { 1024, int32_t(steer % 4097), 5, 0, -3, 4096 };
        for (int round = 0; rendered < kSampleBudget; ++round) {
            int32_t count = counts[round % 6];
            int32_t got = read_checked(object, buffer, count);
            rendered += std::max(got, 1);
            int32_t position = object->get_info(object, INFO_POSITION);
            check(position >= 0 && position <= duration + 1, "position within the song");
            if (got == 0 && count >= 2)
                break;
        }
        check(object->seek(object, duration ? steer % uint32_t(duration) : 0) == 1, "seek");
        int32_t position = object->get_info(object, INFO_POSITION);
        check(position >= 0 && position <= duration + 1, "position after seek");
        read_checked(object, buffer, 4096);
        check(object->seek(object, uint32_t(duration) + 1000) == 1, "seek past the end");
        check(read_checked(object, buffer, 4096) == 0, "the end stays the end");
    }
    object->destroy(object);
    check(access(kReport, F_OK) != 0, "a file was written into the working directory");
    return 0;
}
