// A scratch folder that stands in for drive C: for the length of one test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class TempDrive : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern
            = (std::filesystem::temp_directory_path() / "orvex-drive-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        const char* old = std::getenv("ORVEX_DRIVE_C");
        if (old)
            saved_drive = old;
        had_drive = old != nullptr;
        setenv("ORVEX_DRIVE_C", root.c_str(), 1);
    }

    void TearDown() override
    {
        if (had_drive)
            setenv("ORVEX_DRIVE_C", saved_drive.c_str(), 1);
        else
            unsetenv("ORVEX_DRIVE_C");
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    // Creates the file (and its folders) under the drive; a name ending in "/" is a folder.
    void make(const std::string& relative, const std::string& content = "x")
    {
        std::filesystem::path path = root / relative;
        if (relative.ends_with('/')) {
            std::filesystem::create_directories(path);
            return;
        }
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    std::filesystem::path root;

private:
    std::string saved_drive;
    bool had_drive = false;
};
