/*
 * Fills, copies, scales and blends pixels in memory, and writes a surface out as a PNG. The
 * drawing operations first reduce the requested area with clip, then walk the rows that remain, so
 * their loops need no bounds test per pixel. Scaling by average first works out which source
 * columns and rows each target pixel covers, then sums the channels with those weights. The PNG
 * writer builds the whole file in memory from length-prefixed chunks before it opens the output.
 */
#include "core/surface.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace orvex {

bool acceptable_size(int64_t w, int64_t h)
{
    // The sides are tested before the product, so the multiplication cannot overflow even for
    // absurd sizes.
    return w > 0 && h > 0 && w <= max_surface_side && h <= max_surface_side
        && w * h <= max_surface_pixels;
}

namespace {

    // The part of `area` that lies inside a surface of w by h.
    Area clip(Area a, int w, int h)
    {
        int x0 = std::max(a.x, 0), y0 = std::max(a.y, 0);
        // The far edges are summed in 64 bits, since x + w may exceed an int. An area with no
        // overlap, or a negative size, comes back as all zeros, so callers need to test only the
        // width.
        int x1 = std::min<int64_t>(int64_t(a.x) + a.w, w), y1 = std::min<int64_t>(int64_t(a.y) + a.h, h);
        if (x1 <= x0 || y1 <= y0)
            return { 0, 0, 0, 0 };
        return { x0, y0, x1 - x0, y1 - y0 };
    }

    struct Tap {
        int index;
        uint32_t weight;
    };

    // For each target position t of n, the source positions of `from` (length m) it
    // covers and by how much, in units of 1/n source pixel: the weights of one target
    // position sum to m.
    std::vector<std::vector<Tap>> area_taps(int from, int m, int n, int source_limit)
    {
        // Scaling 3 source pixels to 2 gives target 0 the weights 2 and 1 on pixels 0 and 1, and
        // target 1 the weights 1 and 2 on pixels 1 and 2. Each set sums to 3.
        std::vector<std::vector<Tap>> taps(static_cast<size_t>(n));
        for (int t = 0; t < n; ++t) {
            int64_t begin = int64_t(t) * m, end = begin + m;
            for (int64_t i = begin / n; i * n < end; ++i) {
                int64_t lo = std::max(begin, i * n), hi = std::min(end, (i + 1) * n);
                if (hi > lo) {
                    // Positions outside the source use its edge pixel, so the weights still add up
                    // to m.
                    int s = std::clamp<int>(static_cast<int>(from + i), 0, source_limit - 1);
                    taps[static_cast<size_t>(t)].push_back({ s, static_cast<uint32_t>(hi - lo) });
                }
            }
        }
        return taps;
    }

}  // namespace

void fill(Surface& target, Area area, uint32_t xrgb)
{
    Area a = clip(area, target.width, target.height);
    for (int y = a.y; y < a.y + a.h; ++y)
        std::fill_n(target.row(y) + a.x, a.w, xrgb);
}

void copy(Surface& target, int x, int y, const Surface& source, Area from)
{
    // What is cut from the source's left or top must also shift the target. Copying 10 columns
    // from -3 to x = 5 leaves 7 columns from 0, which belong at x = 8.
    Area s = clip(from, source.width, source.height);
    // Moving the source window moves the target position with it.
    x += s.x - from.x;
    y += s.y - from.y;
    Area d = clip({ x, y, s.w, s.h }, target.width, target.height);
    if (d.w == 0)
        return;
    // The reverse step: columns cut off at the target's edge are skipped in the source as well.
    // With x = -2, reading starts two pixels further right.
    int sx = s.x + (d.x - x), sy = s.y + (d.y - y);
    bool same = &target == &source;
    for (int r = 0; r < d.h; ++r) {
        // Overlapping copies within one surface go bottom-up when moving down.
        int row = (same && d.y > sy) ? d.h - 1 - r : r;
        const uint32_t* src = source.row(sy + row) + sx;
        uint32_t* dst = target.row(d.y + row) + d.x;
        std::memmove(dst, src, static_cast<size_t>(d.w) * sizeof(uint32_t));
    }
}

void stretch(Surface& target, Area to, const Surface& source, Area from, bool average)
{
    if (to.w <= 0 || to.h <= 0 || from.w <= 0 || from.h <= 0 || source.width == 0)
        return;
    // Only the target is clipped. The source area stays whole, because cutting it would change the
    // scale; positions outside it are clamped to the edge pixels instead.
    Area d = clip(to, target.width, target.height);
    if (d.w == 0)
        return;
    if (!average) {
        for (int y = d.y; y < d.y + d.h; ++y) {
            // The offset is taken from to.y, not from the clipped d.y, so clipping does not shift
            // the picture. Two source rows on four target rows give 0, 0, 1, 1.
            int sy = std::clamp<int>(
                from.y + static_cast<int>((int64_t(y - to.y) * from.h) / to.h), 0, source.height - 1);
            uint32_t* dst = target.row(y);
            const uint32_t* src = source.row(sy);
            for (int x = d.x; x < d.x + d.w; ++x) {
                int sx = std::clamp<int>(
                    from.x + static_cast<int>((int64_t(x - to.x) * from.w) / to.w), 0, source.width - 1);
                dst[x] = src[sx];
            }
        }
        return;
    }
    auto columns = area_taps(from.x, from.w, to.w, source.width);
    auto rows = area_taps(from.y, from.h, to.h, source.height);
    // Column weights sum to from.w and row weights to from.h, so this product is the full weight
    // of one target pixel.
    const uint64_t total = uint64_t(from.w) * uint64_t(from.h);
    // One horizontally reduced source row: three channel sums per target column.
    std::vector<uint64_t> line(static_cast<size_t>(d.w) * 3);
    std::vector<uint64_t> acc(static_cast<size_t>(d.w) * 3);
    for (int y = d.y; y < d.y + d.h; ++y) {
        std::fill(acc.begin(), acc.end(), 0);
        // Each source row is reduced across first, then added with its row weight. The tap tables
        // cover the unclipped target, hence the index from to.y here and from to.x below.
        for (const Tap& ry : rows[static_cast<size_t>(y - to.y)]) {
            const uint32_t* src = source.row(ry.index);
            for (int x = 0; x < d.w; ++x) {
                uint64_t r = 0, g = 0, b = 0;
                for (const Tap& cx : columns[static_cast<size_t>(d.x - to.x + x)]) {
                    uint32_t p = src[cx.index];
                    r += uint64_t((p >> 16) & 0xFF) * cx.weight;
                    g += uint64_t((p >> 8) & 0xFF) * cx.weight;
                    b += uint64_t(p & 0xFF) * cx.weight;
                }
                line[size_t(x) * 3] = r;
                line[size_t(x) * 3 + 1] = g;
                line[size_t(x) * 3 + 2] = b;
            }
            for (size_t i = 0; i < acc.size(); ++i)
                acc[i] += line[i] * ry.weight;
        }
        uint32_t* dst = target.row(y) + d.x;
        for (int x = 0; x < d.w; ++x) {
            // Adding half the total rounds to nearest: averaging a 0 and a 255 pixel gives (255 +
            // 1) / 2 = 128.
            auto channel = [&](int c) { return uint32_t((acc[size_t(x) * 3 + c] + total / 2) / total); };
            dst[x] = (channel(0) << 16) | (channel(1) << 8) | channel(2);
        }
    }
}

void blend_mask(Surface& target, int x, int y, const uint8_t* mask, int w, int h, int pitch, uint32_t xrgb)
{
    Area d = clip({ x, y, w, h }, target.width, target.height);
    const uint32_t cr = (xrgb >> 16) & 0xFF, cg = (xrgb >> 8) & 0xFF, cb = xrgb & 0xFF;
    for (int row = d.y; row < d.y + d.h; ++row) {
        // The mask is indexed from the unclipped x and y, so a glyph partly off the surface keeps
        // its remaining part in place. The pitch may exceed w when rows are padded.
        const uint8_t* m = mask + static_cast<size_t>(row - y) * static_cast<size_t>(pitch);
        uint32_t* dst = target.row(row);
        for (int col = d.x; col < d.x + d.w; ++col) {
            uint32_t a = m[col - x];
            if (a == 0)
                continue;
            uint32_t p = dst[col];
            // Adding 127 rounds the division. Coverage 255 gives exactly the new colour, and 128
            // of white over black gives 128.
            auto mix = [a](uint32_t over, uint32_t under) { return (over * a + under * (255 - a) + 127) / 255; };
            dst[col] = (mix(cr, (p >> 16) & 0xFF) << 16) | (mix(cg, (p >> 8) & 0xFF) << 8) | mix(cb, p & 0xFF);
        }
    }
}

namespace {

    // PNG stores its integers with the high byte first.
    void put_u32(std::vector<uint8_t>& out, uint32_t v)
    {
        out.push_back(uint8_t(v >> 24));
        out.push_back(uint8_t(v >> 16));
        out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v));
    }

    void put_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
    {
        put_u32(out, static_cast<uint32_t>(data.size()));
        // The checksum covers the type and the data but not the length, so its start is noted
        // after the length is written.
        size_t start = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
        put_u32(out, static_cast<uint32_t>(crc));
    }

}  // namespace

bool save_png(const Surface& surface, const std::string& path)
{
    if (surface.width <= 0 || surface.height <= 0)
        return false;
    std::vector<uint8_t> raw;
    // Each row takes three bytes per pixel plus one filter byte: 2 by 2 pixels make 14 bytes.
    raw.reserve(static_cast<size_t>(surface.height) * (size_t(surface.width) * 3 + 1));
    for (int y = 0; y < surface.height; ++y) {
        raw.push_back(0);  // no filter
        const uint32_t* row = surface.row(y);
        for (int x = 0; x < surface.width; ++x) {
            raw.push_back(uint8_t(row[x] >> 16));
            raw.push_back(uint8_t(row[x] >> 8));
            raw.push_back(uint8_t(row[x]));
        }
    }
    // compressBound gives the worst case. compress2 then stores the real size in the same
    // variable, and the buffer is cut to it.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
        return false;
    packed.resize(packed_size);

    std::vector<uint8_t> file = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    std::vector<uint8_t> header;
    put_u32(header, static_cast<uint32_t>(surface.width));
    put_u32(header, static_cast<uint32_t>(surface.height));
    header.insert(header.end(), { 8, 2, 0, 0, 0 });  // 8-bit RGB
    put_chunk(file, "IHDR", header);
    put_chunk(file, "IDAT", packed);
    put_chunk(file, "IEND", {});

    std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!out)
        return false;
    // Flushing here brings out write errors still held in the buffer, such as a full disk, while
    // they can be returned.
    return std::fwrite(file.data(), 1, file.size(), out.get()) == file.size() && std::fflush(out.get()) == 0;
}

}  // namespace orvex
