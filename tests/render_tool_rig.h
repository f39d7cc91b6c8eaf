// zelk-render run as a user runs it, in a scratch folder of its own: its files
// read back and written for it, and its peak memory.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hostlib/module_library.h"
#include "render_tool_run.h"
#include "tools/render/audio_file.h"

namespace zelk::test {

namespace fs = std::filesystem;
using render::Audio;
using ToolRun = CommandRun;


// Runs the tool directly (no shell) and returns its peak resident set in KB,
// -1 when it did not exit with 0.
inline long peakMemoryKb(const std::vector<std::string>& args) {
    // The child must leave through _exit when execv fails, or it would run on as a second copy of
    // the test program. Its 127 then makes the parent return -1, as does a failed fork or a death
    // by signal.
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<std::string> all = {hostlib::besideExecutable("zelk-render")};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back("-q");
        // These pointers lead into the strings of `all`, so `all` must not grow or change between
        // here and execv.
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    // wait4 reports the usage of this one child, where getrusage would mix in the other commands
    // the test has run.
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
inline std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class RenderTool : public ScratchFolderTest {
protected:
    Audio read(const std::string& name) const {
        Audio audio;
        std::string error;
        EXPECT_TRUE(render::readAudio(path(name), audio, error)) << error;
        return audio;
    }
    // ASSERT_TRUE leaves this helper and not the test that called it, so a test goes on after a
    // failed write, with the failure recorded.
    void write(const std::string& name, const Audio& audio) const {
        std::string error;
        ASSERT_TRUE(render::writeAudio(path(name), audio, render::SampleFormat::Float32, error)) << error;
    }
    // A status other than 0 is recorded as a failure, but the run is still returned and the test
    // continues.
    ToolRun renderOk(std::vector<std::string> args) {
        ToolRun run = runRenderTool(args);
        EXPECT_EQ(run.status, 0) << run.output;
        return run;
    }
    // Subfolders are listed by name but not entered, and the order is whatever the file system
    // gives.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        return names;
    }
};

inline Audio mono(size_t frames, float value = 0.0f, double rate = 44100.0) {
    Audio a;
    a.sampleRate = rate;
    a.channels.assign(1, std::vector<float>(frames, value));
    return a;
}

inline float peakOf(const std::vector<float>& x) { return peakBetween(x, 0, x.size()); }

}  // namespace zelk::test
