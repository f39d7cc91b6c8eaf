// zelk-render and the files around it: nothing it reads is lost, nothing it
// writes replaces what it should not, and memory stays bounded.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <thread>

#include "render_tool_rig.h"

namespace zelk {
namespace {

using namespace test;

// Root, allowed a private mount namespace and a tmpfs in it.
bool mayUsePrivateMounts(const std::string& mountPoint) {
    return geteuid() == 0 &&
           std::system(("unshare -m sh -c " + shellQuoted("mount -t tmpfs none " + mountPoint) + " >/dev/null 2>&1").c_str()) == 0;
}

TEST_F(RenderTool, OutputsArePutInPlaceWithoutReplacingWhatIsThere) {
    const std::vector<std::string> sound = {"noise", "--length", "0.1"};
    auto render = [&](const std::string& out) {
        std::vector<std::string> a = sound;
        a.insert(a.begin() + 1, out);
        return renderOk(a);
    };
    // A symlink is written through to its target.
    fs::create_symlink("target.wav", dir / "link.wav");
    render(path("link.wav"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.wav"));
    EXPECT_EQ(read("target.wav").frames(), read("link.wav").frames());
    // A replaced file keeps its mode.
    render(path("kept.wav"));
    fs::permissions(dir / "kept.wav", fs::perms(0640));
    render(path("kept.wav"));
    EXPECT_EQ(fs::status(dir / "kept.wav").permissions(), fs::perms(0640));
    // A FIFO receives the finished file. The test holds it open both ways, so
    // that nothing blocks, and the file fits in the pipe's 64 KB.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    const int fifo = open(path("fifo").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fifo, 0);
    render(path("fifo"));
    std::string received(1 << 16, '\0');
    const ssize_t got = ::read(fifo, received.data(), received.size());
    received.resize(got > 0 ? static_cast<size_t>(got) : 0);
    close(fifo);
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
    EXPECT_EQ(received, fileBytes(path("kept.wav")));
    EXPECT_EQ(leftovers().size(), 4u);
}

TEST_F(RenderTool, StandardStreamsCarryTheSoundAndTheSummaryGoesToStandardError) {
    renderOk({"noise", path("ref.wav"), "--length", "0.1"});
    const std::string out = shellQuoted(path("out.wav"));
    const ToolRun piped = runCommand("{ " + renderToolCommand({"noise", "-", "--length", "0.1"}) + " > " + out + "; }");
    EXPECT_EQ(piped.status, 0) << piped.output;
    EXPECT_NE(piped.output.find("wrote -"), std::string::npos) << piped.output;
    EXPECT_EQ(fileBytes(path("out.wav")), fileBytes(path("ref.wav")));
    const ToolRun in = runCommand("{ cat " + out + " | " + renderToolCommand({"-", path("again.wav"), "--tail", "0"}) + "; }");
    EXPECT_EQ(in.status, 0) << in.output;
    EXPECT_EQ(read("again.wav").frames(), read("ref.wav").frames());
}

TEST_F(RenderTool, FailuresKnownBeforeRenderingLeaveOutputUntouched) {
    fs::create_directories(dir / "taken");
    std::ofstream(path("out.wav")) << "precious";
    const std::vector<std::vector<std::string>> cases = {
        {"--latency", path("missing/lat.wav")}, {"--plot", path("missing/p.svg")}, {"--envelopes", path("taken")},
        {"--compare", path("none.wav")},        {"--plot", path("taken")},
    };
    for (const auto& extra : cases) {
        SCOPED_TRACE(extra[0]);
        std::vector<std::string> args = {"noise", path("out.wav"), "--length", "0.1"};
        args.insert(args.end(), extra.begin(), extra.end());
        const ToolRun run = runRenderTool(args);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find(extra[1].substr(dir.string().size() + 1)), std::string::npos) << run.output;
        EXPECT_EQ(fileBytes(path("out.wav")), "precious");
        EXPECT_EQ(leftovers().size(), 2u);
    }
}

// Device nodes and a full disk, as root in a private mount namespace: nodes
// made with mknod on a private tmpfs, never the system's.
TEST_F(RenderTool, DevicesReceiveTheFileAndAFullDiskSaysSo) {
    const std::string mnt = shellQuoted(path("mnt")), render = renderToolCommand({"noise"});
    fs::create_directories(dir / "mnt");
    if (!mayUsePrivateMounts(mnt)) GTEST_SKIP() << "needs root, unshare -m and a tmpfs";
    const std::string script =
        "mount -t tmpfs -o size=64k none " + mnt + " && cd " + mnt + " && mknod null c 1 3 && mknod full c 1 7 && " +
        render + " null --length 0.2 && test -c null && echo NULL-KEPT; " +
        render + " full --length 0.2; echo FULL-STATUS=$?; test -c full && echo FULL-KEPT; " +
        render + " big.wav --length 2; echo BIG-STATUS=$?; ls; " +
        // A bind mount: a second path to the input, caught by device and inode.
        "mkdir a b && " + render + " a/in.wav --length 0.01 && mount --bind a b && " +
        renderToolCommand({"a/in.wav", "b/in.wav"}) + "; echo BIND-STATUS=$?";
    const ToolRun run = runCommand("unshare -m sh -c " + shellQuoted(script));
    for (const char* expected : {"NULL-KEPT", "FULL-STATUS=1", "FULL-KEPT", "full: cannot write: No space left on device",
                                 "BIG-STATUS=1", "big.wav: cannot write: No space left on device",
                                 "b/in.wav: OUTPUT would overwrite INPUT a/in.wav", "BIND-STATUS=2"})
        EXPECT_NE(run.output.find(expected), std::string::npos) << expected << "\n" << run.output;
    EXPECT_EQ(run.output.find("partial"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("\nbig.wav"), std::string::npos) << run.output;
}

// A slow render of OUTPUT and --latency started in a child that was given
// `ignored` ignored and every other signal at its default.
pid_t startSlowRender(const std::string& out, const std::string& latency, std::initializer_list<int> ignored) {
    const pid_t pid = fork();
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
        for (int s : ignored) signal(s, SIG_IGN);
        // Slow on purpose: a long render of many voices in one-sample blocks.
        const std::string tool = hostlib::besideExecutable("zelk-render");
        execl(tool.c_str(), tool.c_str(), "noise", out.c_str(), "--latency", latency.c_str(), "--length", "600",
              "--block-size", "1", "--voices", "64", "-q", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

bool waitFor(const std::string& file) {
    for (int i = 0; i < 1000 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(file);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizer = true;
#else
constexpr bool kSanitizer = false;
#endif

// Every signal whose default action ends the process.
TEST_F(RenderTool, SignalsDuringTheWriteRemoveThePartialFile) {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ, SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM,
                             SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGABRT, SIGSEGV, SIGRTMIN + 2}) {
        SCOPED_TRACE(signalNumber);
        if (kSanitizer && signalNumber == SIGSEGV) continue;  // the sanitizer's own handler is in force
        const pid_t pid = startSlowRender(path("out.wav"), path("lat.wav"), {});
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(waitFor(path("out.wav.partial-" + std::to_string(pid))));
        EXPECT_TRUE(waitFor(path("lat.wav.partial-" + std::to_string(pid))));
        kill(pid, signalNumber);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
        EXPECT_TRUE(leftovers().empty());
    }
}

// A signal ignored when the tool starts (nohup's SIGHUP, SIGINT in a
// background job) stays ignored: the render goes on.
TEST_F(RenderTool, SignalsIgnoredAtTheStartStayIgnored) {
    const pid_t pid = startSlowRender(path("out.wav"), path("lat.wav"), {SIGHUP, SIGINT, SIGUSR1});
    ASSERT_GT(pid, 0);
    const std::string partial = path("out.wav.partial-" + std::to_string(pid));
    ASSERT_TRUE(waitFor(partial));
    for (int s : {SIGHUP, SIGINT, SIGUSR1}) kill(pid, s);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the render ended";
    EXPECT_TRUE(fs::exists(partial));
    kill(pid, SIGTERM);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(leftovers().empty());
}

// The reader of standard output goes away while the sound is copied into the
// pipe: the --latency file still being finished goes too.
TEST_F(RenderTool, AClosedPipeRemovesTheOtherTemporaries) {
    const std::string render = renderToolCommand({"noise", "-", "--length", "5", "--latency", path("lat.wav"), "-q"});
    const ToolRun run = runCommand("{ " + render + " | head -c 100 > /dev/null; }");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(leftovers().empty());
}

// A WAV header that claims 2 GB of data, with 1000 samples behind it.
std::string liarWav() {
    auto word = [](uint32_t v, int bytes) {
        std::string s;
        for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
        return s;
    };
    std::string wav = "RIFF" + word(0x7fffff00u, 4) + "WAVEfmt " + word(16, 4) + word(3, 2) + word(1, 2) +
                      word(44100, 4) + word(44100 * 4, 4) + word(4, 2) + word(32, 2) + "data" + word(0x7ffffe00u, 4);
    for (int i = 0; i < 1000; ++i) wav += word(0x3f000000u, 4);  // 0.5f
    return wav;
}

TEST_F(RenderTool, MemoryStaysBoundedWhateverTheLength) {
    const long shortRun = peakMemoryKb({"noise", path("short.wav"), "--length", "1", "--rate", "48000"});
    const long longRun = peakMemoryKb({"noise", path("long.wav"), "--length", "150", "--rate", "48000"});
    ASSERT_GT(shortRun, 0);
    ASSERT_GT(longRun, 0);
    // 150 s of samples held once would be 27 MB.
    EXPECT_LT(longRun - shortRun, 8 * 1024) << shortRun << " KB, then " << longRun << " KB";
    EXPECT_GT(read("long.wav").frames(), 150u * 48000u);

    std::ofstream(path("liar.wav"), std::ios::binary) << liarWav();
    const std::string liar = shellQuoted(path("liar.wav"));
    const ToolRun piped = runCommand("{ cat " + liar + " | " + renderToolCommand({"-", path("out.wav"), "--tail", "0", "-q"}) + "; }");
    EXPECT_EQ(piped.status, 0) << piped.output;
    EXPECT_EQ(read("out.wav").frames(), 1000u);
}

TEST_F(RenderTool, AllocationFailureIsAOneLineErrorAndLeavesNoFile) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit allows";
#endif
    Audio stereo;
    stereo.channels.assign(2, std::vector<float>(4410, 0.1f));
    write("in.wav", stereo);
    // 128 instances with 64K-sample blocks need more than 250 MB.
    const ToolRun run = runCommand("ulimit -v 250000; " + renderToolCommand({path("in.wav"), path("out.wav"), "--voices", "64",
                                                                        "--block-size", "65536"}));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output, "zelk-render: out of memory\n");
    EXPECT_EQ(leftovers(), std::vector<std::string>{"in.wav"});
}

TEST_F(RenderTool, FloatFilesAreByteReproducible) {
    renderOk({"noise", path("a.wav"), "--length", "0.2", "--pitch-var", "3"});
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // another second on the clock
    renderOk({"noise", path("b.wav"), "--length", "0.2", "--pitch-var", "3"});
    EXPECT_EQ(fileBytes(path("a.wav")), fileBytes(path("b.wav")));
}

}  // namespace
}  // namespace zelk
