// Paths for files that tests write, unique per test: CTest runs tests in
// parallel processes. The path must be the same in a death test's child, which
// runs the test again in a process of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

inline std::string TestFilePath(const std::string& name) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : "none";
    // The run's id is set once by the test main and inherited by death-test
    // children, so concurrent runs of one test (two build trees) stay apart.
    const char* run = std::getenv("VIMBLE_TEST_RUN");
    return ::testing::TempDir() + "vimble_" + (run ? run : "0") + "_" + test + "_" + name;
}
