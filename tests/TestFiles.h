// Paths for files that tests write, unique per test: CTest runs tests in
// parallel processes. The path must be the same in a death test's child, which
// runs the test again in a process of its own.
#pragma once

#include <gtest/gtest.h>

#include <string>

inline std::string TestFilePath(const std::string& name) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : "none";
    return ::testing::TempDir() + "vimble_" + test + "_" + name;
}
