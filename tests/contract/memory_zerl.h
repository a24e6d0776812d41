/* The host side of streams for hosts written in C: zerl_address_get answers the three
 * stream callbacks, which read a MemoryStream. Linked into the Linux C host; built as the
 * stub zerl.dll that Windows decoders import it from. */
#pragma once

#include "zplugin.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef _WIN32
#ifdef MEMORY_ZERL_BUILD
#define MEMORY_ZERL_API __declspec(dllexport)
#else
#define MEMORY_ZERL_API __declspec(dllimport)
#endif
#else
#define MEMORY_ZERL_API __attribute__((visibility("default")))
#endif

/* What a decoder's stream handle points to. */
typedef struct MemoryStream {
    const unsigned char* bytes;
    int32_t size;
    int32_t position;
} MemoryStream;

MEMORY_ZERL_API void* zerl_address_get(const char* name);

/* The names zerl_address_get was asked for since the last call, comma-separated. */
MEMORY_ZERL_API const char* memory_zerl_asked(void);

#ifdef __cplusplus
}
#endif
