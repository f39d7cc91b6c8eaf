// zelk-render in hostile surroundings: outputs that are the shell's own
// descriptors, pipes, deleted or write-protected files; stale temporaries;
// memory limits; long automation files; endless standard input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "render_tool_rig.h"

namespace zelk {
namespace {

using namespace test;

// Scripts run by sh in the scratch folder, $R the tool, with ref.wav the
// render that every case below writes somewhere.
class HostileRender : public RenderTool {
protected:
    void SetUp() override {
        RenderTool::SetUp();
        renderOk({"noise", path("ref.wav"), "--length", "0.1", "-q"});
        reference = fileBytes(path("ref.wav"));
    }
    ToolRun script(const std::string& text) const {
        return runCommand("{ cd " + shellQuoted(dir.string()) + " && R=" +
                          shellQuoted(hostlib::besideExecutable("zelk-render")) + " && " + text + "; }");
    }
    std::string reference;
};

bool isRoot() { return geteuid() == 0; }

#if defined(__SANITIZE_ADDRESS__)
constexpr const char* kSanitizerOptions = "ASAN_OPTIONS";
#elif defined(__SANITIZE_THREAD__)
constexpr const char* kSanitizerOptions = "TSAN_OPTIONS";
#endif

TEST_F(HostileRender, APathNamingADescriptorIsWrittenThroughIt) {
    struct Case {
        const char* what;
        std::string script;  // leaves what the tool wrote in got
        std::string before;  // what got held before, kept ahead of the sound
    };
    const auto render = [](const std::string& out) { return "$R noise " + out + " --length 0.1 -q"; };
    const std::vector<Case> cases = {
        {"appending to /dev/stdout", "echo earlier > got && " + render("/dev/stdout") + " >> got", "earlier\n"},
        {"appending to /dev/fd/1", "echo earlier > got && " + render("/dev/fd/1") + " >> got", "earlier\n"},
        {"appending to /proc/self/fd/1", "echo earlier > got && " + render("/proc/self/fd/1") + " >> got", "earlier\n"},
        {"appending to descriptor 3", "echo earlier > got && " + render("/dev/fd/3") + " 3>> got", "earlier\n"},
        {"- into a pipe", render("-") + " | cat > got", ""},
        {"/dev/stdout a pipe", render("/dev/stdout") + " | cat > got", ""},
        {"/dev/fd/1 a pipe", render("/dev/fd/1") + " | cat > got", ""},
        {"/proc/self/fd/1 a pipe", render("/proc/self/fd/1") + " | cat > got", ""},
        {"/proc/thread-self/fd/1 a pipe", render("/proc/thread-self/fd/1") + " | cat > got", ""},
        // The summary goes to standard error, not into the sound.
        {"/dev/stdout a pipe, with the summary", "$R noise /dev/stdout --length 0.1 2>/dev/null | cat > got", ""},
        // Read back through a second descriptor once the file is deleted.
        {"a deleted file", "exec 3<>victim 4<victim && rm victim && " + render("/dev/fd/3") + " && cat <&4 > got", ""},
        // Standard output closed: a file as OUTPUT is written, the summary goes nowhere.
        {"standard output closed, a file", "$R noise got --length 0.1 >&-", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun run = script(c.script);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_TRUE(fileBytes(path("got")) == c.before + reference) << fileBytes(path("got")).size() << " bytes";
        EXPECT_EQ(leftovers().size(), 2u) << "no temporary, no file named after a deleted one";
        fs::remove(dir / "got");
    }
    // Nor into a picture written to standard output.
    const ToolRun picture = script("$R --envelopes /dev/stdout 2>/dev/null | tail -c 7");
    EXPECT_EQ(picture.output, "</svg>\n");
}

TEST_F(HostileRender, DescriptorsThatCannotTakeTheSoundAreRefused) {
    struct Case {
        std::string script, message;
    };
    const std::vector<Case> cases = {
        {"$R noise - >&-", "-: cannot write: standard output is closed"},
        {"$R noise /dev/stdout >&-", "/dev/stdout: cannot write: standard output is closed"},
        // Descriptor 3, closed at the start, is the tool's own copy of
        // standard input by then.
        {"exec 3>&- && $R - /dev/fd/3 < ref.wav", "/dev/fd/3: cannot write: descriptor 3 is not open"},
        {"$R noise /dev/fd/3 3< ref.wav", "/dev/fd/3: cannot write: descriptor 3 is not open for writing"},
        {"$R noise /proc/1/fd/1", "/proc/1/fd/1: cannot write: a descriptor of another process"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const ToolRun run = script(c.script);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, "zelk-render: " + c.message + "\n");
        EXPECT_EQ(fileBytes(path("ref.wav")), reference);
        EXPECT_EQ(leftovers(), std::vector<std::string>{"ref.wav"});
    }
}

// As another user than root where root is running, in a folder that user may
// write: a file the user may not write is refused, as a shell redirect
// refuses it, and replaced with --force.
TEST_F(HostileRender, WriteProtectedOutputsNeedForce) {
    const std::string as = isRoot() ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    // The tool and its module copied where that user may run them: the build
    // folder may lie in one only root can enter.
    fs::create_directories(dir / "tool");
    for (const char* file : {"zelk-render", "Zelk_Granulator.sem"})
        fs::copy_file(hostlib::besideExecutable(file), dir / "tool" / file);
    const std::string tool = "R=" + shellQuoted(path("tool/zelk-render")) + " && ";
    fs::create_directories(dir / "shared");
    fs::permissions(dir / "shared", fs::perms::all);
    const auto plant = [&](const char* name, unsigned mode, bool theUsers) {
        const std::string file = path(std::string("shared/") + name);
        std::ofstream(file) << "precious";
        if (theUsers && isRoot()) {
            ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
        }
        fs::permissions(file, static_cast<fs::perms>(mode));
    };
    struct Case {
        const char* file;
        unsigned mode;
        bool theUsers;     // owned by the user who renders
        std::string args;  // OUTPUT and options
        bool replaced;
    };
    const std::string sound = "noise --length 0.1 -q ";
    std::vector<Case> cases = {
        {"mine.wav", 0444, true, sound + "mine.wav", false},
        {"mine.wav", 0444, true, sound + "mine.wav --force", true},
        {"mine.wav", 0644, true, sound + "mine.wav", true},
        {"lat.wav", 0444, true, sound + "out.wav --latency lat.wav", false},
        {"lat.wav", 0444, true, sound + "out.wav --latency lat.wav --force", true},
        {"pic.svg", 0444, true, "--envelopes pic.svg", false},
    };
    if (isRoot()) cases.push_back({"roots.wav", 0644, false, sound + "roots.wav", false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        plant(c.file, c.mode, c.theUsers);
        const ToolRun run = script(tool + "cd shared && " + as + "$R " + c.args);
        const std::string now = fileBytes(path(std::string("shared/") + c.file));
        if (c.replaced) {
            EXPECT_EQ(run.status, 0) << run.output;
            EXPECT_NE(now, "precious");
            EXPECT_EQ(fs::status(dir / "shared" / c.file).permissions(), static_cast<fs::perms>(c.mode));
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.output, "zelk-render: " + std::string(c.file) +
                                      ": cannot write: Permission denied (--force replaces it)\n");
            EXPECT_EQ(now, "precious");
        }
        fs::remove_all(dir / "shared");
        fs::create_directories(dir / "shared");
        fs::permissions(dir / "shared", fs::perms::all);
    }
}

// A render killed before its end leaves its temporary, named with its PID;
// in a new PID namespace the next render has that PID. As root, inside
// unshare with its own /proc, never the machine's.
TEST_F(HostileRender, AStaleTemporaryWithTheSamePidIsLeftAlone) {
    if (!isRoot() || std::system("unshare -p -f --mount-proc true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root and PID namespaces";
    for (const std::vector<std::string>& stale : std::vector<std::vector<std::string>>{
             {"out.wav.partial-1"}, {"out.wav.partial-1", "out.wav.partial-1-1"}}) {
        SCOPED_TRACE(stale.size());
        for (const std::string& name : stale) std::ofstream(path(name)) << "stale";
        // exec: the tool is the namespace's first process, PID 1.
        const ToolRun run =
            script("unshare -p -f --mount-proc sh -c 'exec \"$0\" noise out.wav --length 0.1 -q' \"$R\"");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(fileBytes(path("out.wav")), reference);
        for (const std::string& name : stale) EXPECT_EQ(fileBytes(path(name)), "stale");
        EXPECT_EQ(leftovers().size(), stale.size() + 2);
        for (const std::string& name : stale) fs::remove(dir / name);
    }
}

// Under a memory limit, every render is either the sound of an unlimited one
// or "out of memory" with OUTPUT untouched: never instances that could not
// get their buffers, rendered as silence.
TEST_F(HostileRender, OutOfMemoryIsNeverASilentSuccess) {
    write("64ch.wav", [] {
        Audio a = mono(2205);
        a.channels.assign(64, a.channels[0]);
        for (size_t c = 0; c < 64; ++c)
            for (size_t i = 0; i < a.frames(); ++i) a.channels[c][i] = i % (20 + c) < 5 ? 0.5f : -0.1f;
        return a;
    }());
    // 64 instances with 2 MB buffers each, as channels and as voices.
    const std::vector<std::vector<std::string>> cases = {
        {path("64ch.wav"), "--voices", "1", "--max-buffer", "10000"},
        {"sine:300", "--length", "0.05", "--voices", "64", "--max-buffer", "10000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0] + " --voices " + c[c.size() - 3]);
        std::vector<std::string> args = c;
        args.insert(args.begin() + 1, path("unlimited.wav"));
        args.insert(args.end(), {"--tail", "0", "-q"});
        renderOk(args);
        args[1] = path("out.wav");
        const std::string render = renderToolCommand(args);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // The sanitizer reserves more address space than any limit allows:
        // its allocator fails the module's 2 MB buffers instead.
        const char* name = kSanitizerOptions;
        const char* old = std::getenv(name);
        std::ofstream(path("out.wav")) << "precious";
        const ToolRun run = runCommandWith(
            {{name, std::string(old ? old : "") + ":allocator_may_return_null=1:max_allocation_size_mb=1"}}, render);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find("zelk-render: out of memory\n"), std::string::npos) << run.output;
        EXPECT_EQ(fileBytes(path("out.wav")), "precious");
        EXPECT_EQ(leftovers().size(), 4u);
#else
        int succeeded = 0, refused = 0;
        // A small stack for the processing thread, so that the limit falls
        // on the module's buffers too.
        for (int mb = 40; mb <= 280; mb += 10) {
            SCOPED_TRACE(mb);
            std::ofstream(path("out.wav")) << "precious";
            const ToolRun run =
                runCommand("{ ulimit -s 256 && ulimit -v " + std::to_string(mb * 1024) + " && " + render + "; }");
            if (run.status == 0) {
                ++succeeded;
                EXPECT_TRUE(fileBytes(path("out.wav")) == fileBytes(path("unlimited.wav")));
            } else {
                ++refused;
                EXPECT_EQ(run.status, 1);
                EXPECT_EQ(run.output, "zelk-render: out of memory\n");
                EXPECT_EQ(fileBytes(path("out.wav")), "precious");
            }
            EXPECT_EQ(leftovers().size(), 4u);
        }
        EXPECT_GT(succeeded, 0);
        EXPECT_GT(refused, 0);
#endif
    }
}

// Each kind of timing warning is said once, with a count, however many
// automation lines raise it again; -q says nothing.
TEST_F(HostileRender, RepeatedAutomationWarningsAreSaidOnce) {
    std::ofstream automation(path("auto.txt"));
    for (int i = 0; i < 1000; ++i) automation << i << " grain-size " << 100 + i / 10 << "." << i % 10 << "\n";
    automation.close();
    const ToolRun run = script("$R noise out.wav --length 1 --max-buffer 50 --automate auto.txt 2>&1 >/dev/null");
    EXPECT_EQ(run.status, 0) << run.output;
    const std::vector<std::string> expected = {
        "zelk-render: warning: grains reach 100.0 ms back, beyond Max Buffer (50.0 ms): their delay wraps around "
        "the buffer and changes (and with other values at 999 later automation changes)",
        "zelk-render: warning: Grain Size x (1 + Size Var/10) = 100.0 ms is above Grain Rate / (1 + Rate Var/20) = "
        "20.0 ms: grains are cut short and click (and with other values at 999 later automation changes)",
    };
    for (const std::string& line : expected) EXPECT_NE(run.output.find(line + "\n"), std::string::npos) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 2) << run.output;
    const ToolRun quiet = script("$R noise out.wav --length 1 --max-buffer 50 --automate auto.txt -q");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.output, "");
}

// Standard input that is not sound is refused from its first bytes, with
// $TMPDIR untouched: under a file size limit an endless stream copied whole
// would end the tool with SIGXFSZ.
TEST_F(HostileRender, StandardInputThatIsNotSoundIsRefusedFromItsFirstBytes) {
    fs::create_directories(dir / "tmp");
    for (const char* input : {"< /dev/zero", "< /dev/null", "< auto.txt"}) {
        SCOPED_TRACE(input);
        std::ofstream(path("auto.txt")) << "0 pitch 5\n";
        const ToolRun run = script(std::string("ulimit -f 1024 && TMPDIR=tmp $R - out.wav ") + input);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, "zelk-render: -: cannot read: Format not recognised\n");
        EXPECT_TRUE(fs::is_empty(dir / "tmp"));
        EXPECT_FALSE(fs::exists(dir / "out.wav"));
    }
    const ToolRun endless = script("ulimit -f 1024 && yes | TMPDIR=tmp $R - out.wav");
    EXPECT_EQ(endless.status, 1);
    EXPECT_EQ(endless.output, "zelk-render: -: cannot read: Format not recognised\n");
    for (const char* type : {"wav", "flac", "aiff", "au", "ogg"}) {
        SCOPED_TRACE(type);
        const ToolRun run = script(std::string("$R noise - --length 0.1 --tail 0 -q --type ") + type + " | $R - out.wav -q --tail 0");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(read("out.wav").frames(), 4410u);
    }
}

}  // namespace
}  // namespace zelk
