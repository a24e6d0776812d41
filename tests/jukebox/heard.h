// What the host's WAV output holds: the ear of the tests that listen.
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

namespace jukebox_test {

inline std::vector<float> ReadWav(const std::filesystem::path& path)
{
    SF_INFO info {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    std::vector<float> samples;
    if (file == nullptr)
        return samples;
    samples.resize(size_t(info.frames) * info.channels);
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    return samples;
}

// The level in dB of the left channel over frames [from, to).
inline double LevelDb(const std::vector<float>& wav, size_t from, size_t to)
{
    double sum = 0;
    to = std::min(to, wav.size() / 2);
    if (to <= from)
        return -200;
    for (size_t i = from; i < to; ++i)
        sum += double(wav[2 * i]) * wav[2 * i];
    return 10 * std::log10(sum / double(to - from) + 1e-20);
}

} // namespace jukebox_test
