// Files that tests write and read.
#pragma once

#include <gtest/gtest.h>
#include <ftw.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// A path unique per test: CTest runs tests in parallel processes. The path must
// be the same in a death test's child, which runs the test again in a process
// of its own.

inline std::string TestFilePath(const std::string& name) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : "none";
    // The run's id is set once by the test main and inherited by death-test
    // children, so concurrent runs of one test (two build trees) stay apart.
    const char* run = std::getenv("VIMBLE_TEST_RUN");
    return ::testing::TempDir() + "vimble_" + (run ? run : "0") + "_" + test + "_" + name;
}

// The whole file, or "" when it cannot be read.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
// The whole file into contents; false when it cannot be opened.
inline bool ReadFile(const std::string& path, std::string* contents) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    *contents = text.str();
    return true;
}

inline void WriteFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary);
    out << contents;
}
inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Removes a folder and everything in it (links are removed, not followed).
inline void RemoveTree(const std::string& path) {
    nftw(path.c_str(), [](const char* entry, const struct stat*, int, struct FTW*) { return std::remove(entry); }, 16,
         FTW_DEPTH | FTW_PHYS);
}
