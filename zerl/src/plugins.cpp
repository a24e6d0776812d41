/*
 * Turns the shared libraries of a folder into lists of decoder and effect creators, and the
 * folder's settings into effects that use them. load first makes the host's own symbols visible,
 * then hands the files in name order to load_library, and reads the settings last because they are
 * resolved against the effect creators found. A library is listed only once its entry has passed
 * the checks; one that fails is reported on stderr and the rest still load. unload clears the
 * lists, then releases each creator before closing the library its code lives in.
 */
#include "plugins.h"

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "stream.h"
#include "zerl.h"

namespace zerl {
namespace {

    bool ends_with(const std::string& text, const std::string& tail)
    {
        // The size test comes first because the subtraction would wrap for a text shorter than the
        // tail.
        return text.size() >= tail.size()
            && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    }

    // Decoders bind zerl_address_get from the global scope. When this library itself was
    // loaded privately (dlopen with RTLD_LOCAL), promote it so that they find it.
    void make_host_symbols_global()
    {
        void* bound = dlsym(RTLD_DEFAULT, "zerl_address_get");
        if (bound != nullptr && bound != reinterpret_cast<void*>(&zerl_address_get))
            std::fprintf(stderr,
                "zerl: the program's own zerl_address_get hides the library's; "
                "decoders will not read through zerl\n");
        Dl_info info {};
        if (dladdr(reinterpret_cast<void*>(&zerl_address_get), &info) != 0
            && info.dli_fname != nullptr) {
            // RTLD_NOLOAD finds the copy already in memory instead of loading one, and RTLD_GLOBAL
            // widens its scope. The dlclose gives back only the reference taken here; the wider
            // scope stays.
            void* self = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL);
            if (self != nullptr)
                dlclose(self);
        }
    }

    // Calls zinstance on a thread of its own and waits for it at most `zinstance_deadline`:
    // false when it has not returned by then (its thread is let go, still inside the
    // plug-in). Otherwise `entry` is its answer, null also when it threw.
    bool call_zinstance(zinstance_fn instance, PluginEntry*& entry)
    {
        struct Call {
            std::mutex lock;
            std::condition_variable done_cv;
            bool done = false;
            PluginEntry* entry = nullptr;
        };
        // Shared with the thread, because after a timeout this function returns while the thread
        // may still write its answer here.
        auto call = std::make_shared<Call>();
        std::thread thread([call, instance] {
            PluginEntry* answer = nullptr;
            // An exception that left the thread's function would end the whole process.
            try {
                answer = instance(host_value);
            } catch (...) {
                answer = nullptr;
            }
            std::lock_guard guard(call->lock);
            call->entry = answer;
            call->done = true;
            call->done_cv.notify_all();
        });
        std::unique_lock held(call->lock);
        // The flag covers both a wake without cause and an answer that came before the wait began.
        if (!call->done_cv.wait_for(held, zinstance_deadline, [&] { return call->done; })) {
            held.unlock();
            thread.detach();
            return false;
        }
        entry = call->entry;
        held.unlock();
        thread.join();
        return true;
    }

} // namespace

void PluginSet::load(const std::string& folder)
{
    // Before the first plug-in, since load_library's RTLD_NOW resolves functions during the dlopen
    // itself.
    make_host_symbols_global();
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* item = readdir(dir)) {
            std::string name = item->d_name;
            if (ends_with(name, ".so"))
                names.push_back(name);
        }
        closedir(dir);
    } else {
        std::fprintf(stderr, "zerl: no plug-in folder %s\n", folder.c_str());
    }
    // readdir promises no order; sorting fixes the order of decoders_. It compares bytes, so B.so
    // comes before a.so.
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
        load_library(folder + "/" + name);
    for (auto& setting : read_effect_settings(folder + "/zerl.conf", effect_creators_))
        effects_.push_back(std::move(setting));
}

void PluginSet::load_library(const std::string& path)
{
    // dlopen would wait for ever on a FIFO named like a plug-in.
    std::string why;
    const int fd = open_regular_file(path, why);
    if (fd < 0) {
        std::fprintf(stderr, "zerl: skipping %s: %s\n", path.c_str(), why.c_str());
        return;
    }
    ::close(fd);
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "zerl: skipping %s: %s\n", path.c_str(), dlerror());
        return;
    }
    auto instance = reinterpret_cast<zinstance_fn>(dlsym(handle, "zinstance"));
    PluginEntry* entry = nullptr;
    const char* problem = nullptr;
    if (instance == nullptr) {
        problem = "no zinstance";
    } else if (!call_zinstance(instance, entry)) {
        // Its thread runs in the library: it stays loaded.
        std::fprintf(stderr, "zerl: skipping %s: zinstance has not returned for %d s\n",
            path.c_str(), int(std::chrono::seconds(zinstance_deadline).count()));
        return;
    } else {
        if (entry == nullptr)
            problem = "zinstance gave no entry";
        else if (entry->kind != PLUGIN_KIND_DECODER && entry->kind != PLUGIN_KIND_EFFECT)
            problem = "unknown plug-in kind";
        else if (entry->creator == nullptr)
            problem = "no creator";
    }
    if (problem != nullptr) {
        std::fprintf(stderr, "zerl: skipping %s: %s\n", path.c_str(), problem);
        dlclose(handle);
        return;
    }
    // The kind is kept beside the untyped creator so that unload can cast it back to the right
    // type.
    libraries_.push_back({ handle, entry->kind, entry->creator });
    if (entry->kind == PLUGIN_KIND_DECODER)
        decoders_.push_back(static_cast<zdecreator*>(entry->creator));
    else
        effect_creators_.push_back(static_cast<zeffectcreator*>(entry->creator));
}

// The creators are released while their code is still mapped, so dlclose must come after. With the
// lists left empty a second call does nothing, and the destructor may follow an explicit unload. A
// library whose zinstance overran was not listed, so it is not closed here.
void PluginSet::unload()
{
    effects_.clear();
    decoders_.clear();
    effect_creators_.clear();
    for (auto& library : libraries_) {
        if (library.kind == PLUGIN_KIND_DECODER)
            static_cast<zdecreator*>(library.creator)->release();
        else
            static_cast<zeffectcreator*>(library.creator)->release();
        dlclose(library.handle);
    }
    libraries_.clear();
}

} // namespace zerl
