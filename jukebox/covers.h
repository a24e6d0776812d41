// Cover squares kept between paints: the 120 by 120 picture of each cover file seen,
// made once and drawn by a plain copy at every later paint.
#pragma once

#include <cstddef>
#include <string>

#include "win32.h"

// The memory the kept squares may take; the least recently drawn go first.
inline constexpr size_t CoverCacheLimit = size_t(64) << 20;

// The cover picture at Path (a Windows path) as Square: its top-left square of side
// min(width, height), scaled to AlbumSize by averaging. Kept for as long as the file
// keeps its size and modification time; a changed file is read again. False when the
// picture cannot be loaded, which is remembered for the same file too. The format is the
// one the file's content shows, its name's only where the content shows none. Square stays
// null when a picture was loaded but no bitmap can show it. Covers larger than a bitmap
// may be are decoded at a reduced size. The square belongs to the cache and lives at
// least until the next call.
bool CoverSquare(const std::string& Path, HBITMAP& Square);
// The same for the picture embedded in the song at SongPath (a Windows path), kept for as
// long as the song keeps its size and time. False when it holds none that can be loaded.
bool EmbeddedCoverSquare(const std::string& SongPath, HBITMAP& Square);

// The memory the kept squares take now.
size_t CoverCacheBytes();
// Drops every kept square.
void ForgetCovers();
// The bound in use, CoverCacheLimit unless a test sets a smaller one.
void SetCoverCacheBound(size_t Bytes);
