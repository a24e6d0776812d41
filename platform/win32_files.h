// The file-system and library-loading part of our Win32 subset: directory search,
// loading a library by name, and the mapping of Windows paths onto the Linux tree.
// Every operation may be called from any thread.
#pragma once

#include <string>

#include "win32_types.h"

constexpr DWORD FILE_ATTRIBUTE_READONLY = 1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 2;
// Never set: Linux has no system files.
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 4;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 16;
// Set on every plain file, as Windows shows files copied onto its disks.
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 32;
// Never set: a plain file always carries FILE_ATTRIBUTE_ARCHIVE instead.
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 128;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA*;

// Starts a search for the entries of one folder whose names match the last component of
// lpFileName ("*" any run, "?" one character, letter case not significant, a trailing
// ".*" also matching names without a dot). Entries come sorted by upper-case name, "."
// and ".." first (in folders other than a drive's root); names starting with "." are
// hidden. Only folders and plain files that a Windows path can name are delivered (no
// broken links, pipes or devices, no names holding "\"). Fills the first entry and
// returns the search handle, or INVALID_HANDLE_VALUE when nothing matches or the folder
// cannot be read. The whole folder is read here: later changes are not seen by it.
HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData);
// Fills the next entry; FALSE when there is none or the handle is not a live search.
BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData);
// Ends a search; FALSE when the handle is not a live search.
BOOL FindClose(HANDLE hFindFile);

// Cast to the function's own type before calling; void (*)() casts without warnings.
using FARPROC = void (*)();

// Opens a shared library by its Windows name: "FreeImage.dll" is libfreeimage.so.3,
// any other "NAME.dll" is libNAME.so (NAME in lower case) or the name as it stands, a
// name without an extension is NAME.dll, and a name with a folder in it is a path
// (mapped as orvex_map_path does). Null on failure.
HMODULE LoadLibraryA(LPCSTR lpLibFileName);
// Looks up an exported function. The decorated form "_Name@N" looks up Name. A null
// module searches the program and its libraries. Null when not found or when
// lpProcName is an ordinal.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL FreeLibrary(HMODULE hLibModule);

// The Linux path of a Windows path. "\" and "/" separate components; "C:" is the folder
// named by ORVEX_DRIVE_C (default: the user's home), any other drive X: the folder named
// by ORVEX_DRIVE_X; "\..." without a drive starts at C:, "/..." is a Linux path
// already, and a relative path stays relative to the current folder. Each component
// that exists with other letter case is taken with the case found on disk (an exact
// match first); the rest of the path is kept as written. Bytes other than ASCII letters pass
// through. The empty text, which names no file, for a null path and for a drive not mapped.
std::string orvex_map_path(const char* windows_path);
// The local file a path names: a Windows path (one holding "\" or starting with a drive
// letter) mapped as orvex_map_path maps it, any other path as it stands. The empty text
// for a null path.
std::string orvex_local_path(const char* path);
