// A C++ host that takes nothing from the plug-ins but zplugin.h: it calls each creator
// through the classes declared there, as a host built with the same compiler family
// does, and again through the same classes compiled with MSVC's C++ ABI
// (msvc_calls.cpp), so the declared conventions and slots must match the plug-ins' own
// for both. Windows only (the C host covers the table walk everywhere).
//
//   class_host PLUGIN.dll...
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <windows.h>

#include "zplugin.h"

extern "C" {
// Repeated by hand from msvc_calls.cpp. C linkage carries no parameter types, so a signature
// changed on one side alone would still link and then pass wrong arguments.
int32_t msvc_decoder_supports(zdecreator* creator, int32_t id);
DecoderObject* msvc_decoder_create_by_id(zdecreator* creator, int32_t id, int32_t extra);
DecoderObject* msvc_decoder_create_by_extension(zdecreator* creator, const char* extension);
DecoderObject* msvc_decoder_create_by_signature(zdecreator* creator, const char* first_bytes);
void msvc_decoder_release(zdecreator* creator);
int32_t msvc_effect_supports(zeffectcreator* creator, int32_t id);
EffectObject* msvc_effect_create_by_id(zeffectcreator* creator, int32_t id);
void msvc_effect_release(zeffectcreator* creator);
}

namespace {

// Shared by every check: a failed one is counted and the run goes on, so one run can report
// several failures before main turns the count into the exit status.
int failures = 0;

void check(bool held, const char* what, const char* plugin)
{
    if (!held) {
        std::fprintf(stderr, "%s: failed: %s\n", plugin, what);
        ++failures;
    }
}

void drive_decoder(zdecreator* creator, const char* plugin)
{
    // Zero means none found, so the loop stops at the lowest supported id: a decoder that supports
    // 2 and 7 is driven as 2. Ids above 17 are not tried.
    int32_t own = 0;
    for (int32_t id = 1; id <= 17 && own == 0; ++id)
        if (creator->supports(id) == 1)
            own = id;
    check(own != 0, "supports one format", plugin);
    check(creator->supports(0) == 0 && creator->supports(-1) == 0, "refuses 0 and -1", plugin);
    DecoderObject* by_id = creator->create_by_id(own, 7);
    check(by_id != nullptr && by_id->format_id == own, "create_by_id", plugin);
    if (by_id)
        by_id->destroy(by_id);
    check(creator->create_by_id(own + 100, 0) == nullptr, "create_by_id refuses", plugin);
    check(creator->create_by_extension("mp3") == nullptr, "create_by_extension refuses", plugin);
    check(
        creator->create_by_signature("ID3\x03") == nullptr, "create_by_signature refuses", plugin);
    // Any id other than FORMAT_WAV and FORMAT_AU falls through to FORM; a decoder with another
    // signature needs its own branch here.
    const char* signature = own == FORMAT_WAV ? "RIFF" : own == FORMAT_AU ? ".snd" : "FORM";
    DecoderObject* by_signature = creator->create_by_signature(signature);
    check(by_signature != nullptr, "create_by_signature", plugin);
    if (by_signature)
        by_signature->destroy(by_signature);
}

// Objects made through the MSVC-compiled calls: made exactly when the GCC-compiled
// classes make one, and of the same format.
void compare_msvc_decoder(zdecreator* creator, const char* plugin)
{
    const char* const texts[] = { "wav", "au", "snd", "aif", "aiff", "mp3", "" };
    const char* const signatures[] = { "RIFF", ".snd", "FORM", "ID3\x03" };
    // Takes over both objects and destroys them through their own pointers, even after a mismatch.
    // Two nulls agree and one null fails at the first comparison, so format_id is read only when
    // both exist.
    auto same = [&](DecoderObject* ours, DecoderObject* theirs, const char* what) {
        check((ours == nullptr) == (theirs == nullptr)
                && (!ours || ours->format_id == theirs->format_id),
            what, plugin);
        for (DecoderObject* object : { ours, theirs })
            if (object)
                object->destroy(object);
    };
    // Starts below zero and runs beyond the 17 that drive_decoder searches, so refusals are
    // compared as well as creations.
    for (int32_t id = -1; id <= 23; ++id) {
        check(msvc_decoder_supports(creator, id) == creator->supports(id), "MSVC supports", plugin);
        same(msvc_decoder_create_by_id(creator, id, 3), creator->create_by_id(id, 3),
            "MSVC create_by_id");
    }
    for (const char* text : texts)
        same(msvc_decoder_create_by_extension(creator, text), creator->create_by_extension(text),
            "MSVC create_by_extension");
    for (const char* bytes : signatures)
        same(msvc_decoder_create_by_signature(creator, bytes), creator->create_by_signature(bytes),
            "MSVC create_by_signature");
}

void compare_msvc_effect(zeffectcreator* creator, const char* plugin)
{
    for (int32_t id = -1; id <= 23; ++id) {
        check(msvc_effect_supports(creator, id) == creator->supports(id), "MSVC supports", plugin);
        EffectObject* object = msvc_effect_create_by_id(creator, id);
        // Only an answer of exactly 1 counts as supported, and an object made for a refused id
        // fails just as a null for a supported one does.
        check((object != nullptr) == (creator->supports(id) == 1), "MSVC create_by_id", plugin);
        if (object)
            object->destroy(object);
    }
}

void drive_effect(zeffectcreator* creator, const char* plugin)
{
    // Without this count a plug-in that refuses every id would pass, because a null object agrees
    // with an unsupported id.
    int made = 0;
    for (int32_t id = 0; id <= 23; ++id) {
        EffectObject* object = creator->create_by_id(id);
        check((object != nullptr) == (creator->supports(id) == 1), "create_by_id as supports",
            plugin);
        if (!object)
            continue;
        ++made;
        // Set afresh for each effect, as process writes into these arrays. The values tell the
        // channels apart: a swap brings 1.0 from right[3] to left[3] and 0.5 from left[0] to
        // right[0], while an inversion turns left[0] into -0.5 and right[3] into -1.0.
        float left[4] = { 0.5f, -0.5f, 0.25f, 0.0f }, right[4] = { 0.0f, 0.5f, -0.25f, 1.0f };
        StereoBlock block { left, right, 4 };
        object->process(object, &block);
        if (id == EFFECT_SWAP_CHANNELS)
            check(left[3] == 1.0f && right[0] == 0.5f, "channels swapped", plugin);
        if (id == EFFECT_PHASE_INVERT)
            check(left[0] == -0.5f && right[3] == -1.0f, "phase inverted", plugin);
        object->destroy(object);
    }
    check(made > 0, "makes an effect", plugin);
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* plugin = argv[i];
        HMODULE library = LoadLibraryA(plugin);
        check(library != nullptr, "LoadLibraryA", plugin);
        if (!library)
            continue;
        // The step through void (*)() keeps GCC from warning about a cast between unlike function
        // types; a missing export stays null and is caught below.
        auto instance = reinterpret_cast<zinstance_fn>(
            reinterpret_cast<void (*)()>(GetProcAddress(library, "zinstance")));
        check(instance != nullptr, "zinstance exported", plugin);
        if (instance) {
            PluginEntry* entry = instance(-5);
            check(entry->host_value == -5, "host_value kept", plugin);
            // zinstance again makes a second creator: one is released each way.
            if (entry->kind == PLUGIN_KIND_DECODER) {
                auto* creator = static_cast<zdecreator*>(entry->creator);
                drive_decoder(creator, plugin);
                compare_msvc_decoder(creator, plugin);
                // The creator must not be used after this call, so driving and comparing come
                // first.
                creator->release();
                msvc_decoder_release(static_cast<zdecreator*>(instance(-5)->creator));
            } else {
                // Any kind other than PLUGIN_KIND_DECODER is taken to carry an effect creator.
                auto* creator = static_cast<zeffectcreator*>(entry->creator);
                drive_effect(creator, plugin);
                compare_msvc_effect(creator, plugin);
                creator->release();
                msvc_effect_release(static_cast<zeffectcreator*>(instance(-5)->creator));
            }
        }
        // Comes after both releases, since the code they run lives in the library.
        FreeLibrary(library);
    }
    std::printf(
        "class_host: %d plug-in(s), %s\n", argc - 1, failures ? "FAILED" : "every check held");
    return failures ? 1 : 0;
}
