/*
 * Looks up the image library's functions by name at run time and keeps them in global pointers,
 * which are null until FreeImage_TypeInit has run. Loading and file type detection go through
 * local wrappers that turn a Windows path into a disk path first. The first group of functions is
 * required and a gap in it makes the whole binding fail; the later ones are optional and leave a
 * null pointer for callers to test.
 */
#include "freeimage.h"

HMODULE HFreeImage = nullptr;

PFIBITMAP (*FreeImage_Threshold)(PFIBITMAP, BYTE) = nullptr;
void (*FreeImage_Unload)(PFIBITMAP) = nullptr;
UINT (*FreeImage_GetWidth)(PFIBITMAP) = nullptr;
UINT (*FreeImage_GetHeight)(PFIBITMAP) = nullptr;
const char* (*FreeImage_GetVersion)() = nullptr;
void (*FreeImage_Initialise)(BOOL) = nullptr;
void (*FreeImage_DeInitialise)() = nullptr;
PFIBITMAP (*FreeImage_Copy)(PFIBITMAP, int, int, int, int) = nullptr;
PFIBITMAP (*FreeImage_Rescale)(PFIBITMAP, int, int, FREE_IMAGE_FILTER) = nullptr;
BOOL (*FreeImage_Invert)(PFIBITMAP) = nullptr;
BITMAPINFOHEADER* (*FreeImage_GetInfoHeader)(PFIBITMAP) = nullptr;
BYTE* (*FreeImage_GetBits)(PFIBITMAP) = nullptr;
BITMAPINFO* (*FreeImage_GetInfo)(PFIBITMAP) = nullptr;
PFIBITMAP (*FreeImage_Load)(FREE_IMAGE_FORMAT, const char*, int) = nullptr;
FREE_IMAGE_FORMAT (*FreeImage_GetFIFFromFilename)(const char*) = nullptr;
FREE_IMAGE_FORMAT (*FreeImage_GetFileType)(const char*, int) = nullptr;
FIMEMORY* (*FreeImage_OpenMemory)(BYTE*, DWORD) = nullptr;
void (*FreeImage_CloseMemory)(FIMEMORY*) = nullptr;
PFIBITMAP (*FreeImage_LoadFromMemory)(FREE_IMAGE_FORMAT, FIMEMORY*, int) = nullptr;
FREE_IMAGE_FORMAT (*FreeImage_GetFileTypeFromMemory)(FIMEMORY*, int) = nullptr;
UINT (*FreeImage_GetBPP)(PFIBITMAP) = nullptr;
PFIBITMAP (*FreeImage_ConvertTo32Bits)(PFIBITMAP) = nullptr;

namespace {

// The library's own entry points, kept apart from the public pointers so that callers reach them
// only through the mapping wrappers below.
PFIBITMAP (*LibraryLoad)(FREE_IMAGE_FORMAT, const char*, int) = nullptr;
FREE_IMAGE_FORMAT (*LibraryFileType)(const char*, int) = nullptr;

// The jukebox's paths are Windows paths; the library opens files by their disk names.
PFIBITMAP LoadMapped(FREE_IMAGE_FORMAT fif, const char* filename, int flags)
{
    if (filename == nullptr)
        return nullptr;
    // The string must outlive the library call, which gets a pointer into it.
    std::string path = orvex_local_path(filename);
    if (path.empty())
        return nullptr;
    return LibraryLoad(fif, path.c_str(), flags);
}

FREE_IMAGE_FORMAT FileTypeMapped(const char* filename, int size)
{
    if (filename == nullptr)
        return FIF_UNKNOWN;
    std::string path = orvex_local_path(filename);
    return path.empty() ? FIF_UNKNOWN : LibraryFileType(path.c_str(), size);
}

// Writes the pointer even when the name is not found, so a failed lookup leaves null and not an
// older value.
template <class Fn> bool Bind(Fn& entry, const char* decorated_name)
{
    entry = reinterpret_cast<Fn>(GetProcAddress(HFreeImage, decorated_name));
    return entry != nullptr;
}

} // namespace

bool FreeImage_TypeInit()
{
    HFreeImage = LoadLibraryA(FIDLL);
    if (HFreeImage == nullptr)
        return false;
    // The names are the decorated stdcall exports: the number after @ is the size of the arguments
    // in bytes, so the five arguments of Copy give @20. The chain stops at the first missing name,
    // and the pointers after it are not looked up.
    bool found = Bind(FreeImage_Threshold, "_FreeImage_Threshold@8")
        && Bind(FreeImage_Unload, "_FreeImage_Unload@4")
        && Bind(FreeImage_GetWidth, "_FreeImage_GetWidth@4")
        && Bind(FreeImage_GetHeight, "_FreeImage_GetHeight@4")
        && Bind(FreeImage_GetVersion, "_FreeImage_GetVersion@0")
        && Bind(FreeImage_Initialise, "_FreeImage_Initialise@4")
        && Bind(FreeImage_DeInitialise, "_FreeImage_DeInitialise@0")
        && Bind(FreeImage_Copy, "_FreeImage_Copy@20")
        && Bind(FreeImage_Rescale, "_FreeImage_Rescale@16")
        && Bind(FreeImage_Invert, "_FreeImage_Invert@4")
        && Bind(FreeImage_GetInfoHeader, "_FreeImage_GetInfoHeader@4")
        && Bind(FreeImage_GetBits, "_FreeImage_GetBits@4")
        && Bind(FreeImage_GetInfo, "_FreeImage_GetInfo@4")
        && Bind(LibraryLoad, "_FreeImage_Load@12")
        && Bind(FreeImage_GetFIFFromFilename, "_FreeImage_GetFIFFromFilename@4");
    if (!found) {
        // The library stays loaded; only the handle is forgotten.
        HFreeImage = nullptr;
        return false;
    }
    // Set only once LibraryLoad is known to be bound, since the wrapper calls it without a test.
    FreeImage_Load = LoadMapped;
    FreeImage_GetFileType
        = Bind(LibraryFileType, "_FreeImage_GetFileType@8") ? FileTypeMapped : nullptr;
    // Pictures from memory are bound all together or not at all.
    if (!(Bind(FreeImage_OpenMemory, "_FreeImage_OpenMemory@8")
            && Bind(FreeImage_CloseMemory, "_FreeImage_CloseMemory@4")
            && Bind(FreeImage_LoadFromMemory, "_FreeImage_LoadFromMemory@12")
            && Bind(FreeImage_GetFileTypeFromMemory, "_FreeImage_GetFileTypeFromMemory@8")))
        FreeImage_OpenMemory = nullptr;
    // ConvertTo32Bits is the pointer to test for this pair, as OpenMemory is for the memory group:
    // it is cleared when either lookup fails, while GetBPP may stay set alone.
    if (!(Bind(FreeImage_GetBPP, "_FreeImage_GetBPP@4")
            && Bind(FreeImage_ConvertTo32Bits, "_FreeImage_ConvertTo32Bits@4")))
        FreeImage_ConvertTo32Bits = nullptr;
    // Comes last because it is itself one of the pointers bound above.
    FreeImage_Initialise(FALSE);
    return true;
}
