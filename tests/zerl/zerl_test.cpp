// The host library driven through its public interface, with its own test plug-ins in a
// temporary plug-in folder and the fast WAV output as the ear.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <mpg123.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "module_writer.h"
#include "stream.h"
#include "zerl.h"
#include "zplugin.h"

namespace fs = std::filesystem;

namespace {

// The two accessors index by 2 * i, so they fit stereo data only: frame 3 is samples[6] on the
// left and samples[7] on the right. They check no bounds, so a caller compares `frames` with what
// it expects before reading samples.
struct Wav {
    int64_t frames = 0;
    int channels = 0;
    int rate = 0;
    std::vector<float> samples; // interleaved
    float left(int64_t i) const { return samples[2 * i]; }
    float right(int64_t i) const { return samples[2 * i + 1]; }
};

// Answers an all-zero Wav when the file cannot be opened, so a caller sees 0 frames instead of an
// error. CallbackArmedAfterTheEndFiresOnce relies on that: it polls this function while the
// library is still writing and waits for the frame count to grow.
Wav read_wav(const fs::path& path)
{
    Wav wav;
    // libsndfile wants the format field to be zero when a file is opened for reading, which the
    // empty braces see to.
    SF_INFO info {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return wav;
    wav.frames = info.frames;
    wav.channels = info.channels;
    wav.rate = info.samplerate;
    // sf_readf_float counts in frames, not in samples, so the buffer must hold frames times
    // channels floats: 5000 stereo frames need 10000.
    wav.samples.resize(size_t(info.frames) * info.channels);
    sf_readf_float(file, wav.samples.data(), info.frames);
    sf_close(file);
    return wav;
}

// The shell's `command -v` fails when a program is not on the path, and && makes one missing tool
// enough for a nonzero status. A shell that cannot be started gives a nonzero status too, so tests
// are skipped then as well.
bool have_tools()
{
    return std::system("command -v sox >/dev/null && command -v lame >/dev/null") == 0;
}

// The header takes 12 bytes: four of magic, then rate and channels as 32-bit integers in the
// machine's own byte order; the floats follow up to the end of the file. No frame count is stored.
// Exactly four bytes of `magic` are read, so a three-letter one such as "ZRA" is written with its
// terminating zero as the fourth byte.
void write_raw(const fs::path& path, const char* magic, int32_t rate, int32_t channels,
    const std::vector<float>& samples)
{
    std::ofstream out(path, std::ios::binary);
    out.write(magic, 4);
    out.write(reinterpret_cast<const char*>(&rate), 4);
    out.write(reinterpret_cast<const char*>(&channels), 4);
    out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * 4));
}

// What the finish notifications report; PZFINISH is a plain function, so it is global.
struct Notices {
    // Guards the three vectors, which are filled from the library's threads and read by the test.
    // A test that reads them without the lock does so after wait_for has seen the entry it needs,
    // or after zerl_shutdown.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<PZSOURCE> sources;
    std::vector<std::thread::id> threads;
    std::vector<off_t> wav_sizes; // the output file's size when each notification came
    std::string wav;

    // Counts start again at zero here. The object outlives every test, so without this a
    // wait_for(1) would be satisfied by a notification from an earlier test.
    void reset(const std::string& wav_path)
    {
        std::lock_guard guard(lock);
        sources.clear();
        threads.clear();
        wav_sizes.clear();
        wav = wav_path;
    }
    // The three vectors grow together under one lock, so index n in each describes the same
    // notification. The file size is taken on arrival, because a later look could not tell whether
    // the last samples were written before the notification or after it.
    void record(PZSOURCE source)
    {
        // Zeroed, so that a failed stat, for instance when no WAV has been made, records a size of
        // 0. The word `struct` is needed because stat is also the name of the function.
        struct stat info { };
        stat(wav.c_str(), &info);
        std::lock_guard guard(lock);
        sources.push_back(source);
        threads.push_back(std::this_thread::get_id());
        wav_sizes.push_back(info.st_size);
        changed.notify_all();
    }
    // `count` is the total since the last reset, not the number still to come. The condition is
    // tested before sleeping, so a notification that came before the call is not missed. After 20
    // seconds without enough of them the answer is false, which fails the test instead of hanging
    // it.
    bool wait_for(size_t count)
    {
        std::unique_lock held(lock);
        return changed.wait_for(
            held, std::chrono::seconds(20), [&] { return sources.size() >= count; });
    }
    size_t count()
    {
        std::lock_guard guard(lock);
        return sources.size();
    }
};
Notices notices;

// Leaves the source alive, so the test that armed it still has to destroy it. The callbacks
// further down that start another song destroy theirs themselves.
void on_finish(PZSOURCE source)
{
    notices.record(source);
}

// Each test gets a fresh temporary folder with its own plug-in folder and output file. The usual
// order in a test is install(), then start(), then play(); the plug-ins and the settings must be
// in place before start(), because that is where zerl_init is given the folder.
class ZerlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X in place, so this must be a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/zerl-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        addons = dir / "addons";
        wav = dir / "out.wav";
        fs::create_directory(addons);
        notices.reset(wav.string());
    }
    void TearDown() override
    {
        // Comes before the folder is removed, since the library may still be writing the WAV in it
        // and running plug-ins loaded from it. A test that has already shut the library down is no
        // problem: a second zerl_shutdown answers 1 as well.
        zerl_shutdown();
        fs::remove_all(dir);
    }

    // copy_file throws when the plug-in has not been built or is already in the folder, so a wrong
    // name ends the test here rather than showing up later as a format nobody decodes.
    void install(std::initializer_list<const char*> names)
    {
        for (const char* name : names)
            fs::copy_file(fs::path(ZERL_TEST_PLUGINS) / (std::string(name) + ".so"),
                addons / (std::string(name) + ".so"));
    }

    // With no settings given, no file is written, and a zerl.conf already in the folder stays in
    // force. With settings, the temporary stream truncates the old file and is closed at the end
    // of its statement, so the text is complete on disk before zerl_init runs.
    void start(const std::string& settings = "")
    {
        if (!settings.empty())
            std::ofstream(addons / "zerl.conf") << settings;
        // The last argument makes setenv replace an existing value. Environment variables outlive
        // a test in this process, and others set them differently, such as
        // ADecoderHungInReadGivesUpOnlyItsSource, which turns the fast output off.
        setenv("ZERL_OUTPUT", ("wav:" + wav.string()).c_str(), 1);
        setenv("ZERL_OUTPUT_FAST", "1", 1);
        ASSERT_EQ(zerl_init(addons.c_str()), 1);
    }

    // Name and magic are independent, which lets a test pair an extension with foreign content.
    // `channels` is not checked against the samples: the same 4000 floats are 2000 frames when
    // declared stereo and 4000 when declared mono.
    fs::path raw(const std::string& name, int32_t rate, int32_t channels,
        const std::vector<float>& samples, const char* magic = "ZRAW")
    {
        fs::path path = dir / name;
        write_raw(path, magic, rate, channels, samples);
        return path;
    }

    // Plays one file to its end the way the jukebox does and answers the whole output.
    Wav play(const fs::path& path)
    {
        PZSOURCE source = zerl_source_create_from_file(path.c_str(), 0);
        EXPECT_NE(source, nullptr) << path;
        // EXPECT_NE only records the failure and goes on, and ASSERT cannot be used in a function
        // that returns a value. The empty Wav has 0 frames, so the caller's own checks fail too.
        if (source == nullptr)
            return {};
        // Read before the song starts, because a short one can finish in fast output before the
        // wait below begins. Waiting for `before + 1` also lets several songs be played in one
        // test without a reset.
        size_t before = notices.count();
        EXPECT_EQ(zerl_source_play(source, 0), 1);
        EXPECT_EQ(zerl_source_set_finish_callback(source, on_finish), 1);
        EXPECT_TRUE(notices.wait_for(before + 1));
        EXPECT_EQ(zerl_source_destroy(source), 1);
        // The file holds everything since the library was started, not just this song. After two
        // songs of 2000 frames the second call answers 4000 frames, and the second song begins at
        // frame 2000.
        return read_wav(wav);
    }

    fs::path dir, addons, wav;
};

// Puts out two floats per frame, left then right, whatever the file is later said to hold. Written
// as a mono file, constant(11025, ...) becomes 22050 frames.
std::vector<float> constant(int64_t frames, float left, float right)
{
    std::vector<float> samples;
    for (int64_t i = 0; i < frames; ++i) {
        samples.push_back(left);
        samples.push_back(right);
    }
    return samples;
}

// The reference that the library's MP3 output is compared with, sample for sample. A file that
// cannot be opened gives an empty vector, so callers check the size before comparing.
std::vector<float> mpg123_decode(const fs::path& path)
{
    mpg123_init();
    mpg123_handle* handle = mpg123_new(nullptr, nullptr);
    // Gapless decoding trims the encoder's delay and padding, which gives the song's true length.
    // Forced float output is what makes the buffer below valid: with 16-bit output, dividing the
    // byte count by 4 would be wrong.
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_FORCE_FLOAT | MPG123_QUIET, 0);
    std::vector<float> samples;
    if (mpg123_open(handle, path.c_str()) == MPG123_OK) {
        float buffer[4096];
        size_t bytes = 0;
        int result;
        do {
            result = mpg123_read(
                handle, reinterpret_cast<unsigned char*>(buffer), sizeof buffer, &bytes);
            // Appended before the result is looked at, so samples that arrive together with the
            // final status are kept. `bytes` counts bytes: a full buffer of 16384 is 4096 floats,
            // or 2048 stereo frames. The new-format result does not end the loop, because mpg123
            // reports it when the stream's format becomes known and the audio follows.
            samples.insert(samples.end(), buffer, buffer + bytes / 4);
        } while (result == MPG123_OK || result == MPG123_NEW_FORMAT);
        mpg123_close(handle);
    }
    mpg123_delete(handle);
    return samples;
}

TEST_F(ZerlTest, Mp3DecodesToItsExactLengthByNameOrContent)
{
    if (!have_tools())
        GTEST_SKIP() << "sox and lame are needed";
    const fs::path source = dir / "tone.wav", mp3 = dir / "encoded.mp3";
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 " + source.string()
                  + " synth 1.3 sine 440 sine 660 vol 0.5")
                              .c_str()),
        0);
    ASSERT_EQ(std::system(("lame --quiet " + source.string() + " " + mp3.string()).c_str()), 0);
    const std::vector<float> direct = mpg123_decode(mp3);
    // 1.3 seconds at 44100 Hz are 57330 frames, two samples each. This checks the reference first,
    // so that a failure further down can only be the library's.
    ASSERT_EQ(direct.size(), 57330u * 2);
    start();
    // By extension in any case, and by its frame sync under a name that says nothing.
    int64_t played = 0;
    for (const char* name : { "tone.mp3", "TONE.MP3", "tone.dat" }) {
        fs::copy_file(mp3, dir / name, fs::copy_options::overwrite_existing);
        Wav out = play(dir / name);
        ASSERT_EQ(out.channels, 2);
        ASSERT_EQ(out.rate, 44100);
        // The output grows from song to song: 57330, 114660, then 171990 frames. `played` is where
        // the current song begins, both in this count and as the offset into the samples below.
        ASSERT_EQ(out.frames, played + 57330) << name;
        // Exact equality is meant: a stereo song at the output's own rate, with no effects or gain
        // set, has to pass through without a single bit changed.
        for (size_t i = 0; i < direct.size(); ++i)
            ASSERT_EQ(out.samples[size_t(played) * 2 + i], direct[i]) << name << " sample " << i;
        played = out.frames;
    }
}

// A hole of zeros in the middle (a damaged copy) is skipped: the rest plays, and it is
// said once. A VBR file without its Xing or LAME frame reports its exact length.
TEST_F(ZerlTest, Mp3PlaysOnOverDamageAndKnowsTheLengthOfAnUntaggedVbrFile)
{
    if (!have_tools())
        GTEST_SKIP() << "sox and lame are needed";
    // The song is three seconds of steady tone followed by three of noise. In the VBR file the
    // noise needs far larger frames than the tone, so a length estimated from the first frames and
    // the file size would be well off. The -t switch leaves out the tag that would give the
    // length.
    const fs::path calm = dir / "calm.wav", busy = dir / "busy.wav", both = dir / "both.wav";
    const fs::path cbr = dir / "cbr.mp3", vbr = dir / "vbr.mp3", damaged = dir / "damaged.mp3";
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 " + calm.string()
                  + " synth 3 sine 440 vol 0.3 && sox -n -r 44100 -c 2 -b 16 " + busy.string()
                  + " synth 3 whitenoise vol 0.3 && sox " + calm.string() + " " + busy.string()
                  + " " + both.string() + " && lame --quiet " + both.string() + " " + cbr.string()
                  + " && lame --quiet -V 2 -t " + both.string() + " " + vbr.string())
                              .c_str()),
        0);
    {
        std::ifstream in(cbr, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Nothing is removed: 20000 zero bytes are pushed in between the two halves, so all the
        // original data is still there, with at most the frames around the cut unusable.
        const size_t middle = bytes.size() / 2;
        std::ofstream(damaged, std::ios::binary)
            << bytes.substr(0, middle) << std::string(20000, '\0') << bytes.substr(middle);
    }
    const size_t whole = mpg123_decode(cbr).size() / 2;
    start();
    testing::internal::CaptureStderr();
    const int64_t damaged_frames = play(damaged).frames;
    const std::string said = testing::internal::GetCapturedStderr();
    // An MP3 frame is 1152 samples per channel here, so two frames, about 52 ms, may be lost
    // around the hole. Stopping at the damage would lose about half of the six seconds.
    EXPECT_GE(damaged_frames, int64_t(whole) - 2 * 1152);
    const std::string line = damaged.string() + ": damaged MP3 data skipped; playing on\n";
    EXPECT_NE(said.find(line), std::string::npos) << said;
    // When the first and the last place the line is found are the same, it was printed exactly
    // once.
    EXPECT_EQ(said.find(line), said.rfind(line)) << said;

    PZSOURCE untagged = zerl_source_create_from_file(vbr.c_str(), 0);
    int32_t length = 0;
    ASSERT_EQ(zerl_source_get_time(untagged, nullptr, &length), 1);
    zerl_source_destroy(untagged);
    const size_t exact = mpg123_decode(vbr).size() / 2;
    // The length is in milliseconds. A tolerance of 30 is just over one MP3 frame, which lasts
    // 1152 / 44100 s, about 26 ms.
    EXPECT_NEAR(length, double(exact) * 1000 / 44100, 30.0);
}

// `frames` counts at the input's rate, so the expected output is frames * 44100 / rate: 24007
// frames at 48000 Hz become 22056.
struct Conversion {
    int32_t rate;
    int32_t channels;
    int64_t frames;
};

// GoogleTest finds this through the type's namespace and uses it when a case fails; without it the
// case would be shown as raw bytes.
void PrintTo(const Conversion& c, std::ostream* out)
{
    *out << c.rate << " Hz, " << c.channels << " channels, " << c.frames << " frames";
}

// Takes the folder handling and play() from ZerlTest and adds GetParam(), which a TEST_P needs.
class ZerlConversionTest : public ZerlTest, public ::testing::WithParamInterface<Conversion> { };

TEST_P(ZerlConversionTest, BecomesStereo44100WithTheSameLengthAndSound)
{
    const Conversion c = GetParam();
    // Channel 0 and 1 carry sines of different size; further channels must not be heard.
    std::vector<float> samples;
    // Each sample is taken at the time i / rate, so the tone is 441 Hz whatever the file's rate.
    // Channels from the third on hold a constant 0.9, which would shift the output far beyond the
    // 0.01 allowed below if any of it were mixed in.
    for (int64_t i = 0; i < c.frames; ++i)
        for (int ch = 0; ch < c.channels; ++ch)
            samples.push_back(ch == 0 ? 0.5f * std::sin(2 * M_PI * 441 * i / c.rate)
                    : ch == 1         ? 0.25f * std::sin(2 * M_PI * 441 * i / c.rate)
                                      : 0.9f);
    install({ "zraw" });
    start();
    Wav out = play(raw("in.zraw", c.rate, c.channels, samples));
    const int64_t expected = c.frames * 44100 / c.rate;
    // The converter may round the length at its ends, hence the four frames of play. For 44100 Hz
    // input the expected count is the input's own, 3001.
    ASSERT_NEAR(double(out.frames), double(expected), 4.0);
    // A mono song is heard on both sides, so its right channel carries channel 0 at 0.5 instead of
    // a second channel at 0.25.
    const float right_gain = c.channels == 1 ? 0.5f : 0.25f;
    // Away from the converter's edges the sound is the sine at the new rate.
    for (int64_t i = 200; i < out.frames - 200; ++i) {
        float ideal = std::sin(2 * M_PI * 441 * i / 44100);
        ASSERT_NEAR(out.left(i), 0.5f * ideal, 0.01f) << i;
        ASSERT_NEAR(out.right(i), right_gain * ideal, 0.01f) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ZerlConversionTest,
    ::testing::Values(Conversion { 22050, 1, 11025 }, Conversion { 48000, 2, 24007 },
        Conversion { 8000, 1, 4000 }, Conversion { 44100, 6, 3001 },
        Conversion { 96000, 3, 20000 }),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores in these names, so the parts are
        // joined without spaces or dashes, as in 22050Hz1ch.
        return std::to_string(info.param.rate) + "Hz" + std::to_string(info.param.channels) + "ch";
    });

TEST_F(ZerlTest, NotifiesOnceOnAHostThreadAfterTheLastSample)
{
    install({ "zraw" });
    start();
    Wav out = play(raw("a.zraw", 44100, 2, constant(5000, 0.25f, -0.25f)));
    // Shut down before counting, so that a second notification still on its way would have arrived
    // and be counted.
    zerl_shutdown();
    ASSERT_EQ(notices.count(), 1u);
    EXPECT_NE(notices.threads[0], std::this_thread::get_id());
    // A stereo float frame is 8 bytes, so 5000 frames are 40000 bytes and the file must have held
    // at least 40058 when the callback ran. A notification sent before the last block was written
    // would find it shorter.
    EXPECT_GE(notices.wav_sizes[0], off_t(58 + 5000 * 8));
    EXPECT_EQ(read_wav(wav).frames, 5000);
}

TEST_F(ZerlTest, CallbackArmedAfterTheEndFiresOnce)
{
    install({ "zraw" });
    start();
    PZSOURCE late = zerl_source_create_from_file(
        raw("l.zraw", 44100, 1, std::vector<float>(3000, 0.1f)).c_str(), 0);
    ASSERT_NE(late, nullptr);
    zerl_source_play(late, 0);
    // Heard in full with nothing armed: no notification.
    for (int i = 0; i < 20000 && read_wav(wav).frames < 3000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The loop above ends either on success or after 20000 tries of at least a millisecond, so
    // this tells the two apart.
    ASSERT_EQ(read_wav(wav).frames, 3000);
    // A later song's notification shows that the mixer is past the first one's end.
    PZSOURCE marker = zerl_source_create_from_file(
        raw("m.zraw", 44100, 1, std::vector<float>(100, 0.1f)).c_str(), 0);
    zerl_source_play(marker, 0);
    zerl_source_set_finish_callback(marker, on_finish);
    ASSERT_TRUE(notices.wait_for(1));
    // The song ended long ago with nobody to tell, so arming the callback now has to produce the
    // notification at once. It is the second entry; the marker's was the first.
    ASSERT_EQ(zerl_source_set_finish_callback(late, on_finish), 1);
    ASSERT_TRUE(notices.wait_for(2));
    EXPECT_EQ(zerl_source_set_finish_callback(late, on_finish), 1); // already told: no second time
    EXPECT_EQ(zerl_source_play(late, 0), 0); // nothing left to play
    // A stop after the end leaves it ended: no sound, no second notification.
    EXPECT_EQ(zerl_source_stop(late), 1);
    EXPECT_EQ(zerl_source_play(late, 0), 0);
    // Gives a wrong extra notification from the repeated arming or the stop time to show up before
    // the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    zerl_shutdown();
    ASSERT_EQ(notices.count(), 2u);
    EXPECT_EQ(notices.sources[0], marker);
    EXPECT_EQ(notices.sources[1], late);
}

std::atomic<PZSOURCE> stopped_source { nullptr };
std::atomic<int> late_notices { 0 };
// Counts a notification only if its source has already been marked as stopped. One that arrives
// before or during zerl_source_stop is allowed and ignored here.
void on_finish_after_stop(PZSOURCE source)
{
    if (source == stopped_source.load())
        ++late_notices;
}

TEST_F(ZerlTest, NoNotificationOnceStopHasReturned)
{
    install({ "zraw" });
    start();
    const fs::path path = raw("a.zraw", 44100, 2, constant(2500, 0.1f, 0.1f));
    for (int i = 0; i < 300; ++i) {
        // Cleared before the new source exists, so that a notification arriving before this
        // round's stop has returned is not counted.
        stopped_source = nullptr;
        PZSOURCE source = zerl_source_create_from_file(path.c_str(), 0);
        ASSERT_NE(source, nullptr);
        zerl_source_play(source, 0);
        zerl_source_set_finish_callback(source, on_finish_after_stop);
        // Some songs end before the stop, some are cut; neither may notify after it.
        if (i % 3 == 1)
            std::this_thread::yield();
        // The mark below is set only after this has returned, because the promise under test
        // starts there. The yield between the mark and the destroy gives a host thread the chance
        // to break it while the source still exists.
        ASSERT_EQ(zerl_source_stop(source), 1);
        stopped_source = source;
        std::this_thread::yield();
        ASSERT_EQ(zerl_source_destroy(source), 1);
    }
    // Let every host thread finish first; only then is the counter final.
    zerl_shutdown();
    EXPECT_EQ(late_notices.load(), 0);
}

// The jukebox's way: the notification destroys its source and starts the next song.
std::vector<std::string> chain;
// Index into `chain` of the song the next notification will start. It and the two vectors need no
// lock: the test sets them before the first song is played, and from then on only the callback
// touches them until zerl_shutdown has returned.
size_t chain_next = 0;
std::vector<PZSOURCE> chain_order;
// Destroys the very source it is called for, from inside the call, and then creates, plays and
// arms the next one. The order list gets an entry when a song finishes and one when the next is
// made. Only the last song is recorded in `notices`, so wait_for(1) waits for the whole chain.
void on_chain_finish(PZSOURCE source)
{
    chain_order.push_back(source);
    zerl_source_destroy(source);
    if (chain_next < chain.size()) {
        PZSOURCE next = zerl_source_create_from_file(chain[chain_next++].c_str(), 0);
        chain_order.push_back(next);
        zerl_source_play(next, 0);
        zerl_source_set_finish_callback(next, on_chain_finish);
    } else {
        notices.record(source);
    }
}

TEST_F(ZerlTest, NotificationStartsTheNextSongsInOrder)
{
    install({ "zraw" });
    start();
    const int64_t lengths[] = { 3000, 5000, 7000 };
    const float levels[] = { 0.1f, 0.2f, 0.3f };
    chain.clear();
    chain_order.clear();
    for (int i = 0; i < 3; ++i)
        chain.push_back(raw("song" + std::to_string(i) + ".zraw", 44100, 2,
            constant(lengths[i], levels[i], -levels[i])));
    // The test starts song 0 itself, so the first notification has to pick song 1.
    chain_next = 1;
    PZSOURCE first = zerl_source_create_from_file(chain[0].c_str(), 0);
    ASSERT_NE(first, nullptr);
    zerl_source_play(first, 0);
    zerl_source_set_finish_callback(first, on_chain_finish);
    ASSERT_TRUE(notices.wait_for(1));
    zerl_shutdown();
    ASSERT_EQ(chain_order.size(), 5u); // finished, started, finished, started, finished
    EXPECT_EQ(chain_order[0], first);
    // The list reads: first finished, second started, second finished, third started, third
    // finished. Entries 1 and 2 must therefore be the same handle, and so must 3 and 4.
    EXPECT_EQ(chain_order[2], chain_order[1]);
    EXPECT_EQ(chain_order[4], chain_order[3]);
    Wav out = read_wav(wav);
    // 3000 + 5000 + 7000 frames, with nothing in between: the time the callback takes to start the
    // next song must not appear in the output as silence.
    ASSERT_EQ(out.frames, 15000);
    int64_t at = 0;
    for (int song = 0; song < 3; ++song)
        for (int64_t i = 0; i < lengths[song]; ++i, ++at) {
            ASSERT_EQ(out.left(at), levels[song]) << at;
            ASSERT_EQ(out.right(at), -levels[song]) << at;
        }
}

// A plug-in whose zinstance never returns is skipped after the deadline; the others load
// and play, and shutdown does not wait for it.
TEST_F(ZerlTest, APlugInThatNeverReturnsFromZinstanceIsSkippedAfterTheDeadline)
{
    install({ "zbad5", "zraw" });
    testing::internal::CaptureStderr();
    const auto began = std::chrono::steady_clock::now();
    start();
    const double took
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const std::string said = testing::internal::GetCapturedStderr();
    // The deadline is 5 seconds and covers the whole of zerl_init here, so slightly less is
    // accepted as the lower bound for timer slack. The upper bound shows that one stuck plug-in
    // costs one deadline and not several.
    EXPECT_GE(took, 4.9);
    EXPECT_LT(took, 8.0);
    EXPECT_NE(said.find((addons / "zbad5.so").string() + ": zinstance has not returned for 5 s\n"),
        std::string::npos)
        << said;
    EXPECT_EQ(play(raw("a.zraw", 44100, 2, constant(2000, 0.1f, 0.1f))).frames, 2000);
    EXPECT_EQ(zerl_shutdown(), 1);
}

TEST_F(ZerlTest, SkipsBadPlugInsAndChoosesDecoders)
{
    install({ "zbad1", "zbad2", "zbad3", "zbad4", "zraw", "zraw2" });
    // Has the right extension but is plain text, so the dynamic loader has to reject it; zerl_init
    // must carry on with the rest.
    std::ofstream(addons / "junk.so") << "not a library";
    start();
    const std::vector<float> one = constant(100, 0.5f, 0.5f);
    struct Case {
        const char* name;
        const char* magic;
        bool plays;
    } cases[] = {
        { "a.zraw", "ZRAW", true }, // by extension
        { "B.ZRAW", "ZRAW", true }, // by the lower-cased extension
        { "c.bin", "ZRW2", true }, // by signature
        { "d.zraw", "ZRW2", true }, // the first decoder fails to open: the next one takes it
        { "g.mp3", "ZRAW", true }, // named MP3, but a plug-in knows the content
        { "e.zraw", "JUNK", false }, // nobody takes it
        { "f", "ZRA", false }, // too short for anyone
    };
    // Each file has a full header and the same 100 frames, so the cases differ only in name and
    // magic. The file d.zraw sends the choice two ways: its extension points to one decoder, its
    // content to the other.
    for (const auto& c : cases) {
        fs::path path = raw(c.name, 44100, 2, one, c.magic);
        PZSOURCE source = zerl_source_create_from_file(path.c_str(), 0);
        EXPECT_EQ(source != nullptr, c.plays) << c.name;
        // Also runs for the files that were refused. Destroying a null source answers 0 and does
        // nothing.
        zerl_source_destroy(source);
    }
    EXPECT_EQ(zerl_source_create_from_file((dir / "missing.zraw").c_str(), 0), nullptr);
    EXPECT_EQ(zerl_source_create_from_file(dir.c_str(), 0), nullptr);
    EXPECT_EQ(zerl_source_create_from_file(nullptr, 0), nullptr);
}

TEST_F(ZerlTest, NullAndDestroyedSourcesAreRefused)
{
    install({ "zraw" });
    start();
    EXPECT_EQ(zerl_source_play(nullptr, 0), 0);
    EXPECT_EQ(zerl_source_stop(nullptr), 0);
    EXPECT_EQ(zerl_source_set_finish_callback(nullptr, on_finish), 0);
    EXPECT_EQ(zerl_source_destroy(nullptr), 0);
    PZSOURCE source = zerl_source_create_from_file(raw("a.zraw", 44100, 1, { 0.1f }).c_str(), 0);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(zerl_source_destroy(source), 1);
    // The handle value is unchanged after the first destroy, so the library must recognise that it
    // no longer names a source instead of following it.
    EXPECT_EQ(zerl_source_destroy(source), 0);
    EXPECT_EQ(zerl_source_play(source, 0), 0);
    EXPECT_EQ(zerl_shutdown(), 1);
    EXPECT_EQ(zerl_shutdown(), 1);
    EXPECT_EQ(zerl_source_create_from_file(raw("b.zraw", 44100, 1, { 0.1f }).c_str(), 0), nullptr);
}

TEST_F(ZerlTest, AppliesTheEffectsOfTheSettingsFile)
{
    install({ "zraw", "zscale" });
    start("# effects for every source\n"
          "effect 41 1=5   # halves, right inverted\n"
          "effect 99\n"
          "effect 41 level=15   # a named index, 1 whatever the effect\n");
    // The first line gives half with the right side inverted: 0.4 and 0.2 become 0.2 and -0.1.
    // Effect 99 does not exist and is left out without stopping the others. The last line scales
    // by 1.5 and inverts again: 0.3 and 0.15.
    Wav out = play(raw("a.zraw", 44100, 2, constant(3000, 0.4f, 0.2f)));
    ASSERT_EQ(out.frames, 3000);
    for (int64_t i = 0; i < out.frames; ++i) {
        ASSERT_FLOAT_EQ(out.left(i), 0.3f);
        ASSERT_FLOAT_EQ(out.right(i), 0.15f); // inverted twice
    }
}

TEST_F(ZerlTest, EffectsAddedAtRunTimeFollowThoseOfTheFile)
{
    install({ "zraw", "zscale" });
    start("effect 41 1=5\n");
    // Answers 1 when the line was understood and the effect added. The four refused lines below
    // must leave the list as it was: an unknown effect, a misspelt keyword, an empty line and a
    // null pointer.
    EXPECT_EQ(zerl_add_effect("effect 41 1=20"), 1);
    EXPECT_EQ(zerl_add_effect("effect 99"), 0);
    EXPECT_EQ(zerl_add_effect("effects 41"), 0);
    EXPECT_EQ(zerl_add_effect(""), 0);
    EXPECT_EQ(zerl_add_effect(nullptr), 0);
    Wav out = play(raw("a.zraw", 44100, 2, constant(3000, 0.4f, 0.2f)));
    ASSERT_EQ(out.frames, 3000);
    EXPECT_FLOAT_EQ(out.left(1000), 0.4f); // halved, then doubled
    EXPECT_FLOAT_EQ(out.right(1000), 0.2f); // inverted twice
}

TEST_F(ZerlTest, TellsHowFarASourceHasPlayedOfItsLength)
{
    install({ "zraw" });
    start();
    // Starts at a value the library would not give, so the checks below prove that both were
    // really written.
    int32_t position = -5, length = -5;
    EXPECT_EQ(zerl_source_get_time(nullptr, &position, &length), 0);
    // constant() gives two floats per frame and the file is declared mono, so it holds 22050
    // frames at 22050 Hz. That is exactly one second, the 1000 ms expected at the end.
    PZSOURCE source = zerl_source_create_from_file(
        raw("a.zraw", 22050, 1, constant(11025, 0.1f, 0.1f)).c_str(), 0);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(zerl_source_get_time(source, &position, &length), 1);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(length, -1); // the raw decoder gives no length
    EXPECT_EQ(zerl_source_get_time(source, nullptr, nullptr), 1);
    zerl_source_play(source, 0);
    zerl_source_set_finish_callback(source, on_finish);
    ASSERT_TRUE(notices.wait_for(1));
    // An ended source can still be asked until it is destroyed, and either pointer may be null
    // when its value is not wanted.
    EXPECT_EQ(zerl_source_get_time(source, &position, nullptr), 1);
    EXPECT_NEAR(position, 1000, 1); // at the output rate
    zerl_source_destroy(source);
    EXPECT_EQ(zerl_source_get_time(source, &position, &length), 0);
}

TEST_F(ZerlTest, DecodesThroughTheRealWavPlugIn)
{
    const fs::path zwav = fs::path(ORVEX_ADDONS_DIR) / "zwav.so";
    if (!fs::exists(zwav) || !have_tools())
        GTEST_SKIP() << "needs build/addons/zwav.so and sox";
    fs::copy_file(zwav, addons / "zwav.so");
    const fs::path in = dir / "tone.wav";
    ASSERT_EQ(
        std::system(
            ("sox -n -r 48000 -c 2 -b 16 " + in.string() + " synth 0.5 sine 441 vol 0.5").c_str()),
        0);
    // At the output's rate too, whose frames go straight into the ring: the length is
    // known as soon as a source is made, before it plays.
    const fs::path direct = dir / "direct.wav";
    ASSERT_EQ(
        std::system(
            ("sox -n -r 44100 -c 2 -b 16 " + direct.string() + " synth 0.25 sine 441").c_str()),
        0);
    start();
    for (const auto& [file, ms] : { std::pair { in, 500 }, std::pair { direct, 250 } }) {
        PZSOURCE source = zerl_source_create_from_file(file.c_str(), 0);
        int32_t length = 0;
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(zerl_source_get_time(source, nullptr, &length), 1);
        // Asking must not wait for the song to be decoded or played. Neither file has been started
        // here, so the length has to come from the decoder itself.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1)) << file;
        EXPECT_EQ(length, ms) << file;
        zerl_source_destroy(source);
    }
    Wav out = play(in);
    EXPECT_NEAR(double(out.frames), 22050.0, 4.0);
    for (int64_t i = 200; i < out.frames - 200; ++i)
        ASSERT_NEAR(out.left(i), 0.5f * std::sin(2 * M_PI * 441 * i / 44100), 0.01f) << i;
}

TEST(ZerlStreams, CallbacksAnswerBadArgumentsWithoutHarm)
{
    // Looks the function up by name in the running process, as a plug-in can, instead of through
    // the linker. It fails if the symbol is not exported from the program.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "zerl_address_get"), reinterpret_cast<void*>(&zerl_address_get));
    EXPECT_NE(zerl_address_get("stream_read"), nullptr);
    EXPECT_NE(zerl_address_get("stream_seek"), nullptr);
    EXPECT_NE(zerl_address_get("stream_tell"), nullptr);
    EXPECT_EQ(zerl_address_get("stream_write"), nullptr);
    EXPECT_EQ(zerl_address_get(nullptr), nullptr);
    auto read = reinterpret_cast<zerl_stream_read_fn>(zerl_address_get("stream_read"));
    auto seek = reinterpret_cast<zerl_stream_seek_fn>(zerl_address_get("stream_seek"));
    auto tell = reinterpret_cast<zerl_stream_tell_fn>(zerl_address_get("stream_tell"));
    char buffer[16];
    // Its address is not null but names no stream, so a null check alone would not be enough to
    // refuse it.
    int not_a_stream = 0;
    EXPECT_EQ(read(nullptr, buffer, 1, 4), 0);
    EXPECT_EQ(read(&not_a_stream, buffer, 1, 4), 0);
    EXPECT_EQ(seek(&not_a_stream, 0, 0), -1);
    EXPECT_EQ(tell(nullptr), -1);

    // A live stream of ten bytes, through the same code the library serves.
    const fs::path path = fs::temp_directory_path() / ("zerl-stream-" + std::to_string(getpid()));
    std::ofstream(path, std::ios::binary) << "0123456789";
    // The file is removed as soon as it is open. An open file stays readable until it is closed,
    // so the stream keeps its ten bytes and nothing is left behind if a check below fails.
    auto stream = zerl::FileStream::open(path);
    fs::remove(path);
    ASSERT_NE(stream, nullptr);
    void* handle = stream.get();
    EXPECT_EQ(zerl::stream_read(handle, nullptr, 1, 4), 0);
    EXPECT_EQ(zerl::stream_read(handle, buffer, -1, 4), 0);
    EXPECT_EQ(zerl::stream_read(handle, buffer, 1, -4), 0);
    EXPECT_EQ(zerl::stream_tell(handle), 0);
    // Asked for three items of four bytes, it finds ten bytes: two whole items are delivered and
    // the position stops at 8. The last two bytes stay unread instead of being handed out as part
    // of an item.
    EXPECT_EQ(zerl::stream_read(handle, buffer, 4, 3), 2); // only whole items
    EXPECT_EQ(zerl::stream_tell(handle), 8);
    // 8 - 9 would be before the start, so the call fails and the position must still be 8
    // afterwards. The next seek fails for its unknown origin.
    EXPECT_EQ(zerl::stream_seek(handle, -9, STREAM_FROM_CURRENT), -1);
    EXPECT_EQ(zerl::stream_tell(handle), 8);
    EXPECT_EQ(zerl::stream_seek(handle, 0, 7), -1);
    // Three back from the end is position 7. Success is 0, not the new position, as with fseek.
    EXPECT_EQ(zerl::stream_seek(handle, -3, STREAM_FROM_END), 0);
    EXPECT_EQ(zerl::stream_read(handle, buffer, 1, 16), 3);
    EXPECT_EQ(std::string(buffer, 3), "789");
    // Going past the end is allowed, and reading there delivers nothing, again as with a C file.
    EXPECT_EQ(zerl::stream_seek(handle, 100, STREAM_FROM_START), 0);
    EXPECT_EQ(zerl::stream_read(handle, buffer, 1, 1), 0);
    // The product is 2^60 bytes, which does not fit in 32 bits; the request has to end in 0 items
    // rather than in a wrapped size.
    EXPECT_EQ(zerl::stream_read(handle, buffer, 1 << 30, 1 << 30), 0);
    stream.reset();
    // `handle` still holds the address of the stream that reset() has just destroyed, so the
    // answer must not depend on what is now stored there.
    EXPECT_EQ(zerl::stream_read(handle, buffer, 1, 1), 0); // gone: refused
}

} // namespace

namespace {

// ---- The settings file ---------------------------------------------------------------

// The real effect plug-ins, or false when they have not been built.
bool install_real_effects(const fs::path& addons)
{
    // Stops at the first plug-in that is missing, possibly after copying others, so a test that
    // gets false has to skip and not go on with part of the effects.
    for (const char* name : { "z168", "zbassboost", "zcrossfeed" }) {
        const fs::path built = fs::path(ORVEX_ADDONS_DIR) / (std::string(name) + ".so");
        if (!fs::exists(built))
            return false;
        fs::copy_file(built, addons / built.filename());
    }
    return true;
}

TEST_F(ZerlTest, SettingsAreCheckedOnceWhenTheFileIsRead)
{
    install({ "zraw" });
    if (!install_real_effects(addons))
        GTEST_SKIP() << "needs the effect plug-ins in build/addons";
    const std::string conf = (addons / "zerl.conf").string();
    // Capturing starts before start(), because the complaints are made while the settings are
    // read. In the text below, the literal is broken after the mark: a hex escape takes in every
    // hex digit that follows, and the e of "effect" is one.
    testing::internal::CaptureStderr();
    // Saved with a byte-order mark, as Notepad writes it.
    start("\xEF\xBB\xBF"
          "effect 22 level=9\n"
          "effect 22 level=0   # plays as 6 too\n"
          "effect 9 level=2\n"
          "effect 22 level=4\n"
          "effect 1\n"
          "effect 22 7=2 level=3\n");
    const std::string said = testing::internal::GetCapturedStderr();
    for (const std::string& line : {
             conf + ":1: level=9 is outside 1 to 6; effect 22 plays 6\n",
             conf + ":2: level=0 is outside 1 to 6; effect 22 plays 6\n",
             conf + ":3: effect 9 takes no parameters; ignoring them\n",
             conf + ":6: effect 22 has no parameter 7; ignoring it\n",
         })
        EXPECT_NE(said.find(line), std::string::npos) << said;
    EXPECT_EQ(said.find(":4:"), std::string::npos) << said;
    EXPECT_EQ(said.find(":5:"), std::string::npos) << said;
    EXPECT_EQ(said.find("expected"), std::string::npos) << said; // the mark is no word
    EXPECT_EQ(said.find("level=3"), std::string::npos) << said;
    // Songs say nothing more.
    testing::internal::CaptureStderr();
    play(raw("a.zraw", 44100, 2, constant(2000, 0.1f, 0.1f)));
    play(raw("b.zraw", 44100, 2, constant(2000, 0.1f, 0.1f)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The bass boost limits its own output to full scale; the host gives it headroom, so a
// loud bass note is brought down by the mix's limiter instead of clipped, while a quiet
// one comes out as the plug-in alone makes it, to the bit.
TEST_F(ZerlTest, TheBassBoostIsGivenHeadroomAndTheMixIsNeverClipped)
{
    install({ "zraw" });
    if (!install_real_effects(addons))
        GTEST_SKIP() << "needs the effect plug-ins in build/addons";
    // One second of a 60 Hz sine, the same on both sides, at the given level.
    auto bass = [](float level) {
        std::vector<float> samples;
        for (int i = 0; i < 44100; ++i)
            for (int side = 0; side < 2; ++side)
                samples.push_back(level * float(std::sin(2 * M_PI * 60 * i / 44100.0)));
        return samples;
    };
    start("effect 9\n");
    const std::vector<float> quiet = bass(0.05f);
    // The two songs share one output file. The quiet note fills frames 0 to 44099 of it and is
    // read before the loud one is played, so loud_out holds both and the loud note starts at frame
    // 44100.
    const Wav quiet_out = play(raw("quiet.zraw", 44100, 2, quiet));
    const Wav loud_out = play(raw("loud.zraw", 44100, 2, bass(0.99f)));

    // The plug-in alone over the quiet note.
    void* library = dlopen((addons / "zbassboost.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr);
    auto instance = reinterpret_cast<zinstance_fn>(dlsym(library, "zinstance"));
    auto* creator = static_cast<zeffectcreator*>(instance(1)->creator);
    // The plug-in hands out its creator, and the creator makes the effect by number. The object
    // belongs to the plug-in and is given back through its own destroy function, not with delete.
    EffectObject* effect = creator->create_by_id(EFFECT_BASS_BOOST);
    std::vector<float> left(44100), right(44100);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = quiet[2 * i], right[i] = quiet[2 * i + 1];
    // The block only points at the two vectors, and the effect works in place, so afterwards they
    // hold the expected output. The whole second goes through in one call, so the comparison also
    // requires that the effect gives the same result however the host divides the song into
    // blocks.
    StereoBlock block { left.data(), right.data(), uint32_t(left.size()) };
    effect->process(effect, &block);
    effect->destroy(effect);
    ASSERT_EQ(quiet_out.frames, 44100);
    for (int64_t i = 0; i < 44100; ++i) {
        ASSERT_EQ(quiet_out.left(i), left[size_t(i)]) << i;
        ASSERT_EQ(quiet_out.right(i), right[size_t(i)]) << i;
    }

    // Clipped, the tops of the waves would be flat: runs of samples at full scale.
    int64_t longest_run = 0, run = 0;
    float highest = 0;
    for (int64_t i = 44100; i < loud_out.frames; ++i) {
        const float level = std::abs(loud_out.left(i));
        highest = std::max(highest, level);
        // Counts neighbouring samples at practically full scale and starts again at the first
        // lower one. A clipped top of 1.1 ms would be a run of about 48 samples, well above the 30
        // allowed. Only the left side is checked, as both carry the same note.
        run = level >= 0.999f ? run + 1 : 0;
        longest_run = std::max(longest_run, run);
    }
    EXPECT_LE(highest, 1.0f);
    // The limiter has to hold the note just under full scale; turning it far down would pass the
    // other two checks.
    EXPECT_GT(highest, 0.9f);
    EXPECT_LT(longest_run, 30) << "clipped"; // a 60 Hz wave's top stays there 1.1 ms
}

TEST_F(ZerlTest, TheSampleSettingsListEveryEffectAndChangeNothingAsShipped)
{
    install({ "zraw" });
    if (!install_real_effects(addons))
        GTEST_SKIP() << "needs the effect plug-ins in build/addons";
    std::ifstream in(ZERL_SAMPLE_SETTINGS);
    const std::string sample(
        (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only the commented form counts: the search text includes the # directly before the word
    // effect, followed by the effect's number.
    for (int id : { EFFECT_PHASE_INVERT, EFFECT_SWAP_CHANNELS, EFFECT_MONO_MIX, EFFECT_BASS_BOOST,
             EFFECT_CROSSFEED })
        EXPECT_NE(sample.find("#effect " + std::to_string(id)), std::string::npos) << id;
    // As shipped it is all comments: the sound passes untouched, with nothing said.
    testing::internal::CaptureStderr();
    start(sample);
    Wav out = play(raw("a.zraw", 44100, 2, constant(2000, 0.3f, -0.1f)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(out.frames, 2000);
    EXPECT_EQ(out.left(1999), 0.3f);
    EXPECT_EQ(out.right(1999), -0.1f);
    // The settings were read by the first start(), so the library has to be ended before the
    // changed file can be tried.
    zerl_shutdown();
    // Every line taken out of its comment is understood.
    std::string uncommented;
    std::istringstream lines(sample);
    // A search from the back limited to position 0 tests whether the line starts with #effect.
    // Only such lines lose their first character; explanations keep theirs and remain comments.
    for (std::string line; std::getline(lines, line);)
        uncommented += (line.rfind("#effect", 0) == 0 ? line.substr(1) : line) + "\n";
    testing::internal::CaptureStderr();
    start(uncommented);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// ---- A decoder that stops answering ---------------------------------------------------

// A file for the test decoder zhang: `mode` 1 hangs in open, 2 in read after `frames`.
// The hang lasts while `hold` exists.
fs::path hang_file(const fs::path& path, int32_t mode, int32_t frames, const fs::path& hold)
{
    // After the four bytes of magic come four 32-bit integers, so the path of the hold file starts
    // at byte 20 and runs to the end of the file without a terminator. Besides the two modes
    // above, mode 3 is used further down for a hang when the decoder is destroyed.
    std::ofstream out(path, std::ios::binary);
    const int32_t header[] = { 44100, 1, mode, frames };
    out.write("HANG", 4);
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    out << hold.string();
    return path;
}

// Looks once more after the time is up, so a file that appears during the last sleep still counts.
bool appears(const fs::path& path, std::chrono::milliseconds within)
{
    const auto until = std::chrono::steady_clock::now() + within;
    while (!fs::exists(path) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(path);
}

// Uses the steady clock, which does not jump when the system time is set, so the deadline checks
// below cannot be upset by that.
double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(ZerlTest, ADecoderHungInReadGivesUpOnlyItsSource)
{
    install({ "zraw", "zhang" });
    // Real time, as heard: the healthy song must not wait for the hung one.
    setenv("ZERL_OUTPUT", ("wav:" + wav.string()).c_str(), 1);
    setenv("ZERL_OUTPUT_FAST", "0", 1);
    ASSERT_EQ(zerl_init(addons.c_str()), 1);
    const fs::path hold = dir / "hold";
    // Must exist before the source is created: the decoder hangs only as long as this file is
    // there, and would otherwise simply play to its end.
    std::ofstream(hold) << "";
    const auto start = std::chrono::steady_clock::now();
    // 22050 frames are half a second of sound at 0.25, after which the decoder's read stops
    // returning. The healthy song has 66150 frames, 1.5 seconds, at 0.1, so the three possible
    // mixes can be told apart by value.
    PZSOURCE hung
        = zerl_source_create_from_file(hang_file(dir / "x.hang", 2, 22050, hold).c_str(), 0);
    PZSOURCE healthy = zerl_source_create_from_file(
        raw("b.zraw", 44100, 2, constant(66150, 0.1f, 0.1f)).c_str(), 0);
    ASSERT_NE(hung, nullptr);
    ASSERT_NE(healthy, nullptr);
    zerl_source_set_finish_callback(hung, on_finish);
    zerl_source_set_finish_callback(healthy, on_finish);
    zerl_source_play(hung, 0);
    zerl_source_play(healthy, 0);
    // The healthy song ends on time, then the hung one is given up and notified.
    ASSERT_TRUE(notices.wait_for(1));
    EXPECT_EQ(notices.sources[0], healthy);
    // 1.5 seconds of sound plus slack. Had the mixer waited for the hung decoder, this would be
    // over five.
    EXPECT_LT(seconds_since(start), 2.5);
    ASSERT_TRUE(notices.wait_for(2));
    EXPECT_EQ(notices.sources[1], hung);
    EXPECT_GT(seconds_since(start), 4.9);
    EXPECT_LT(seconds_since(start), 7.0);
    // Every frame of both was heard: the hung song's half second beside the other's 1.5 s.
    Wav out = read_wav(wav);
    int64_t both = 0, hung_alone = 0, healthy_alone = 0;
    for (int64_t i = 0; i < out.frames; ++i) {
        // Each comparison adds 0 or 1, and a frame can match only one of the three values. The two
        // songs need not have started in the same block, so the checks use sums: every frame with
        // the hung song in it makes 22050, every one with the healthy song 66150.
        both += out.left(i) == 0.1f + 0.25f;
        hung_alone += out.left(i) == 0.25f;
        healthy_alone += out.left(i) == 0.1f;
    }
    EXPECT_EQ(both + hung_alone, 22050);
    EXPECT_EQ(both + healthy_alone, 66150);
    // The three groups together are the whole output, so there is no silent or otherwise mixed
    // frame in it.
    EXPECT_EQ(both + hung_alone + healthy_alone, out.frames);
    EXPECT_EQ(zerl_source_given_up(hung), 1);
    EXPECT_EQ(zerl_source_given_up(healthy), 0);
    // Everything on the hung source returns at once, the library's end too.
    const auto calls = std::chrono::steady_clock::now();
    // Playing a given-up source is refused, while stopping and destroying it succeed. None of
    // these may wait for the decoder's thread, which is still stuck at this point.
    EXPECT_EQ(zerl_source_play(hung, 0), 0);
    EXPECT_EQ(zerl_source_stop(hung), 1);
    EXPECT_EQ(zerl_source_destroy(hung), 1);
    EXPECT_EQ(zerl_source_destroy(healthy), 1);
    EXPECT_EQ(zerl_shutdown(), 1);
    EXPECT_LT(seconds_since(calls), 0.5);
    EXPECT_EQ(notices.count(), 2u);
    // When the stuck call returns at last, what it held is freed.
    EXPECT_FALSE(fs::exists(dir / "hold.freed"));
    // Lets the stuck call return, here after the library has already been shut down. The decoder
    // writes hold.freed when its object is released, so the file shows that the memory was given
    // back late but not lost.
    fs::remove(hold);
    EXPECT_TRUE(appears(dir / "hold.freed", std::chrono::milliseconds(2000)));
}

TEST_F(ZerlTest, ADecoderHungInOpenFailsTheCreateAfterTheDeadline)
{
    install({ "zraw", "zhang" });
    start();
    // One file for each of the two hangs, so that each leaves its own .freed file and the checks
    // at the end can tell them apart.
    const fs::path hold = dir / "hold", hold_read = dir / "hold-read";
    std::ofstream(hold) << "";
    std::ofstream(hold_read) << "";
    // A source hung in read from its first call is destroyed at once.
    PZSOURCE stuck
        = zerl_source_create_from_file(hang_file(dir / "r.hang", 2, 0, hold_read).c_str(), 0);
    ASSERT_NE(stuck, nullptr);
    zerl_source_play(stuck, 0);
    // Time for the decoder's thread to get into the read that does not return; the destroy below
    // is then tested against a call in progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(zerl_source_destroy(stuck), 1);
    EXPECT_LT(seconds_since(start), 0.1);

    // Another thread's song plays meanwhile.
    std::thread beside([&] { play(raw("a.zraw", 44100, 2, constant(4000, 0.2f, 0.2f))); });
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(
        zerl_source_create_from_file(hang_file(dir / "o.hang", 1, 0, hold).c_str(), 0), nullptr);
    EXPECT_STREQ(zerl_last_error(), "the decoder did not answer within 5 s");
    EXPECT_GT(seconds_since(start), 4.9);
    EXPECT_LT(seconds_since(start), 6.0);
    // play() reports its own failures and uses the shared notices, so the thread has to be
    // finished before the output is examined.
    beside.join();
    EXPECT_EQ(read_wav(wav).frames, 4000);

    start = std::chrono::steady_clock::now();
    EXPECT_EQ(zerl_shutdown(), 1);
    EXPECT_LT(seconds_since(start), 0.5);
    fs::remove(hold);
    fs::remove(hold_read);
    EXPECT_TRUE(appears(dir / "hold.freed", std::chrono::milliseconds(2000)));
    EXPECT_TRUE(appears(dir / "hold-read.freed", std::chrono::milliseconds(2000)));
}

TEST_F(ZerlTest, ADecoderHungInDestroyHoldsUpShutdownOnlyUntilTheDeadline)
{
    install({ "zhang" });
    start();
    const fs::path hold = dir / "hold";
    std::ofstream(hold) << "";
    // Mode 3 plays its 3000 frames normally and hangs only when the decoder is destroyed. play()
    // still gets 1 from zerl_source_destroy, so it is the shutdown below that meets the stuck
    // call.
    Wav out = play(hang_file(dir / "d.hang", 3, 3000, hold));
    EXPECT_EQ(out.frames, 3000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(zerl_shutdown(), 1);
    EXPECT_LT(seconds_since(start), 6.0);
    fs::remove(hold);
    EXPECT_TRUE(appears(dir / "hold.freed", std::chrono::milliseconds(2000)));
}

// ---- What is not a regular file --------------------------------------------------------

TEST_F(ZerlTest, FifosAreRefusedWithoutWaitingForAWriter)
{
    install({ "zraw" });
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does here. One stands in each place where the library opens a file by itself: the settings,
    // a plug-in and a song.
    ASSERT_EQ(mkfifo((addons / "zerl.conf").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((addons / "zfifo.so").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "x.mp3").c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    setenv("ZERL_OUTPUT", ("wav:" + wav.string()).c_str(), 1);
    ASSERT_EQ(zerl_init(addons.c_str()), 1);
    struct Case {
        fs::path path;
        const char* why;
    } cases[] = {
        { dir / "x.mp3", "not a regular file" },
        { dir, "Is a directory" },
        { dir / "missing.mp3", "No such file or directory" },
        { raw("j.zraw", 44100, 1, { 0.1f }, "JUNK"), "no decoder for this format" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zerl_source_create_from_file(c.path.c_str(), 0), nullptr) << c.path;
        // The reason must belong to the call just made: each case expects a different text, so one
        // left over from the case before would be noticed.
        EXPECT_STREQ(zerl_last_error(), c.why) << c.path;
    }
    // Covers zerl_init and all four refusals together, so even a single wait for a deadline would
    // fail it.
    EXPECT_LT(seconds_since(start), 1.0);
}

// ---- Handles ---------------------------------------------------------------------------

std::atomic<PZSOURCE> chained_next { nullptr };
std::string chained_path;
// Frees the old source before making the new one, which is the moment when its handle value could
// be given out again. The new handle is stored before the notification is recorded, so that the
// test, woken by the record, finds it set.
void on_finish_start_next(PZSOURCE source)
{
    zerl_source_destroy(source);
    PZSOURCE next = zerl_source_create_from_file(chained_path.c_str(), 0);
    zerl_source_play(next, 0);
    zerl_source_set_finish_callback(next, on_finish);
    chained_next = next;
    notices.record(source);
}

// Linux lists each thread of the process as a folder here, and the iterator leaves out the dot
// entries, so the number of entries is the number of threads.
size_t thread_count()
{
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

// Nothing of the library runs once shutdown has returned: a source thread still unwinding
// could be the one to unload the plug-ins, after the caller has gone on.
TEST_F(ZerlTest, ShutdownReturnsOnceEverySourceThreadHasEnded)
{
    install({ "zraw" });
    // A thread first: a sanitizer starts a helper thread of its own with the first one.
    std::thread([] {}).join();
    const size_t before = thread_count();
    start();
    // 400000 samples are 200000 stereo frames, about 4.5 seconds, so the sources are usually still
    // busy when they are destroyed or the library is ended.
    const fs::path song = raw("a.zraw", 44100, 2, std::vector<float>(400000, 0.1f));
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 8; ++i) {
            PZSOURCE source = zerl_source_create_from_file(song.c_str(), 0);
            ASSERT_NE(source, nullptr);
            zerl_source_play(source, 0);
            // Half of the sources are destroyed just before the shutdown, with their threads
            // perhaps still ending; the other half are left for the shutdown to clean up.
            if (i % 2 == 0)
                zerl_source_destroy(source);
        }
        ASSERT_EQ(zerl_shutdown(), 1);
        // Counted directly after the return, with no grace period: a thread that is only about to
        // end counts as a failure. The rounds repeat because such a leftover shows up only by
        // chance.
        ASSERT_EQ(thread_count(), before) << "round " << round;
        ASSERT_EQ(zerl_init(addons.c_str()), 1);
    }
}

TEST_F(ZerlTest, AFreedHandleNeverNamesALaterSource)
{
    install({ "zraw" });
    start();
    const fs::path first = raw("a.zraw", 44100, 1, std::vector<float>(2000, 0.1f));
    chained_path = raw("b.zraw", 44100, 1, std::vector<float>(200000, 0.2f)).string();
    chained_next = nullptr;
    // `old` keeps its value after the callback has destroyed the source, and is then used while
    // the second song exists.
    PZSOURCE old = zerl_source_create_from_file(first.c_str(), 0);
    ASSERT_NE(old, nullptr);
    zerl_source_play(old, 0);
    zerl_source_set_finish_callback(old, on_finish_start_next);
    ASSERT_TRUE(notices.wait_for(1));
    // The notification freed `old` and started the next song: the old handle is dead.
    ASSERT_NE(chained_next.load(), nullptr);
    EXPECT_NE(chained_next.load(), old);
    // If the value had been given to the second song, these calls would answer 1 and cut that song
    // off; it has to go on and send the second notification below.
    EXPECT_EQ(zerl_source_destroy(old), 0);
    EXPECT_EQ(zerl_source_stop(old), 0);
    ASSERT_TRUE(notices.wait_for(2));
    EXPECT_EQ(notices.sources[1], chained_next.load());
    EXPECT_EQ(zerl_source_destroy(chained_next.load()), 1);
}

// ---- Sound device ---------------------------------------------------------------------

TEST_F(ZerlTest, PlaysThroughSdlEvenWithoutAUsableDriver)
{
    install({ "zraw" });
    // Without this variable the library plays through SDL instead of into a WAV. The driver name
    // set below is none that SDL knows, so no device can be opened; the song must still run to its
    // end and be notified.
    unsetenv("ZERL_OUTPUT");
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    ASSERT_EQ(zerl_init(addons.c_str()), 1);
    PZSOURCE source = zerl_source_create_from_file(
        raw("a.zraw", 44100, 2, constant(2205, 0.1f, 0.1f)).c_str(), 0);
    ASSERT_NE(source, nullptr);
    zerl_source_play(source, 0);
    zerl_source_set_finish_callback(source, on_finish);
    EXPECT_TRUE(notices.wait_for(1));
    zerl_source_destroy(source);
    EXPECT_EQ(zerl_shutdown(), 1);
}

TEST_F(ZerlTest, PlayToolPlaysInOrderAndFailsForUnreadableFiles)
{
    install({ "zraw" });
    const fs::path a = raw("a.zraw", 44100, 1, std::vector<float>(1500, 0.1f));
    const fs::path b = raw("b.zraw", 22050, 1, std::vector<float>(1000, 0.2f));
    const fs::path listing = dir / "listing.txt";
    // Runs the player as a separate process, with the output set for that command only.
    // std::system answers a wait status, from which the exit code has to be taken; -1 stands for a
    // process that did not exit normally.
    auto run = [&](const std::string& files) {
        std::string command = "ZERL_OUTPUT=wav:" + wav.string()
            + " ZERL_OUTPUT_FAST=1 " ZERL_PLAY " --addons " + addons.string() + " " + files + " >"
            + listing.string() + " 2>/dev/null";
        int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(run(a.string() + " " + b.string()), 0);
    // No status line when stdout is not a terminal.
    EXPECT_EQ(fs::file_size(listing), 0u);
    // 1500 frames of the first file and 1000 at half the output rate, which become 2000. Frame 700
    // is therefore inside the first song and frame 2500 inside the second, whose tolerance is
    // wider because it was converted.
    Wav out = read_wav(wav);
    ASSERT_NEAR(double(out.frames), 3500.0, 4.0);
    EXPECT_NEAR(out.samples[2 * 700], 0.1f, 1e-6);
    EXPECT_NEAR(out.samples[2 * 2500], 0.2f, 1e-3);
    EXPECT_EQ(run((dir / "missing.zraw").string() + " " + a.string()), 1);
    // The new run has written the file afresh, so it holds the one readable song alone. The exit
    // code of 1 reports the missing file but does not stop the list.
    EXPECT_EQ(read_wav(wav).frames, 1500); // the rest still plays
}

// Gains set while a source waits take effect from its first frame: a ramp is a straight
// slide with no step larger than its share, the level after it is exact, and a raised
// mix stays within full scale.
TEST_F(ZerlTest, SourceAndMasterGainsSlideToTheirLevels)
{
    install({ "zraw" });
    // Longer than the longest slide of 22050 frames, so every case has at least 7950 frames left
    // on which the final level can be checked.
    const int64_t frames = 30000;
    const fs::path song = raw("level.zraw", 44100, 2, constant(frames, 0.5f, -0.5f));
    struct Case {
        float source_db;
        int32_t ramp_ms;
        float master_db;
        int64_t ramp_frames; // where the slide ends
        float end; // the left level from there on
    } cases[] = {
        { -6.0f, 0, 0.0f, 0, 0.5f * std::pow(10.0f, -6.0f / 20) },
        { -120.0f, 500, 0.0f, 22050, 0.0f }, // a fade to silence in half a second
        { 0.0f, 0, -12.0f, 882, 0.5f * std::pow(10.0f, -12.0f / 20) }, // 20 ms
        { 12.0f, 0, 0.0f, 0, 1.0f }, // raised past full scale: clamped
        { 0.0f, 0, 0.0f, 0, 0.5f }, // both back to 0 dB
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source_db << " dB, master " << c.master_db);
        // A fresh output per case: the WAV holds this case alone, the master is at 0 dB.
        zerl_shutdown();
        fs::remove(wav);
        notices.reset(wav.string());
        start();
        PZSOURCE source = zerl_source_create_from_file(song.c_str(), 0);
        ASSERT_NE(source, nullptr);
        // Both gains are set before the source plays, so the slides start with its first frame and
        // the frame numbers of the table apply directly to the file. The master's slide lasts 20
        // ms, 882 frames, although no time is given for it.
        ASSERT_EQ(zerl_source_set_gain(source, c.source_db, c.ramp_ms), 1);
        ASSERT_EQ(zerl_set_master_gain(c.master_db), 1);
        zerl_source_play(source, 0);
        zerl_source_set_finish_callback(source, on_finish);
        ASSERT_TRUE(notices.wait_for(1));
        zerl_source_destroy(source);
        Wav out = read_wav(wav);
        ASSERT_EQ(out.frames, frames);
        // The share of one frame in a straight slide: from 0.5 to silence in 22050 frames is about
        // 0.000023 each. The maximum with 1 avoids dividing by zero in the cases without a slide,
        // whose first loop does not run at all.
        const float step = std::abs(c.end - 0.5f) / float(std::max<int64_t>(c.ramp_frames, 1));
        for (int64_t i = 1; i < c.ramp_frames; ++i)
            ASSERT_LE(std::abs(out.left(i) - out.left(i - 1)), step * 1.01f + 1e-7f) << i;
        // Every 97th frame is enough for a level that no longer changes. For the fade to -120 dB,
        // 0.5 times a millionth is far inside the tolerance around 0.
        for (int64_t i = c.ramp_frames; i < frames; i += 97) {
            ASSERT_NEAR(out.left(i), c.end, 1e-5) << i;
            ASSERT_NEAR(out.right(i), -c.end, 1e-5) << i;
        }
    }
    EXPECT_EQ(zerl_source_set_gain(nullptr, 0.0f, 0), 0);
}

// What a player needs to tell dead air: how long the output has had no sound.
TEST_F(ZerlTest, TellsHowLongTheOutputHasBeenQuiet)
{
    int32_t quiet = 0, device = 0;
    EXPECT_EQ(zerl_output_heard(&quiet, &device), 0); // before zerl_init
    install({ "zraw" });
    start();
    ASSERT_EQ(zerl_output_heard(&quiet, &device), 1);
    // -1 stands for no sound heard yet, as opposed to 0, which would mean sound right now.
    EXPECT_EQ(quiet, -1);
    EXPECT_EQ(device, 1);
    struct Case {
        float level;
        float master_db;
        bool sound;
    } cases[] = {
        { 0.25f, 0.0f, true }, { 0.0005f, 0.0f, false }, // below -60 dBFS
        { 0.0f, 0.0f, false }, { 0.25f, -40.0f, true }, // turned down is still sound
    };
    // The threshold of -60 dBFS is an amplitude of 0.001. The second case, 0.0005, lies below it;
    // the last one, 0.25 turned down by 40 dB, is 0.0025 and still above.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.level << " at " << c.master_db << " dB");
        zerl_set_master_gain(c.master_db);
        const fs::path song = raw("quiet.zraw", 44100, 2, constant(2000, c.level, c.level));
        PZSOURCE source = zerl_source_create_from_file(song.c_str(), 0);
        ASSERT_NE(source, nullptr);
        zerl_source_set_finish_callback(source, on_finish);
        // Every round starts counting at zero, so wait_for(1) works each time. The callback is
        // already armed at this point, but it cannot come before the source is played on the next
        // line.
        notices.reset(wav.string());
        zerl_source_play(source, 0);
        ASSERT_TRUE(notices.wait_for(1));
        zerl_source_destroy(source);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        ASSERT_EQ(zerl_output_heard(&quiet, nullptr), 1);
        if (c.sound) {
            EXPECT_GE(quiet, 50);
            EXPECT_LT(quiet, 1000);
        } else {
            // Two pauses of 60 ms, the one at the end of the round before and the one just above,
            // have passed since the last audible sample. A silent song must not have set the count
            // back.
            EXPECT_GE(quiet, 110); // the sound of the case before, or none
        }
        // Adds to the quiet time that the next round checks when its own song makes no sound.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
}

// ---- Sources chained at the sample -----------------------------------------------------

// The real decoder plug-ins of the build: false when the PCM and module decoders have not
// been built; the compressed ones are installed where they were.
bool install_real_decoders(const fs::path& addons)
{
    for (const char* name :
        { "zwav", "zau", "zaiff", "z200", "zflac", "zvorbis", "zopus", "zm4a" }) {
        const fs::path built = fs::path(ORVEX_ADDONS_DIR) / (std::string(name) + ".so");
        // A plug-in's folder of its own holds the part it loads later (zm4a's FFmpeg).
        const fs::path part = fs::path(ORVEX_ADDONS_DIR) / name;
        if (fs::is_directory(part))
            fs::copy(part, addons / name, fs::copy_options::recursive);
        // The second letter tells which plug-ins may be missing: f, v, o and m are zflac, zvorbis,
        // zopus and zm4a. A missing zwav, zau, zaiff or z200 makes the function answer false. A
        // new name in the list above has to fit this rule.
        if (fs::exists(built))
            fs::copy_file(built, addons / built.filename());
        else if (name[1] != 'f' && name[1] != 'v' && name[1] != 'o' && name[1] != 'm')
            return false;
    }
    return true;
}

struct ChainCase {
    const char* format; // a file extension
    int rate;
};

void PrintTo(const ChainCase& c, std::ostream* out)
{
    *out << c.format << " at " << c.rate << " Hz";
}

// song() makes its files with outside encoders, so the tests first check that the tool for the
// format is there. Every format gets the same tones, and the module is written in code without any
// tool.
class ZerlChainTest : public ZerlTest, public ::testing::WithParamInterface<ChainCase> {
protected:
    // A short stereo song of `format`, told apart by its tone.
    fs::path song(const std::string& name, int rate, int tone)
    {
        const std::string format = GetParam().format;
        const fs::path path = dir / (name + "." + format);
        if (format == "mod") {
            modwriter::Song module;
            module.orders = { 0 };
            // The tone only picks a note here, so that the songs differ: 440 gives 36 + 8 = 44,
            // 330 gives 54 and 550 gives 58. The rate is not used, as a module has none of its
            // own.
            module.patterns = { modwriter::note_pattern(16, 36 + tone % 24) };
            module.sample = modwriter::wave_sample();
            const auto bytes = modwriter::write_mod(module);
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            return path;
        }
        const bool pcm = format == "wav" || format == "au" || format == "aiff";
        // sox writes the three uncompressed formats directly, going by the extension. For the
        // others it writes a WAV beside the target, which the encoder then reads.
        const fs::path made = pcm ? path : dir / (name + ".wav");
        // Two sines for two channels, the right one a fifth above the left: 440 and 660 Hz. A
        // swapped or doubled side would be noticed as well as a wrong song.
        std::string command = "sox -n -r " + std::to_string(rate) + " -c 2 -b 16 " + made.string()
            + " synth 0.7 sine " + std::to_string(tone) + " sine " + std::to_string(tone * 3 / 2)
            + " vol 0.5";
        const std::string in = made.string(), out = path.string();
        if (format == "mp3")
            command += " && lame --quiet " + in + " " + out;
        else if (format == "flac")
            command += " && flac -s -f " + in + " -o " + out;
        else if (format == "ogg")
            command += " && oggenc -Q -q 5 " + in + " -o " + out;
        else if (format == "opus")
            command += " && opusenc --quiet " + in + " " + out;
        else if (format == "m4a")
            command += " && ffmpeg -v error -y -i " + in + " -c:a aac -aac_pns 0 -b:a 160k "
                + "-movie_timescale " + std::to_string(rate) + " " + out;
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    }
};

// The second song begins at the sample after the first one's last, its own gain applied
// from there: the output is what each gives alone, back to back, with effects on. A quiet
// song plays under both, so that a gap would be heard as it alone, not left out of the
// output.
TEST_P(ZerlChainTest, TheNextSongStartsAtTheSampleWhereTheFirstEnds)
{
    if (!have_tools())
        GTEST_SKIP() << "sox and lame are needed";
    if (!install_real_decoders(addons) || !install_real_effects(addons))
        GTEST_SKIP() << "needs the plug-ins in build/addons";
    const std::string format = GetParam().format;
    // sox stands for the formats that need nothing further; lame, which the MP3 cases use, has
    // already been checked above.
    const char* tool = format == "flac" ? "flac"
        : format == "ogg"               ? "oggenc"
        : format == "opus"              ? "opusenc"
        : format == "m4a"               ? "ffmpeg"
                                        : "sox";
    if (std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) != 0)
        GTEST_SKIP() << tool << " is needed";
    install({ "zraw", "zhang" });
    const int rate = GetParam().rate;
    const fs::path first = song("first", rate, 440), second = song("second", rate, 330),
                   third = song("third", rate, 550);
    std::vector<float> quiet;
    for (int64_t i = 0; i < 3 * 44100; ++i)
        for (int side = 0; side < 2; ++side)
            quiet.push_back(0.01f * float(std::sin(2 * M_PI * 1000 * double(i) / 44100)));
    const fs::path bed = raw("bed.zraw", 44100, 2, quiet);
    start("effect 9\neffect 22 level=3\n");
    // Each alone, the second 6 dB down.
    const Wav bed_alone = play(bed);
    // The module is loud: brought down, so that with the quiet song the mix stays within
    // full scale, where the limiter is not there.
    const float first_db = format == "mod" ? -12.0f : 0.0f, second_db = first_db - 6.0f;
    int64_t first_frames = 0;
    // Plays both songs one after the other into the same file, which then holds the quiet song,
    // the first and the second, in this order. When the second one's turn comes, the file ends
    // with the first, so the difference to the quiet song is the first one's length.
    for (auto [path, db] : { std::pair { first, first_db }, { second, second_db } }) {
        if (path == second)
            first_frames = read_wav(wav).frames - bed_alone.frames;
        PZSOURCE alone = zerl_source_create_from_file(path.c_str(), 0);
        ASSERT_NE(alone, nullptr);
        zerl_source_set_gain(alone, db, 0);
        const size_t before = notices.count();
        zerl_source_play(alone, 0);
        zerl_source_set_finish_callback(alone, on_finish);
        ASSERT_TRUE(notices.wait_for(before + 1));
        zerl_source_destroy(alone);
    }
    const Wav apart = read_wav(wav);
    const int64_t songs = apart.frames - bed_alone.frames; // both, back to back
    ASSERT_GT(first_frames, 1000);
    ASSERT_GT(songs, first_frames + 1000);
    // The quiet song lasts 3 seconds and the two together about 1.4, so it is still playing for at
    // least a second after the second one ends. The whole change between them lies under it.
    ASSERT_LT(songs, bed_alone.frames - 44100);

    PZSOURCE under = zerl_source_create_from_file(bed.c_str(), 0);
    PZSOURCE a = zerl_source_create_from_file(first.c_str(), 0);
    PZSOURCE b = zerl_source_create_from_file(second.c_str(), 0);
    PZSOURCE c = zerl_source_create_from_file(third.c_str(), 0);
    ASSERT_TRUE(under != nullptr && a != nullptr && b != nullptr && c != nullptr);
    zerl_source_set_gain(a, first_db, 0);
    zerl_source_set_gain(b, second_db, 0);
    ASSERT_EQ(zerl_source_set_next(a, c), 1);
    // The third song must never be heard after this; a remnant of the earlier choice would show in
    // the sample comparison at the end.
    ASSERT_EQ(zerl_source_set_next(a, b), 1); // replaces the choice
    EXPECT_EQ(zerl_source_set_next(a, a), 0);
    zerl_source_set_finish_callback(a, on_finish);
    zerl_source_set_finish_callback(b, on_finish);
    zerl_source_set_finish_callback(under, on_finish);
    // The quiet song and the first start in one block: the mixer waits for a silent
    // source whose decoder is held, and that is let go once both play.
    const fs::path hold = dir / "hold";
    std::ofstream(hold) << "";
    // A decoder that hangs in its very first read and so delivers no frame. It is started before
    // the other two and released only when both are playing, which holds the mixer back until they
    // can begin together.
    PZSOURCE held
        = zerl_source_create_from_file(hang_file(dir / "held.hang", 2, 0, hold).c_str(), 0);
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(zerl_source_play(held, 0), 1);
    ASSERT_EQ(zerl_source_play(under, 0), 1);
    ASSERT_EQ(zerl_source_play(a, 0), 1);
    fs::remove(hold);
    // The quiet song and the two songs played alone have already given three notifications, so the
    // new ones are entries 3, 4 and 5. The sources `c` and `held` have no callback and add none.
    ASSERT_TRUE(notices.wait_for(6));
    {
        std::lock_guard guard(notices.lock);
        EXPECT_EQ(notices.sources[3], a);
        EXPECT_EQ(notices.sources[4], b);
        EXPECT_EQ(notices.sources[5], under);
    }
    // Tells which source really took over at the end, not merely which one had been chosen.
    EXPECT_EQ(zerl_source_followed_by(a), b);
    EXPECT_EQ(zerl_source_followed_by(b), nullptr);
    // Too late: the first has ended, nothing is chained, the third stays stopped.
    EXPECT_EQ(zerl_source_set_next(a, c), 0);
    EXPECT_EQ(zerl_source_set_next(b, c), 0);
    const Wav out = read_wav(wav);
    // The quiet song is the longest, so this pass adds exactly its length; the chained songs lie
    // inside it.
    ASSERT_EQ(out.frames, apart.frames + bed_alone.frames);
    // Skips everything recorded before this pass. The pointer below skips only the quiet song, so
    // it starts at the first song alone, followed directly by the second.
    const float* heard = out.samples.data() + 2 * apart.frames;
    const float* songs_alone = apart.samples.data() + 2 * bed_alone.frames;
    for (int64_t i = 0; i < 2 * bed_alone.frames; ++i) {
        const float song = i < 2 * songs ? songs_alone[i] : 0.0f;
        // Every sample must be the exact sum of the quiet song and the two recorded back to back.
        // A gap or overlap of one frame at the change would shift the whole second song and fail
        // from there on.
        ASSERT_EQ(heard[i], bed_alone.samples[size_t(i)] + song)
            << "sample " << i << "; the first song has " << 2 * first_frames;
    }
    for (PZSOURCE source : { under, a, b, c, held })
        zerl_source_destroy(source);
}

INSTANTIATE_TEST_SUITE_P(Decoders, ZerlChainTest,
    ::testing::Values(ChainCase { "mp3", 44100 }, ChainCase { "mp3", 48000 },
        ChainCase { "wav", 44100 }, ChainCase { "wav", 48000 }, ChainCase { "au", 44100 },
        ChainCase { "au", 48000 }, ChainCase { "aiff", 44100 }, ChainCase { "aiff", 48000 },
        ChainCase { "mod", 44100 }, ChainCase { "flac", 44100 }, ChainCase { "flac", 48000 },
        ChainCase { "ogg", 44100 }, ChainCase { "ogg", 48000 }, ChainCase { "opus", 48000 },
        ChainCase { "m4a", 44100 }, ChainCase { "m4a", 48000 }),
    [](const auto& info) {
        return std::string(info.param.format) + std::to_string(info.param.rate);
    });

// Stopping, playing or destroying the chosen next before the end unchains it; the first
// then ends alone.
TEST_F(ZerlTest, TheNextStoppedPlayedOrDestroyedBeforeTheEndIsUnchained)
{
    install({ "zraw" });
    start();
    const fs::path first = raw("a.zraw", 44100, 2, constant(3000, 0.1f, 0.1f));
    const fs::path second = raw("b.zraw", 44100, 2, constant(3000, 0.2f, 0.2f));
    // Three ways to undo the choice: 0 stops the chosen source, 1 destroys it, and 2 sets the next
    // one to null.
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        PZSOURCE a = zerl_source_create_from_file(first.c_str(), 0);
        PZSOURCE b = zerl_source_create_from_file(second.c_str(), 0);
        ASSERT_EQ(zerl_source_set_next(a, b), 1);
        if (way == 0)
            zerl_source_stop(b);
        else if (way == 1)
            zerl_source_destroy(b);
        else
            ASSERT_EQ(zerl_source_set_next(a, nullptr), 1);
        const size_t before = notices.count();
        zerl_source_play(a, 0);
        zerl_source_set_finish_callback(a, on_finish);
        ASSERT_TRUE(notices.wait_for(before + 1));
        EXPECT_EQ(zerl_source_followed_by(a), nullptr);
        int32_t position = -1;
        // In way 1 the source no longer exists. In the other two it must still be at 0, which
        // shows that it was never started.
        if (way != 1) {
            EXPECT_EQ(zerl_source_get_time(b, &position, nullptr), 1);
            EXPECT_EQ(position, 0);
            EXPECT_EQ(zerl_source_set_next(b, a), 0); // a has ended: not a stopped source
        }
        zerl_source_destroy(a);
        // In way 1 this is the second destroy of the same handle, which is refused with 0 and does
        // no harm.
        zerl_source_destroy(b);
    }
    // Three rounds of 3000 frames from the first song alone. Had the second been played even once,
    // the file would be longer.
    EXPECT_EQ(read_wav(wav).frames, 3 * 3000);
}

// ---- Seeking ----------------------------------------------------------------------------

TEST_F(ZerlTest, SeekMovesAnMp3ToTheSampleAndAPlugInSongThroughItsDecoder)
{
    if (!have_tools())
        GTEST_SKIP() << "sox and lame are needed";
    const fs::path source = dir / "tone.wav", mp3 = dir / "tone.mp3";
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 " + source.string()
                  + " synth 1.3 sine 440 sine 660 vol 0.5 && lame --quiet " + source.string() + " "
                  + mp3.string())
                              .c_str()),
        0);
    const std::vector<float> direct = mpg123_decode(mp3);
    install({ "zraw" });
    start();
    PZSOURCE song = zerl_source_create_from_file(mp3.c_str(), 0);
    ASSERT_NE(song, nullptr);
    // Set before the song is played, so the output has to begin at the new place with nothing from
    // the start of the song before it.
    ASSERT_EQ(zerl_source_seek(song, 500), 1);
    int32_t position = -1;
    zerl_source_get_time(song, &position, nullptr);
    EXPECT_EQ(position, 500);
    zerl_source_play(song, 0);
    zerl_source_set_finish_callback(song, on_finish);
    ASSERT_TRUE(notices.wait_for(1));
    EXPECT_EQ(zerl_source_seek(song, 0), 0); // ended
    zerl_source_destroy(song);
    const Wav out = read_wav(wav);
    // 500 ms are 22050 frames, two samples each. The rest must match the reference exactly, which
    // also shows that the decoder's state after the jump is the same as if it had decoded up to
    // that point.
    const size_t skipped = 22050 * 2;
    ASSERT_EQ(out.samples.size(), direct.size() - skipped);
    for (size_t i = 0; i < out.samples.size(); ++i)
        ASSERT_EQ(out.samples[i], direct[skipped + i]) << i;

    // A plug-in's seek; a playing source moved back.
    PZSOURCE raw_song = zerl_source_create_from_file(
        raw("r.zraw", 44100, 2, constant(4000, 0.3f, 0.3f)).c_str(), 0);
    // 50 ms into a song of 4000 frames, which is about 90 ms long. The decoder here is a plug-in,
    // and the position is checked without playing it.
    ASSERT_EQ(zerl_source_seek(raw_song, 50), 1);
    zerl_source_get_time(raw_song, &position, nullptr);
    EXPECT_EQ(position, 50);
    EXPECT_EQ(zerl_source_seek(nullptr, 0), 0);
    zerl_source_destroy(raw_song);
}

TEST_F(ZerlTest, SupportedExtensionsAreThoseTheLoadedDecodersTake)
{
    // Before zerl_init the answer is an empty string, not a null pointer. With no plug-in
    // installed it is mp3 alone, which the library decodes by itself.
    EXPECT_STREQ(zerl_supported_extensions(), "");
    start();
    EXPECT_STREQ(zerl_supported_extensions(), "mp3");
    zerl_shutdown();
    if (!install_real_decoders(addons))
        GTEST_SKIP() << "needs the decoder plug-ins in build/addons";
    start();
    // Split into words before searching, because a plain text search would find short names inside
    // others, such as au or it.
    std::istringstream words(zerl_supported_extensions());
    std::vector<std::string> got;
    for (std::string word; words >> word;)
        got.push_back(word);
    for (const char* expected :
        { "mp3", "wav", "au", "snd", "aiff", "aif", "mod", "s3m", "xm", "it" })
        EXPECT_NE(std::find(got.begin(), got.end(), expected), got.end()) << expected;
    for (auto [plugin, extension] : { std::pair { "zflac", "flac" }, { "zvorbis", "ogg" },
             { "zopus", "opus" }, { "zm4a", "m4a" } })
        if (fs::exists(addons / (std::string(plugin) + ".so"))) {
            // Checked only for the decoders that were really copied, since install_real_decoders
            // lets these four be absent.
            EXPECT_NE(std::find(got.begin(), got.end(), extension), got.end()) << extension;
        }
    EXPECT_EQ(std::find(got.begin(), got.end(), "midi"), got.end());
}

} // namespace
