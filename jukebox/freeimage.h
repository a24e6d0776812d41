// The binding of the image library, bound at run time by name.
#pragma once

#include "win32.h"

struct FIBITMAP;
using PFIBITMAP = FIBITMAP*;
struct FIMEMORY;
using FREE_IMAGE_FORMAT = int32_t;
using FREE_IMAGE_FILTER = int32_t;

constexpr FREE_IMAGE_FORMAT FIF_UNKNOWN = -1;
constexpr FREE_IMAGE_FORMAT FIF_JPEG = 2;
constexpr FREE_IMAGE_FILTER FILTER_BOX = 0;
// Load flags: the header alone; for JPEG, a size in the upper 16 bits lets the decoder
// scale by 1/2, 1/4 or 1/8 while the width stays at least that size.
constexpr int FIF_LOAD_NOPIXELS = 0x8000;
constexpr int JpegSizeShift = 16;

// The library file, by its Windows name.
inline constexpr const char* FIDLL = "FreeImage.dll";

extern HMODULE HFreeImage;

extern PFIBITMAP (*FreeImage_Threshold)(PFIBITMAP dib, BYTE t);
extern void (*FreeImage_Unload)(PFIBITMAP dib);
extern UINT (*FreeImage_GetWidth)(PFIBITMAP dib);
extern UINT (*FreeImage_GetHeight)(PFIBITMAP dib);
extern const char* (*FreeImage_GetVersion)();
extern void (*FreeImage_Initialise)(BOOL load_local_plugins_only);
extern void (*FreeImage_DeInitialise)();
extern PFIBITMAP (*FreeImage_Copy)(PFIBITMAP dib, int left, int top, int right, int bottom);
extern PFIBITMAP (*FreeImage_Rescale)(
    PFIBITMAP dib, int width, int height, FREE_IMAGE_FILTER filter);
extern BOOL (*FreeImage_Invert)(PFIBITMAP dib);
extern BITMAPINFOHEADER* (*FreeImage_GetInfoHeader)(PFIBITMAP dib);
extern BYTE* (*FreeImage_GetBits)(PFIBITMAP dib);
extern BITMAPINFO* (*FreeImage_GetInfo)(PFIBITMAP dib);
// Takes the Windows path the jukebox builds; it reaches the library mapped to the disk.
extern PFIBITMAP (*FreeImage_Load)(FREE_IMAGE_FORMAT fif, const char* filename, int flags);
extern FREE_IMAGE_FORMAT (*FreeImage_GetFIFFromFilename)(const char* filename);

// Bound besides the 15 where the library has them, else null: the format a file's content
// shows (FIF_UNKNOWN when it shows none; takes a Windows path like FreeImage_Load), and
// pictures decoded from memory (a cover embedded in a song).
extern FREE_IMAGE_FORMAT (*FreeImage_GetFileType)(const char* filename, int size);
extern FIMEMORY* (*FreeImage_OpenMemory)(BYTE* data, DWORD size_in_bytes);
extern void (*FreeImage_CloseMemory)(FIMEMORY* stream);
extern PFIBITMAP (*FreeImage_LoadFromMemory)(FREE_IMAGE_FORMAT fif, FIMEMORY* stream, int flags);
extern FREE_IMAGE_FORMAT (*FreeImage_GetFileTypeFromMemory)(FIMEMORY* stream, int size);
// Pictures of 16 bits a channel (PNG, TIFF), which no device bitmap holds, as 32-bit ones.
extern UINT (*FreeImage_GetBPP)(PFIBITMAP dib);
extern PFIBITMAP (*FreeImage_ConvertTo32Bits)(PFIBITMAP dib);

// Loads the library and looks up its 15 operations; true when all are there. Calls
// FreeImage_Initialise(FALSE) once on success.
bool FreeImage_TypeInit();
