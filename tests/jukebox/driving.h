// Driving the jukebox in-process on the headless platform: shell steps that make test
// files, key presses, the message loop and what was drawn.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "OrvexJukebox.h"
#include "headless/inspect.h"
#include "queue.h"
#include "startup.h"
#include "strip.h"
#include "win32.h"
#include "window.h"

namespace jukebox_test {

inline void Shell(const std::string& command)
{
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

inline void Pump()
{
    orvex::headless::pump();
}

inline void Press(UINT key)
{
    orvex::headless::key(key);
    orvex::headless::key(key, false);
    Pump();
}

// Pumps until `done` holds, for at most `seconds`; whether it came to hold.
template <typename Done> bool PumpUntil(Done done, double seconds = 15)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Pump();
    }
    return true;
}

// Until no source is being made for the queue: the song a code starts is playing.
inline void Settle()
{
    PumpUntil([] { return !QueueBusy(); }, 20);
}

// Keys typed, and what they start begun.
inline void Type(const std::string& keys)
{
    orvex::headless::type(keys);
    Settle();
}

inline bool DrewText(const std::string& text, int x, int y)
{
    for (const auto& t : orvex::headless::texts())
        if (t.text == text && t.x == x && t.y == y)
            return true;
    return false;
}

// Starts the jukebox on the headless platform over `drive` (drive C:, with the owner's
// config and cache folders inside), the host's output being `output` (ZERL_OUTPUT).
inline void StartOn(const std::filesystem::path& drive, const std::string& output)
{
    setenv("ORVEX_DRIVE_C", drive.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (drive / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (drive / "cache").c_str(), 1);
    setenv("XDG_STATE_HOME", (drive / "state").c_str(), 1);
    setenv("ZERL_OUTPUT", output.c_str(), 1);
    unsetenv("ZERL_OUTPUT_FAST");
    ASSERT_EQ(chdir(ORVEX_BUILD_DIR), 0);
    ASSERT_TRUE(orvex::headless::activate());
    orvex::headless::set_real_sleep(false);
    ASSERT_TRUE(StartJukebox());
    Pump();
}

inline void StopOn(const std::filesystem::path& drive)
{
    StopQueue();
    zerl_shutdown();
    std::filesystem::remove_all(drive);
}

} // namespace jukebox_test
