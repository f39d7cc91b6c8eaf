// The built multigrain LV2 binary, loaded as a host loads it and sent the
// host's transport as time:Position atoms: its Sync follows the bar at the
// chosen division as the .sem module follows pulses on its Sync pin (through
// zelk-render, to the bit), any run length and in-place buffers give the
// same sound, a restored Seed repeats a render, and the caller's
// floating-point control comes back.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>
#include <unistd.h>

#include <cfenv>
#include <cmath>
#include <memory>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "engine/fp_control.h"
#include "lv2/multigrain_ports.h"
#include "tests/run_command.h"
#include "tools/render/audio_file.h"

namespace zelk::lv2 {
namespace {

using test::runCommand;
using test::shellQuoted;

constexpr double kRate = 48000.0;

int32_t portIndex(const char* symbol) {
    for (int32_t i = 0; i < kMultigrainPortCount; ++i)
        if (std::strcmp(kMultigrainPorts[i].symbol, symbol) == 0) return i;
    ADD_FAILURE() << "no port " << symbol;
    return 0;
}

const LV2_Descriptor* descriptor() {
    static void* library = dlopen(ZELK_MULTIGRAIN_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    auto entry = reinterpret_cast<const LV2_Descriptor* (*)(uint32_t)>(dlsym(library, "lv2_descriptor"));
    return entry ? entry(0) : nullptr;
}

// A host's URID map: the URIs in the order first asked for.
struct UridMap {
    std::vector<std::string> uris;
    LV2_URID_Map map{this, [](LV2_URID_Map_Handle h, const char* uri) -> LV2_URID {
                         auto& list = static_cast<UridMap*>(h)->uris;
                         for (size_t i = 0; i < list.size(); ++i)
                             if (list[i] == uri) return static_cast<LV2_URID>(i + 1);
                         list.push_back(uri);
                         return static_cast<LV2_URID>(list.size());
                     }};
    LV2_URID id(const char* uri) { return map.map(map.handle, uri); }
};

// Where the host's transport stands at a frame of a run.
struct Position {
    uint32_t frame;
    double bpm, speed, barBeat;
};

struct Instance {
    UridMap urids;
    LV2_Feature mapFeature{LV2_URID__map, &urids.map};
    const LV2_Feature* features[2] = {&mapFeature, nullptr};
    LV2_Handle handle = nullptr;
    float controls[kMultigrainPortCount] = {};
    alignas(8) uint8_t atoms[4096] = {};
    LV2_Atom_Forge forge;
    LV2_Atom_Forge_Frame sequence, object;  // the forge keeps their addresses

    explicit Instance(const std::vector<std::pair<const char*, float>>& settings = {}) {
        for (int32_t i = 0; i < kMultigrainPortCount; ++i) controls[i] = kMultigrainPorts[i].defaultValue;
        for (const auto& [symbol, value] : settings) controls[portIndex(symbol)] = value;
        lv2_atom_forge_init(&forge, &urids.map);
        const LV2_Descriptor* d = descriptor();
        if (!d) return;
        handle = d->instantiate(d, kRate, "", features);
        if (!handle) return;
        for (int32_t i = 0; i < kMultigrainPortCount; ++i)
            if (kMultigrainPorts[i].kind != PortKind::AudioIn && kMultigrainPorts[i].kind != PortKind::AudioOut &&
                kMultigrainPorts[i].kind != PortKind::Transport)
                d->connect_port(handle, i, &controls[i]);
        d->connect_port(handle, kMgTransport, atoms);
        d->activate(handle);
    }
    ~Instance() {
        if (handle) descriptor()->cleanup(handle);
    }

    // The atom port's sequence for the next run: these positions, in 4/4.
    void send(const std::vector<Position>& positions) {
        lv2_atom_forge_set_buffer(&forge, atoms, sizeof atoms);
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
        for (const Position& p : positions) {
            lv2_atom_forge_frame_time(&forge, p.frame);
            lv2_atom_forge_object(&forge, &object, 0, urids.id(LV2_TIME__Position));
            lv2_atom_forge_key(&forge, urids.id(LV2_TIME__beatsPerMinute));
            lv2_atom_forge_float(&forge, static_cast<float>(p.bpm));
            lv2_atom_forge_key(&forge, urids.id(LV2_TIME__speed));
            lv2_atom_forge_float(&forge, static_cast<float>(p.speed));
            lv2_atom_forge_key(&forge, urids.id(LV2_TIME__barBeat));
            lv2_atom_forge_float(&forge, static_cast<float>(p.barBeat));
            lv2_atom_forge_key(&forge, urids.id(LV2_TIME__beatsPerBar));
            lv2_atom_forge_float(&forge, 4.0f);
            lv2_atom_forge_key(&forge, urids.id(LV2_TIME__beatUnit));
            lv2_atom_forge_int(&forge, 4);
            lv2_atom_forge_pop(&forge, &object);
        }
        lv2_atom_forge_pop(&forge, &sequence);
    }

    // One run over frames [from, from + n) of the stereo buffers.
    void run(const float* inL, const float* inR, float* outL, float* outR, uint32_t n) {
        const LV2_Descriptor* d = descriptor();
        d->connect_port(handle, MgInputL, const_cast<float*>(inL));
        d->connect_port(handle, MgInputR, const_cast<float*>(inR));
        d->connect_port(handle, MgOutputL, outL);
        d->connect_port(handle, MgOutputR, outR);
        d->run(handle, n);
        send({});  // the sequence is read once
    }
};

struct Stereo {
    std::vector<float> l, r;
};

// A stereo input that never stands still: a sweep on the left, noise on the right.
Stereo input(size_t frames) {
    Stereo s{std::vector<float>(frames), std::vector<float>(frames)};
    double phase = 0.0;
    uint32_t random = 12345;
    for (size_t i = 0; i < frames; ++i) {
        phase += 2.0 * M_PI * (100.0 + 2000.0 * static_cast<double>(i) / static_cast<double>(frames)) / kRate;
        random = random * 1664525u + 1013904223u;
        s.l[i] = static_cast<float>(0.6 * std::sin(phase));
        s.r[i] = static_cast<float>(random >> 8) / 16777216.0f - 0.5f;
    }
    return s;
}

// The plug-in over the whole input in runs of the given lengths (cycled),
// in place or not, with `positions` sent in the runs they fall in.
Stereo render(Instance& plugin, const Stereo& in, const std::vector<uint32_t>& runs, bool inPlace = false,
              const std::vector<std::pair<size_t, Position>>& positions = {}) {
    const size_t frames = in.l.size();
    Stereo out{inPlace ? in.l : std::vector<float>(frames), inPlace ? in.r : std::vector<float>(frames)};
    size_t next = 0;
    for (size_t t = 0, k = 0; t < frames; ++k) {
        auto n = static_cast<uint32_t>(std::min<size_t>(runs[k % runs.size()], frames - t));
        std::vector<Position> events;
        while (next < positions.size() && positions[next].first < t + std::max<uint32_t>(n, 1)) {
            Position p = positions[next++].second;
            p.frame = static_cast<uint32_t>(std::max<size_t>(positions[next - 1].first, t) - t);
            events.push_back(p);
        }
        plugin.send(events);
        const float* inL = inPlace ? out.l.data() + t : in.l.data() + t;
        const float* inR = inPlace ? out.r.data() + t : in.r.data() + t;
        plugin.run(inL, inR, out.l.data() + t, out.r.data() + t, n);
        t += n;
    }
    return out;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(MultigrainLv2, AnyRunLengthAndInPlaceGiveTheSameSound) {
    const Stereo in = input(40000);
    const std::vector<std::pair<size_t, Position>> transport = {{0, {0, 120.0, 1.0, 0.0}}};
    const std::vector<std::pair<const char*, float>> settings = {
        {"seed", 3}, {"pitch_var", 2}, {"streams", 6}, {"spread", 7}, {"sync", 5}, {"mix", 7}};
    Instance one(settings);
    ASSERT_NE(one.handle, nullptr);
    const Stereo reference = render(one, in, {40000}, false, transport);
    for (const auto& runs : std::vector<std::vector<uint32_t>>{{1}, {0, 7, 0, 513, 4096}, {64}}) {
        for (bool inPlace : {false, true}) {
            Instance other(settings);
            const Stereo out = render(other, in, runs, inPlace, transport);
            EXPECT_TRUE(sameBits(out.l, reference.l) && sameBits(out.r, reference.r))
                << "runs of " << runs.size() << " lengths, in place " << inPlace;
        }
    }
}

// A host that restores a session sets every control, Seed included, before
// activate: the render repeats. Another Seed gives other variations.
TEST(MultigrainLv2, RestoredControlsAndSeedRepeatTheRender) {
    const Stereo in = input(30000);
    const std::vector<std::pair<const char*, float>> session = {
        {"seed", 1234}, {"pitch_var", 3}, {"grain_size_var", 4}, {"reverse", 5}, {"streams", 8}};
    Instance saved(session), restored(session), reseeded({{"seed", 1235}, {"pitch_var", 3}, {"grain_size_var", 4},
                                                          {"reverse", 5}, {"streams", 8}});
    // A Seed changed after activate takes effect at the next run.
    Instance changed({{"seed", 1}, {"pitch_var", 3}, {"grain_size_var", 4}, {"reverse", 5}, {"streams", 8}});
    changed.controls[portIndex("seed")] = 1234;
    const Stereo a = render(saved, in, {256}), b = render(restored, in, {1024}), c = render(reseeded, in, {256}),
                 d = render(changed, in, {512});
    EXPECT_TRUE(sameBits(a.l, b.l) && sameBits(a.r, b.r));
    EXPECT_TRUE(sameBits(a.l, d.l) && sameBits(a.r, d.r));
    EXPECT_FALSE(sameBits(a.l, c.l));
}

// Latency stays within the pin's range, 0 to 10000 ms, whatever the controls.
TEST(MultigrainLv2, LatencyStaysInItsRangeAtHostileControls) {
    const std::vector<std::vector<std::pair<const char*, float>>> cases = {
        {{"grain_size", 1e30f}, {"pitch", 10}},
        {{"grain_size", -1e30f}},
        {{"grain_pitch", 1}, {"gliss", 128}, {"pitch", 10}, {"grain_size", 1000}, {"max_buffer", 10000}},
        {{"grain_size", NAN}, {"grain_rate", INFINITY}, {"pitch", -INFINITY}},
    };
    for (const auto& settings : cases) {
        Instance plugin(settings);
        ASSERT_NE(plugin.handle, nullptr);
        for (uint32_t run : {1u, 512u, 4096u}) {
            render(plugin, input(run), {run});
            const float latency = plugin.controls[MgLatency];
            EXPECT_TRUE(latency >= 0.0f && latency <= 10000.0f) << latency;
        }
    }
}

// Activated under round-to-nearest, run under another rounding mode: the
// sound is the instance's, and the caller's mode comes back from every run.
TEST(MultigrainLv2, RunRestoresTheCallersFloatingPointControl) {
    const Stereo in = input(8192);
    const std::vector<std::pair<const char*, float>> settings = {{"seed", 1}, {"pitch_var", 1},
                                                                           {"streams", 3}};
    Instance plain(settings);
    const Stereo expected = render(plain, in, {512});
    for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        Instance other(settings);
        std::fesetround(mode);
        const Stereo out = render(other, in, {512});
        const int after = std::fegetround();
        std::fesetround(FE_TONEAREST);
        EXPECT_EQ(after, mode);
        EXPECT_TRUE(sameBits(out.l, expected.l) && sameBits(out.r, expected.r)) << "mode " << mode;
    }
}

// One instance activated on a thread that flushes subnormals to zero and
// traps invalid operations changes nothing in another; NaN controls under a
// caller that unmasks every exception neither trap nor leave the caller's
// control changed.
TEST(MultigrainLv2, EachInstanceKeepsItsOwnFloatingPointSetting) {
    Stereo quiet = input(8192);
    for (float& x : quiet.l) x *= 1e-38f;  // grains of it are subnormal
    for (float& x : quiet.r) x *= 1e-38f;
    const std::vector<std::pair<const char*, float>> settings = {{"seed", 1}, {"streams", 2}};
    Instance reference(settings);
    const Stereo expected = render(reference, quiet, {512});

    Instance a(settings);
    const FpControl original = readFpControl();
    constexpr uint32_t kInvalidMask = 0x0080, kFlushToZero = 0x8000, kDenormalsAreZero = 0x0040;
    std::unique_ptr<Instance> b;
    std::thread([&] {
        applyFpControl({original.x87 & ~0x0001u, (original.mxcsr & ~kInvalidMask) | kFlushToZero | kDenormalsAreZero});
        b = std::make_unique<Instance>(settings);
        applyFpControl(original);
    }).join();
    ASSERT_NE(b->handle, nullptr);
    const Stereo out = render(a, quiet, {512});
    EXPECT_TRUE(sameBits(out.l, expected.l) && sameBits(out.r, expected.r)) << "another instance's flush-to-zero";

    const FpControl trapping{original.x87 & ~0x3Fu, original.mxcsr & ~0x1F80u};
    std::vector<float> silence(256, 0.0f), left(256), right(256);
    for (Instance* p : {&a, b.get()}) {
        for (int32_t i = 0; i < kMultigrainPortCount; ++i) p->controls[i] = std::nanf("");
        applyFpControl(trapping);
        p->run(silence.data(), silence.data(), left.data(), right.data(), 256);
        const FpControl after = readFpControl();
        applyFpControl(original);
        EXPECT_EQ(after.mxcsr, trapping.mxcsr);
        EXPECT_EQ(after.x87, trapping.x87);
        for (float x : left) EXPECT_TRUE(std::isfinite(x));
    }
}

// The pulses the transport below should give: 1/16 at 120 BPM and 48 kHz is
// 6000 frames; the transport starts on beat 1.5 of the bar at frame 0, stops
// at 30000 (grain rate back to Grain Rate's 60 ms) and starts again at 42000
// on the bar's first beat.
constexpr size_t kStopAt = 30000, kStartAgain = 42000, kFrames = 66000;
std::vector<size_t> expectedPulses() {
    std::vector<size_t> at;
    for (size_t t = 0; t < kStopAt; t += 6000) at.push_back(t);
    for (size_t t = kStartAgain; t < kFrames; t += 6000) at.push_back(t);
    return at;
}

class SyncAgainstTheModule : public ::testing::Test {
protected:
    void SetUp() override {
        dir = ::testing::TempDir() + "zelk-mg-lv2-" + std::to_string(::getpid());
        ASSERT_EQ(runCommand("mkdir -p " + shellQuoted(dir)).status, 0);
    }
    void TearDown() override { runCommand("rm -rf " + shellQuoted(dir)); }

    void write(const std::string& name, std::vector<std::vector<float>> channels) {
        render::Audio audio;
        audio.sampleRate = kRate;
        audio.channels = std::move(channels);
        std::string error;
        ASSERT_TRUE(render::writeAudio(dir + "/" + name, audio, render::SampleFormat::Float32, error)) << error;
    }
    std::string dir;
};

// With the host's transport the plug-in starts grains on each division at the
// division's interval; the module given the same pulses on Sync and the same
// grain rate, by zelk-render, plays the same to the bit.
TEST_F(SyncAgainstTheModule, TransportSyncPlaysAsThePulsesDoInTheModule) {
    const Stereo in = input(kFrames);
    Instance plugin({{"seed", 1}, {"sync", 5}, {"streams", 2}, {"grain_size", 40}, {"envelope", 6}});
    ASSERT_NE(plugin.handle, nullptr);
    // As Ardour does: the position sent with every period, as its clock has it
    // (in float); the stop and the start fall on periods.
    std::vector<std::pair<size_t, Position>> transport;
    for (size_t t = 0; t < kFrames; t += 250) {
        const bool rolling = t < kStopAt || t >= kStartAgain;
        const double beats = t < kStopAt ? 1.5 + static_cast<double>(t) / 24000.0
                                         : (t < kStartAgain ? 1.5 + kStopAt / 24000.0
                                                            : static_cast<double>(t - kStartAgain) / 24000.0);
        transport.push_back({t, {0, 120.0, rolling ? 1.0 : 0.0, std::fmod(beats, 4.0)}});
    }
    const Stereo out = render(plugin, in, {256, 100, 412}, false, transport);

    std::vector<float> sync(kFrames, 0.0f), rate(kFrames, 6.0f);
    for (size_t t : expectedPulses()) sync[t] = 1.0f;
    for (size_t t = 0; t < kFrames; ++t)
        if (t < kStopAt || t >= kStartAgain) rate[t] = 12.5f;  // 125 ms, the division
    write("in.wav", {in.l, in.r});
    write("sync.wav", {sync});
    write("rate.wav", {rate});
    const auto run = runCommand(shellQuoted(ZELK_RENDER) + " --module " + shellQuoted(ZELK_MULTIGRAIN_MODULE) + " " +
                                shellQuoted(dir + "/in.wav") + " " + shellQuoted(dir + "/module.wav") +
                                " --format float --tail 0 --seed 1 --streams 2 --grain-size 40 --envelope 6" +
                                " --sync @" + shellQuoted(dir + "/sync.wav") + " --grain-rate @" +
                                shellQuoted(dir + "/rate.wav"));
    ASSERT_EQ(run.status, 0) << run.output;
    render::Audio module;
    std::string error;
    ASSERT_TRUE(render::readAudio(dir + "/module.wav", module, error)) << error;
    ASSERT_EQ(module.channels.size(), 2u);
    size_t first = 0;
    while (first < out.l.size() && out.l[first] == module.channels[0][first]) ++first;
    EXPECT_TRUE(sameBits(out.l, module.channels[0])) << "left, from frame " << first;
    EXPECT_TRUE(sameBits(out.r, module.channels[1])) << "right";

    // And the pulses are what makes the difference: without the transport
    // the plug-in plays Grain Rate's clock.
    Instance free({{"seed", 1}, {"sync", 5}, {"streams", 2}, {"grain_size", 40}, {"envelope", 6}});
    EXPECT_FALSE(sameBits(render(free, in, {256}).l, out.l));
}

}  // namespace
}  // namespace zelk::lv2
