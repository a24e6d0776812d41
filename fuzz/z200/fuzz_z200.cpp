// The module decoder driven through its binary interface with the input as its stream:
// open, reads of varying counts, seeks, get_info. Checks the contract on the way:
// counts returned, sample range, position within the duration, the end staying the end.
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef Z200_LIBFUZZER
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

#include "dumb_leaks.h"
#include "plugin_host.h"
#include "zskeleton.h"

namespace {

// At most this many samples are rendered per input, so that long songs stay cheap.
constexpr int64_t kSampleBudget = 44100 * 2 * 2;

// Leaves the mark the waiting process looks for (fork mode only).
void mark_own_fault(const char* what)
{
    std::fprintf(stderr, "fuzz_z200: %s\n", what);
    if (const char* mark = std::getenv("ORVEX_FUZZ_MARK"))
        if (std::FILE* file = std::fopen(mark, "w"))
            std::fclose(file);
}

void check(bool condition, const char* what)
{
    if (!condition) {
        mark_own_fault(what);
        std::abort();
    }
}

// Loaded once; the creator is released before the library is closed.
struct Library {
    testhost::LoadedPlugin plugin{"z200"};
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

}  // namespace

#ifdef Z200_LIBFUZZER
// DUMB 0.9.3 itself fails on some hostile modules (an out-of-bounds read in its XM
// player, huge allocations taken from header fields, songs it renders for a long
// time): faults inside the library that no glue can catch. Unless ORVEX_FUZZ_STRICT is
// set, the fuzzer runs its inputs in child processes (libFuzzer's fork mode) and goes on
// past such faults, keeping each input as an artifact. A fault of our own (a broken
// contract, a sanitizer report whose top frame is not in DUMB) leaves a mark, and the
// run then fails.
namespace {

bool fault_in_dumb = false;

void on_sanitizer_report(const char* report)
{
    const char* top = std::strstr(report, "#0 ");
    const char* end = top ? std::strchr(top, '\n') : nullptr;
    fault_in_dumb = top && std::string(top, end ? end : top + std::strlen(top)).find("libdumb.so") !=
                               std::string::npos;
}

void on_sanitizer_death()
{
    if (!fault_in_dumb)
        mark_own_fault("sanitizer report outside DUMB");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    if (std::getenv("ORVEX_FUZZ_STRICT") != nullptr)
        return 0;
    if (std::getenv("ORVEX_FUZZ_MARK") != nullptr) {
        // A child of the fork mode: it fuzzes and reports.
        __asan_set_error_report_callback(on_sanitizer_report);
        __sanitizer_set_death_callback(on_sanitizer_death);
        return 0;
    }
    static std::string mark = "/tmp/fuzz_z200_fault." + std::to_string(getpid());
    std::remove(mark.c_str());
    setenv("ORVEX_FUZZ_MARK", mark.c_str(), 1);
    pid_t driver = fork();
    if (driver > 0) {
        // This process only waits: the run fails for our own faults alone.
        int status = 0;
        waitpid(driver, &status, 0);
        std::FILE* found = std::fopen(mark.c_str(), "r");
        if (found != nullptr) {
            std::fclose(found);
            std::fprintf(stderr, "fuzz_z200: a fault in the plug-in's own code, see above\n");
            _exit(1);
        }
        std::printf("fuzz_z200: done; faults inside DUMB (if any) are kept as artifacts\n");
        std::fflush(stdout);
        _exit(0);
    }
    static std::vector<char*> args;
    static char fork_flag[] = "-fork=1", crashes[] = "-ignore_crashes=1", ooms[] = "-ignore_ooms=1",
                timeouts[] = "-ignore_timeouts=1";
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + 1, {fork_flag, crashes, ooms, timeouts});
    args.push_back(nullptr);
    *argc = int(args.size()) - 1;
    *argv = args.data();
    return 0;
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    testhost::MemoryStream stream(std::vector<uint8_t>(data, data + size));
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
        int32_t counts[] = {1024, int32_t(steer % 4097), 5, 0, -3, 4096};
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
    return 0;
}
