// zm4a: AAC and ALAC in MP4/M4A files. This library is the plug-in the host loads at
// start: it knows the format's extensions and signature and makes the objects, and links
// nothing of FFmpeg. FFmpeg, with the many libraries it brings, is in the plug-in's FFmpeg
// part (zm4a/zm4a-ffmpeg.so beside it), loaded when the first object opens a stream: a
// jukebox that never plays an M4A file never maps it.
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "operations.h"
#include "zdecoder.h"

namespace {

// The FFmpeg part: its path, found once at zinstance, and its operations once loaded.
struct Part {
    std::string path; // empty: not there
    std::once_flag loading;
    std::atomic<const zm4a::Operations*> operations { nullptr };
    std::atomic<bool> failed { false };
};
Part part;

// zm4a/zm4a-ffmpeg.so in this library's own folder, or "" with a line when it is not a
// file there.
std::string find_part()
{
    Dl_info self {};
    if (dladdr(reinterpret_cast<void*>(&find_part), &self) == 0 || self.dli_fname == nullptr)
        return "";
    std::string folder = self.dli_fname;
    const size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : folder.substr(0, slash);
    // Resolved now: the path the host gave may be relative to a folder it leaves later.
    if (char* real = realpath(folder.c_str(), nullptr)) {
        folder = real;
        free(real);
    }
    std::string path = folder + "/" + zm4a::part_path;
    struct stat status { };
    // dlopen would wait for ever on a FIFO.
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        std::fprintf(stderr, "zm4a: no %s: M4A files are not played\n", path.c_str());
        return "";
    }
    return path;
}

// The FFmpeg part's operations, loaded at the first call; null when it cannot be loaded
// (said once).
const zm4a::Operations* operations()
{
    std::call_once(part.loading, [] {
        void* library = dlopen(part.path.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto entry = library == nullptr
            ? nullptr
            : reinterpret_cast<zm4a::EntryFn>(dlsym(library, zm4a::entry_name));
        const zm4a::Operations* answered = entry != nullptr ? entry(&zplugin::host) : nullptr;
        if (answered == nullptr) {
            std::fprintf(stderr, "zm4a: cannot load %s: %s; M4A files are not played\n",
                part.path.c_str(), library == nullptr ? dlerror() : "no entry");
            part.failed = true;
        }
        part.operations = answered;
    });
    return part.operations;
}

// The state of every object not opened yet: the format's head, all zero. From its open on
// an object's state is the FFmpeg part's (null when that could not be had).
PcmFormat unopened {};

bool opened(const DecoderObject* object)
{
    return object->state != &unopened && object->state != nullptr;
}

int32_t ZPLUGIN_CALL open_object(DecoderObject* object)
{
    const zm4a::Operations* ops = object->state == &unopened ? operations() : nullptr;
    if (ops == nullptr)
        return 0;
    object->state = nullptr;
    return ops->open(object);
}

int32_t ZPLUGIN_CALL seek_object(DecoderObject* object, uint32_t ms)
{
    return opened(object) ? part.operations.load()->seek(object, ms) : 1;
}

int32_t ZPLUGIN_CALL read_object(DecoderObject* object, float* out, int32_t count)
{
    return opened(object) ? part.operations.load()->read(object, out, count) : 0;
}

int32_t ZPLUGIN_CALL object_info(DecoderObject* object, int32_t key)
{
    return opened(object) ? part.operations.load()->get_info(object, key) : 0;
}

void ZPLUGIN_CALL destroy_object(DecoderObject* object)
{
    if (opened(object))
        part.operations.load()->release(object);
    delete object;
}

struct M4aFormat {
    static constexpr int32_t ids[] = { FORMAT_M4A };
    static constexpr const char* extensions[] = { "m4a", "m4b", "mp4" };
    // Unused: an MP4 file starts with the size of its ftyp box, see below.
    static constexpr char signature[4] = { 0, 0, 0, 0 };
    // No objects once the FFmpeg part is known to be missing.
    static DecoderObject* create()
    {
        if (part.path.empty() || part.failed)
            return nullptr;
        DecoderObject* object = zplugin::new_decoder_record({ zdecoder::author, open_object,
            seek_object, read_object, destroy_object, object_info, FORMAT_M4A, 0 });
        object->state = &unopened;
        return object;
    }
};

class zm4adecreator final : public zplugin::DecoderCreator<M4aFormat> {
public:
    ZPLUGIN_CALL ~zm4adecreator() override = default;

    static void prepare()
    {
        static bool found = false;
        if (!std::exchange(found, true))
            part.path = find_part();
    }

    // The first four bytes of an MP4 file are the size of its ftyp box: a type, a
    // version and at least one brand, whole 32-bit words, far below 256 bytes. open
    // leaves the rest to FFmpeg's MP4 demuxer.
    DecoderObject* ZPLUGIN_CALL create_by_signature(const char* first_bytes) override
    {
        if (first_bytes == nullptr)
            return nullptr;
        const auto* b = reinterpret_cast<const uint8_t*>(first_bytes);
        if (b[0] != 0 || b[1] != 0 || b[2] != 0 || b[3] < 16 || b[3] % 4 != 0)
            return nullptr;
        return M4aFormat::create();
    }
};

} // namespace

ZPLUGIN_DECODER_ENTRY(zm4adecreator)
