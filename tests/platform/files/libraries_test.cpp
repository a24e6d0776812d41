#include <gtest/gtest.h>

#include <string>

#include "win32_files.h"

// FreeImage and the libraries it links allocate in their constructors when loaded here,
// and are unloaded again by FreeLibrary: LeakSanitizer would count that memory as lost.
// The suppression needs the whole stack of an allocation, past the unloaded library.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:_dl_init\n";
}
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

namespace {

// The exports the cover binding looks up, in the decorated form it asks for.
constexpr const char* freeimage_exports[] = {
    "_FreeImage_Threshold@8",
    "_FreeImage_Unload@4",
    "_FreeImage_GetWidth@4",
    "_FreeImage_GetHeight@4",
    "_FreeImage_GetVersion@0",
    "_FreeImage_Initialise@4",
    "_FreeImage_DeInitialise@0",
    "_FreeImage_Copy@20",
    "_FreeImage_Rescale@16",
    "_FreeImage_Invert@4",
    "_FreeImage_GetInfoHeader@4",
    "_FreeImage_GetBits@4",
    "_FreeImage_GetInfo@4",
    "_FreeImage_Load@12",
    "_FreeImage_GetFIFFromFilename@4",
};

TEST(Libraries, FreeImageIsFoundByItsWindowsName)
{
    HMODULE library = LoadLibraryA("FreeImage.dll");
    ASSERT_NE(library, nullptr);
    for (const char* name : freeimage_exports)
        EXPECT_NE(GetProcAddress(library, name), nullptr) << name;

    auto get_version
        = reinterpret_cast<const char* (*)()>(GetProcAddress(library, "_FreeImage_GetVersion@0"));
    ASSERT_NE(get_version, nullptr);
    EXPECT_EQ(std::string(get_version()).substr(0, 2), "3.");
    EXPECT_EQ(
        GetProcAddress(library, "FreeImage_GetVersion"), reinterpret_cast<FARPROC>(get_version));
    EXPECT_EQ(FreeLibrary(library), TRUE);
}

TEST(Libraries, NamesAreMatchedAsWindowsDoes)
{
    for (const char* name : { "freeimage.DLL", "FreeImage" }) {
        HMODULE library = LoadLibraryA(name);
        EXPECT_NE(library, nullptr) << name;
        EXPECT_EQ(FreeLibrary(library), TRUE) << name;
    }
    for (const char* name : { "NoSuchLibrary.dll", "C:\\nowhere\\FreeImage.dll", "" })
        EXPECT_EQ(LoadLibraryA(name), nullptr) << name;
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
}

TEST(Libraries, MissingNamesAndStaleHandlesGiveNull)
{
    HMODULE library = LoadLibraryA("FreeImage.dll");
    ASSERT_NE(library, nullptr);
    for (const char* name : { "_FreeImage_NoSuchThing@4", "_FreeImage_GetVersion@",
             "_FreeImage_GetVersion@x", "_@0", "" })
        EXPECT_EQ(GetProcAddress(library, name), nullptr) << name;
    EXPECT_EQ(GetProcAddress(library, reinterpret_cast<LPCSTR>(uintptr_t { 1 })), nullptr);
    EXPECT_EQ(GetProcAddress(library, nullptr), nullptr);
    EXPECT_EQ(FreeLibrary(library), TRUE);
    EXPECT_EQ(GetProcAddress(library, "_FreeImage_GetVersion@0"), nullptr);
    EXPECT_EQ(FreeLibrary(library), FALSE);
    EXPECT_EQ(FreeLibrary(nullptr), FALSE);
}

TEST(Libraries, NullModuleSearchesTheProgram)
{
    EXPECT_NE(GetProcAddress(nullptr, "malloc"), nullptr);
}

} // namespace
