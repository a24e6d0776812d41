// A picture in memory, XRGB8888 (0x00RRGGBB per pixel), and the pixel operations the
// drawing calls are made of. Every operation clips to both surfaces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvex {

struct Surface {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    Surface() = default;
    Surface(int w, int h, uint32_t fill = 0)
        : width(w)
        , height(h)
        , pixels(static_cast<size_t>(w) * static_cast<size_t>(h), fill)
    {
    }
    uint32_t* row(int y) { return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width); }
    const uint32_t* row(int y) const
    {
        return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
    }
    uint32_t at(int x, int y) const { return row(y)[x]; }
    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

struct Area {
    int x, y, w, h;
};

// The largest surfaces we make: a guard against sizes read from files.
constexpr int max_surface_side = 16384;
constexpr int64_t max_surface_pixels = 64 * 1024 * 1024;
bool acceptable_size(int64_t w, int64_t h);

void fill(Surface& target, Area area, uint32_t xrgb);
void copy(Surface& target, int x, int y, const Surface& source, Area from);
// Scales `from` onto `to`, by the nearest pixel or by averaging the source area under
// each target pixel.
void stretch(Surface& target, Area to, const Surface& source, Area from, bool average);
// Paints `xrgb` through an 8-bit coverage mask of size w by h placed at (x, y).
void blend_mask(Surface& target, int x, int y, const uint8_t* mask, int w, int h, int pitch,
    uint32_t xrgb);
// An RGB PNG file of the surface; false when it cannot be written.
bool save_png(const Surface& surface, const std::string& path);

}  // namespace orvex
