// Creator calls compiled with MSVC's C++ ABI (clang --target=i686-pc-windows-msvc): how a
// host built with MSVC that includes zplugin.h calls the plug-ins. Only virtual calls,
// nothing of a C++ runtime, so the object links into a mingw program.
#include "zplugin.h"

extern "C" {

int32_t msvc_decoder_supports(zdecreator* creator, int32_t id)
{
    return creator->supports(id);
}

DecoderObject* msvc_decoder_create_by_id(zdecreator* creator, int32_t id, int32_t extra)
{
    return creator->create_by_id(id, extra);
}

DecoderObject* msvc_decoder_create_by_extension(zdecreator* creator, const char* extension)
{
    return creator->create_by_extension(extension);
}

DecoderObject* msvc_decoder_create_by_signature(zdecreator* creator, const char* first_bytes)
{
    return creator->create_by_signature(first_bytes);
}

void msvc_decoder_release(zdecreator* creator)
{
    creator->release();
}

int32_t msvc_effect_supports(zeffectcreator* creator, int32_t id)
{
    return creator->supports(id);
}

EffectObject* msvc_effect_create_by_id(zeffectcreator* creator, int32_t id)
{
    return creator->create_by_id(id);
}

void msvc_effect_release(zeffectcreator* creator)
{
    creator->release();
}
}
