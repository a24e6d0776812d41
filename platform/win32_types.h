// The base types and handles of our Win32 subset, shared by every part of win32.h.
#pragma once

#include <cstdint>

using BOOL = int32_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using INT = int32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using WPARAM = int32_t;
using LPARAM = int32_t;
using LRESULT = int32_t;
using ATOM = uint16_t;
using COLORREF = uint32_t;
using CHAR = char;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
constexpr DWORD MAX_PATH = 260;

// Handles are opaque pointers to the backend's own objects.
struct HANDLE__;
using HANDLE = HANDLE__*;
#define ORVEX_DECLARE_HANDLE(name)                                                                 \
    struct name##__;                                                                               \
    using name = name##__*
ORVEX_DECLARE_HANDLE(HWND);
ORVEX_DECLARE_HANDLE(HDC);
ORVEX_DECLARE_HANDLE(HINSTANCE);
ORVEX_DECLARE_HANDLE(HMODULE);
ORVEX_DECLARE_HANDLE(HGDIOBJ);
ORVEX_DECLARE_HANDLE(HBITMAP);
ORVEX_DECLARE_HANDLE(HBRUSH);
ORVEX_DECLARE_HANDLE(HFONT);
ORVEX_DECLARE_HANDLE(HICON);
ORVEX_DECLARE_HANDLE(HCURSOR);
#undef ORVEX_DECLARE_HANDLE

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
