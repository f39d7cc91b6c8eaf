// Runs the built zelk-render as a user does, in a scratch folder of its own
// per test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "hostlib/module_library.h"
#include "run_command.h"

namespace zelk::test {

// The command line that runs the built zelk-render with `args`, quoted.
inline std::string renderToolCommand(const std::vector<std::string>& args) {
    std::string command = shellQuoted(hostlib::besideExecutable("zelk-render"));
    for (const std::string& a : args) command += " " + shellQuoted(a);
    return command;
}

inline CommandRun runRenderTool(const std::vector<std::string>& args) { return runCommand(renderToolCommand(args)); }

// The largest magnitude among samples [from, to) of a channel.
inline float peakBetween(const std::vector<float>& x, size_t from, size_t to) {
    float peak = 0.0f;
    for (size_t i = from; i < std::min(to, x.size()); ++i) peak = std::max(peak, std::fabs(x[i]));
    return peak;
}

// How many times `what` occurs in `text` (overlapping ones too).
inline size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A fresh, empty folder for each test, removed afterwards.
class ScratchFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("zelk-test-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    std::filesystem::path dir;
};

}  // namespace zelk::test
