#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <thread>

#include "engine/fp_control.h"
#include "tools/validate/realtime_guard.h"
#include "tools/validate/validator.h"

namespace zelk::validate {

void fail(const std::string& reason) { throw CheckFailure(reason); }

namespace {

using hostlib::HostedInstance;

// The module's pins, by the names it must declare.
constexpr int kInput = 0, kPitch = 1, kGrainSize = 2, kGrainRate = 3, kPitchVar = 4, kGrainSizeVar = 5,
              kGrainRateVar = 6, kPhaseShift = 7, kOffOn = 8, kEnvelope = 9, kGliss = 10, kLatency = 11,
              kOutput = 12, kMaxBuffer = 13, kGrainPitch = 14, kPinCount = 15;
constexpr int kAudioInputs[] = {kInput, kPitch, kGrainSize, kGrainRate, kPitchVar, kGrainSizeVar, kGrainRateVar,
                                kPhaseShift};
const char* const kPinNames[kPinCount] = {"Input",          "Pitch",          "Grain Size (ms)", "Grain Rate (ms)",
                                          "Pitch Var",      "Grain Size Var", "Grain Rate Var",  "Phase Shift",
                                          "Off/On",         "Envelope Type",  "Gliss Allowance", "Latency (ms)",
                                          "Output",         "Max Buffer (ms)", "Grain Pitch"};
constexpr int32_t kIdle = 0, kStreaming = 2;
constexpr float kInputPeak = 0.5f;

std::string describe(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// An instance set up, opened and with a streaming Input, as a host starts one.
// The validator keeps calling a module that asked to be suspended.
std::unique_ptr<HostedInstance> openInstance(Context& c, float rate, int32_t blockSize, int guard = 0,
                                             bool streaming = true,
                                             const std::function<void(HostedInstance&)>& beforeOpen = {}) {
    HostedInstance::Options o;
    o.sampleRate = rate;
    o.blockSize = blockSize;
    o.guardSamples = guard;
    o.guardValue = -12345.0f;
    o.honourSuspend = false;
    auto m = std::make_unique<HostedInstance>(c.library->entryPoints(), o);
    if (!m->valid()) fail("makeModule(0, 1) returned null");
    m->logRequests = false;
    m->processObserver = setRealtimeGuard;  // every check counts real-time violations
    m->setUp();
    if (m->declaredPins() != kPinCount) fail("declares " + std::to_string(m->declaredPins()) + " pins, not 15");
    if (beforeOpen) beforeOpen(*m);
    m->open();
    if (streaming) m->sendPinState(kInput, kStreaming);
    return m;
}

float sine(int64_t frame) { return kInputPeak * static_cast<float>(std::sin(0.0123 * static_cast<double>(frame))); }

void feedSine(HostedInstance& m, int64_t frame, int32_t from, int32_t to) {
    float* in = m.block(kInput);
    for (int32_t i = from; i < to; ++i) in[i] = sine(frame + i);
}

// Every output sample in [from, to) finite and within `limit`.
void expectBounded(HostedInstance& m, int32_t from, int32_t to, float limit, const std::string& where) {
    const float* out = m.block(kOutput);
    for (int32_t i = from; i < to; ++i)
        if (!(std::fabs(out[i]) <= limit))
            fail("output sample " + std::to_string(i) + " is " + describe(out[i]) + " (limit " + describe(limit) + "), " +
                 where);
}

void setOrdinaryPins(HostedInstance& m) {
    m.fillBlock(kPitch, 0.5f);
    m.fillBlock(kGrainSize, 2.0f);
    m.fillBlock(kGrainRate, 2.0f);
    for (int p : {kPitchVar, kGrainSizeVar, kGrainRateVar, kPhaseShift}) m.fillBlock(p, 0.0f);
    m.setEnum(kOffOn, 1);
    m.setEnum(kEnvelope, 1);
    m.setEnum(kGliss, 1);
    m.setEnum(kGrainPitch, 0);
    m.setFloat(kMaxBuffer, 500.0f);
}

// Runs `blocks` full blocks of sine input and checks each is bounded.
void runBounded(HostedInstance& m, int64_t& frame, int blocks, const std::string& where) {
    const int32_t n = m.options().blockSize;
    for (int b = 0; b < blocks; ++b) {
        feedSine(m, frame, 0, n);
        m.process(0, n);
        expectBounded(m, 0, n, 4 * kInputPeak, where);
        frame += n;
    }
}

// --- 1 load ---

void checkLoad(Context& c) {
    const int rounds = 5 * c.level;
    for (int round = 0; round < rounds; ++round) {
        std::string error;
        auto library = hostlib::ModuleLibrary::load(c.modulePath, error);
        if (!library) fail("reload " + std::to_string(round) + ": " + error);
        const auto& e = library->entryPoints();
        ModuleProperties props;
        std::memset(&props, 0, sizeof props);
        if (e.getModuleProperties(0, &props) != 1) fail("getModuleProperties(0) did not return 1");
        if (!props.moduleName || !props.moduleIdentifier || !props.aboutText) fail("descriptor texts missing");
        if (std::strlen(props.moduleName) == 0 || std::strlen(props.aboutText) == 0) fail("descriptor texts empty");
        if (e.getModuleProperties(1, &props) != 0) fail("getModuleProperties(1) did not return 0");
        auto* record = static_cast<AudioModuleRecord*>(e.makeModule(0, 1, nullptr, nullptr));
        if (!record || record->magic != ZELK_AUDIO_MODULE_MAGIC) fail("makeModule(0, 1) gave no module record");
        for (int32_t i = 0; i <= kPinCount; ++i) {
            PinProperties p;
            std::memset(&p, 0, sizeof p);
            const intptr_t answer = record->dispatcher(record, 6, i, 0, &p, 0.0f);
            if (i == kPinCount) {
                if (answer != 0) fail("pin 15 is declared");
                break;
            }
            if (answer != 1) fail("pin " + std::to_string(i) + " is not declared");
            if (!p.name || std::strcmp(p.name, kPinNames[i]) != 0)
                fail("pin " + std::to_string(i) + " is not named \"" + kPinNames[i] + "\"");
            if (!p.variableAddress) fail(std::string("pin ") + kPinNames[i] + " names no variable");
            if (p.defaultText) (void)std::strlen(p.defaultText);
            if (p.datatypeExtra) (void)std::strlen(p.datatypeExtra);
        }
        if (record->dispatcher(record, 1, 0, 0, nullptr, 0.0f) != 1) fail("opcode 1 did not return 1");
    }
    c.summary = std::to_string(rounds) + " loads";
}

// --- 2 lifecycle ---

void checkLifecycle(Context& c) {
    const int cycles = 100 * c.level;
    const float rates[] = {8000.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f};
    for (int cycle = 0; cycle < cycles; ++cycle) {
        const float rate = rates[c.random() % std::size(rates)];
        const int32_t block = 1 + static_cast<int32_t>(c.random() % 2048);
        const std::string where = "cycle " + std::to_string(cycle) + ", rate " + describe(rate) + ", block " +
                                  std::to_string(block);
        auto m = openInstance(c, rate, block, 0, c.random() % 2 == 0);
        m->setEnum(kGrainPitch, static_cast<int16_t>(c.random() % 2));
        m->sendPinState(kGrainPitch, kIdle);
        int64_t frame = 0;
        runBounded(*m, frame, 1 + static_cast<int>(c.random() % 3), where);
        m->close();
    }
    {  // open and close without processing
        auto m = openInstance(c, 44100.0f, 512);
        m->close();
    }
    {  // destroyed without open
        HostedInstance m(c.library->entryPoints(), {});
        if (!m.valid()) fail("makeModule(0, 1) returned null");
        m.setUp();
        m.close();
    }
    {  // two opens on one object
        auto m = openInstance(c, 44100.0f, 512);
        m->open();
        m->sendPinState(kInput, kStreaming);
        int64_t frame = 0;
        runBounded(*m, frame, 4, "after a second open");
    }
    {  // the companion
        auto* companion = static_cast<GuiCompanionRecord*>(c.library->entryPoints().makeModule(0, 2, nullptr, nullptr));
        if (!companion) fail("makeModule(0, 2) returned null");
        for (int32_t op : {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}) companion->dispatcher(companion, op, 0, 0, nullptr, 0.0f);
        if (companion->dispatcher(companion, 1, 0, 0, nullptr, 0.0f) != 1) fail("companion opcode 1 did not return 1");
    }
    c.summary = std::to_string(cycles) + " cycles";
}

// --- 3 sample rates ---

void checkSampleRates(Context& c) {
    const float ordinary[] = {1000.0f, 8000.0f, 11025.0f, 22050.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f,
                              176400.0f, 192000.0f, 384000.0f, 768000.0f, 44100.5f, 47999.9f, 22050.25f};
    for (float rate : ordinary) {
        auto m = openInstance(c, rate, 512);
        int64_t frame = 0;
        runBounded(*m, frame, 8, "rate " + describe(rate));
    }
    const float hostile[] = {0.0f, -44100.0f, std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 1e9f};
    for (float rate : hostile) {
        // 1e9 Hz would otherwise ask for a 2 GB buffer.
        auto m = openInstance(c, rate, 512, 0, true, [](HostedInstance& h) { h.setFloat(kMaxBuffer, 20.0f); });
        for (int b = 0; b < 4; ++b) {
            feedSine(*m, b * 512, 0, 512);
            m->process(0, 512);
        }
    }
    c.summary = std::to_string(std::size(ordinary)) + " rates, " + std::to_string(std::size(hostile)) + " hostile";
}

// --- 4 block sizes, ranges and guards ---

constexpr uint32_t kMarkerBits = 0x7FC0DEADu;
float marker() {
    float f;
    std::memcpy(&f, &kMarkerBits, sizeof f);
    return f;
}
bool isMarker(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits == kMarkerBits;
}

void callChecked(HostedInstance& m, int32_t start, int32_t count, int guard, const std::string& where) {
    const int32_t n = m.options().blockSize;
    for (int p : {kOutput, kLatency}) std::fill(m.block(p), m.block(p) + n, marker());
    std::vector<std::vector<float>> inputs;
    for (int p : kAudioInputs) inputs.emplace_back(m.block(p), m.block(p) + n);
    m.process(start, count);
    const float* out = m.block(kOutput);
    const float* latency = m.block(kLatency);
    for (int32_t i = 0; i < n; ++i) {
        const bool inside = i >= start && i < start + count;
        if (inside && isMarker(out[i])) fail("output sample " + std::to_string(i) + " not written, " + where);
        if (!inside && !isMarker(out[i])) fail("output sample " + std::to_string(i) + " outside the call written, " + where);
        if (!inside && !isMarker(latency[i]))
            fail("latency sample " + std::to_string(i) + " outside the call written, " + where);
    }
    for (size_t k = 0; k < std::size(kAudioInputs); ++k)
        if (!std::equal(inputs[k].begin(), inputs[k].end(), m.block(kAudioInputs[k])))
            fail(std::string("input block ") + kPinNames[kAudioInputs[k]] + " changed, " + where);
    for (int p = 0; p < m.declaredPins() && guard > 0; ++p) {
        const float* before = m.guardBefore(p);
        const float* after = m.guardAfter(p);
        if (!before) continue;
        for (int g = 0; g < guard; ++g)
            if (before[g] != -12345.0f || after[g] != -12345.0f)
                fail(std::string("guard around ") + kPinNames[p] + " changed, " + where);
    }
}

void checkBlockSizes(Context& c) {
    std::vector<int32_t> sizes = {1, 2, 3, 7, 17, 63, 64, 65, 1024, 2027, 4096};
    if (c.level >= 3) sizes.push_back(65536);
    int calls = 0;
    for (int32_t size : sizes) {
        for (int guard : {16, 0}) {  // guard values, then blocks of exactly their length
            auto m = openInstance(c, 44100.0f, size, guard);
            for (int16_t mode : {0, 1}) {
                m->setEnum(kGrainPitch, mode);
                m->sendPinState(kGrainPitch, kIdle);
                std::vector<std::pair<int32_t, int32_t>> ranges = {{0, size}, {0, 0}, {0, 1}, {1, size - 1},
                                                                   {size, 0}, {0, size - 1}};
                for (int r = 0; r < 2 + c.level; ++r) {
                    const int32_t start = static_cast<int32_t>(c.random() % static_cast<uint32_t>(size + 1));
                    ranges.push_back({start, static_cast<int32_t>(c.random() % static_cast<uint32_t>(size - start + 1))});
                }
                for (auto [start, count] : ranges) {
                    if (start + count > size) continue;
                    feedSine(*m, calls, 0, size);
                    callChecked(*m, start, count, guard,
                                "block size " + std::to_string(size) + ", start " + std::to_string(start) + ", count " +
                                    std::to_string(count) + (guard ? ", guarded" : ", exact blocks"));
                    ++calls;
                }
            }
            // The silent routine too.
            m->sendPinState(kInput, kIdle);
            callChecked(*m, 0, size, guard, "silent, block size " + std::to_string(size));
        }
    }
    c.summary = std::to_string(calls) + " calls";
}

// --- 5 split invariance ---

struct Render {
    std::vector<float> output, latency;
};

// One render of `total` samples in host blocks of 4096, each cut into calls as
// `cut` says, processed on a fresh thread (whose random state starts fresh).
Render renderSplit(Context& c, int64_t total, const std::function<std::vector<int32_t>(int32_t)>& cut, int16_t mode) {
    constexpr int32_t kBlock = 4096;
    auto m = openInstance(c, 44100.0f, kBlock);
    m->setEnum(kGrainPitch, mode);
    m->setEnum(kGliss, 4);
    m->sendPinState(kGrainPitch, kIdle);
    Render r;
    std::thread worker([&] {
        for (int64_t frame = 0; frame < total; frame += kBlock) {
            const int32_t n = static_cast<int32_t>(std::min<int64_t>(kBlock, total - frame));
            float* pitch = m->block(kPitch);
            float* rate = m->block(kGrainRate);
            for (int32_t i = 0; i < n; ++i) {
                pitch[i] = 0.5f + 0.1f * static_cast<float>(std::sin(0.0007 * static_cast<double>(frame + i)));
                rate[i] = 1.5f + static_cast<float>((frame + i) / 5000 % 3) * 0.4f;
            }
            feedSine(*m, frame, 0, n);
            m->fillBlock(kPitchVar, 0.05f);
            m->fillBlock(kGrainSizeVar, 0.5f);
            m->fillBlock(kGrainRateVar, 0.5f);
            int32_t at = 0;
            for (int32_t piece : cut(n)) {
                piece = std::min(piece, n - at);
                m->process(at, piece);
                at += piece;
            }
            if (at < n) m->process(at, n - at);
            r.output.insert(r.output.end(), m->block(kOutput), m->block(kOutput) + n);
            r.latency.insert(r.latency.end(), m->block(kLatency), m->block(kLatency) + n);
        }
    });
    worker.join();
    return r;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

size_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return i;
    return std::min(a.size(), b.size());
}

void checkSplitInvariance(Context& c) {
    const int64_t total = 20000 * c.level;
    for (int16_t mode : {0, 1}) {
        const Render whole = renderSplit(c, total, [](int32_t) { return std::vector<int32_t>{}; }, mode);
        for (int variant = 0; variant < 3; ++variant) {
            std::mt19937 pick(c.seed * 31 + static_cast<uint32_t>(variant));
            const Render split = renderSplit(
                c, total,
                [&](int32_t n) {
                    std::vector<int32_t> pieces;
                    for (int32_t at = 0; at < n;) {
                        const uint32_t kind = pick() % 4;
                        const int32_t piece = kind == 0 ? 0 : kind == 1 ? 1 : static_cast<int32_t>(pick() % 700);
                        pieces.push_back(piece);
                        at += piece;
                    }
                    return pieces;
                },
                mode);
            if (!sameBits(whole.output, split.output))
                fail("output differs at sample " + std::to_string(firstDifference(whole.output, split.output)) +
                     " with random calls (variant " + std::to_string(variant) + ", grain pitch " + std::to_string(mode) + ")");
            if (!sameBits(whole.latency, split.latency))
                fail("latency differs at sample " + std::to_string(firstDifference(whole.latency, split.latency)) +
                     " with random calls (variant " + std::to_string(variant) + ")");
        }
    }
    c.summary = std::to_string(total) + " samples, 3 random splits each routine";
}

// --- 6 isolation ---

void checkIsolation(Context& c) {
    const int blocks = 10 * c.level;
    // Two instances on two fresh threads at once.
    auto a = openInstance(c, 48000.0f, 1024);
    auto b = openInstance(c, 48000.0f, 1024);
    for (auto* m : {a.get(), b.get()}) {
        m->fillBlock(kGrainSizeVar, 0.4f);
        m->fillBlock(kGrainRateVar, 0.4f);
        m->fillBlock(kPitchVar, 0.02f);
    }
    Render ra, rb;
    auto run = [&](HostedInstance& m, Render& r) {
        for (int k = 0; k < blocks; ++k) {
            feedSine(m, k * 1024, 0, 1024);
            m.process(0, 1024);
            r.output.insert(r.output.end(), m.block(kOutput), m.block(kOutput) + 1024);
        }
    };
    std::thread ta([&] { run(*a, ra); });
    std::thread tb([&] { run(*b, rb); });
    ta.join();
    tb.join();
    if (!sameBits(ra.output, rb.output))
        fail("two instances on two threads differ at sample " + std::to_string(firstDifference(ra.output, rb.output)));

    // One instance alone, then interleaved with 255 others at mixed settings.
    auto render = [&](int others) {
        std::vector<std::unique_ptr<HostedInstance>> crowd;
        const float rates[] = {22050.0f, 44100.0f, 96000.0f};
        for (int k = 0; k < others; ++k) {
            crowd.push_back(openInstance(c, rates[k % 3], 64 + 61 * (k % 9)));
            crowd.back()->setEnum(kEnvelope, static_cast<int16_t>(k % 7));
            crowd.back()->fillBlock(kGrainSizeVar, 0.3f);
        }
        auto m = openInstance(c, 44100.0f, 512);
        Render r;
        for (int k = 0; k < blocks; ++k) {
            feedSine(*m, k * 512, 0, 512);
            m->process(0, 512);
            r.output.insert(r.output.end(), m->block(kOutput), m->block(kOutput) + 512);
            for (auto& other : crowd) {
                feedSine(*other, k * 99, 0, other->options().blockSize);
                other->process(0, other->options().blockSize);
            }
        }
        return r;
    };
    const Render alone = render(0);
    const Render crowded = render(c.level >= 3 ? 255 : 31);
    if (!sameBits(alone.output, crowded.output))
        fail("interleaved with others, output differs at sample " + std::to_string(firstDifference(alone.output, crowded.output)));
    c.summary = std::to_string(blocks) + " blocks";
}

// --- 7 pin extremes ---

const float kHostile[] = {0.0f, -0.0f, 1e-40f, -1e-40f, 1e30f, -1e30f, 3.4e38f, -3.4e38f, 2147483648.0f,
                          std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()};
const int16_t kEnumExtremes[] = {-32768, -1, 0, 1, 2, 6, 7, 8, 127, 128, 255, 32767};
const float kFloatExtremes[] = {0.0f, -1.0f, 1e-40f, 1.0f, 20000.0f, 1e30f, std::numeric_limits<float>::infinity(),
                                std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()};

// Back to ordinary pins; after one buffer length and one grain every output
// sample must be finite and bounded.
void recover(HostedInstance& m, const std::string& where) {
    setOrdinaryPins(m);
    for (int p : {kOffOn, kEnvelope, kGliss, kMaxBuffer, kGrainPitch}) m.sendPinState(p, kIdle);
    m.sendPinState(kInput, kStreaming);
    const int32_t n = m.options().blockSize;
    int64_t frame = 0;
    const int64_t settle = 32768 + 882 + n;
    for (; frame < settle; frame += n) {
        feedSine(m, frame, 0, n);
        m.process(0, n);
    }
    runBounded(m, frame, static_cast<int>(44100 / n), "back to ordinary pins after " + where);
}

void checkPinExtremes(Context& c) {
    constexpr int32_t kBlock = 256;
    int cases = 0;
    // Every Audio pin held at each value, and switched per block and per sample.
    for (int pattern = 0; pattern < 3; ++pattern) {
        for (size_t h = 0; h < (pattern == 0 ? std::size(kHostile) : 1); ++h) {
            const float held = kHostile[h];
            auto m = openInstance(c, 44100.0f, kBlock);
            for (int16_t mode : {0, 1}) {
                m->setEnum(kGrainPitch, mode);
                m->sendPinState(kGrainPitch, kIdle);
                for (int b = 0; b < 4 * c.level; ++b) {
                    for (int p : kAudioInputs) {
                        float* block = m->block(p);
                        for (int32_t i = 0; i < kBlock; ++i)
                            block[i] = pattern == 0 ? held
                                       : pattern == 1 ? kHostile[(static_cast<size_t>(b) * 7 + static_cast<size_t>(p)) % std::size(kHostile)]
                                                      : kHostile[c.random() % std::size(kHostile)];
                    }
                    m->process(0, kBlock);
                }
            }
            recover(*m, pattern == 0 ? "every Audio pin at " + describe(held)
                                        : pattern == 1 ? "values switched every block" : "values switched every sample");
            ++cases;
        }
    }
    // Enum and Float pins at their extremes and outside their lists.
    for (int pin : {kOffOn, kEnvelope, kGliss, kGrainPitch, kMaxBuffer}) {
        auto m = openInstance(c, 44100.0f, kBlock);
        for (size_t k = 0; k < (pin == kMaxBuffer ? std::size(kFloatExtremes) : std::size(kEnumExtremes)); ++k) {
            if (pin == kMaxBuffer) m->setFloat(pin, kFloatExtremes[k]);
            else m->setEnum(pin, kEnumExtremes[k]);
            m->sendPinState(pin, kIdle);
            m->sendPinState(kInput, kStreaming);
            for (int b = 0; b < 8; ++b) {
                feedSine(*m, b * kBlock, 0, kBlock);
                m->process(0, kBlock);
                expectBounded(*m, 0, kBlock, 4 * kInputPeak,
                              std::string(kPinNames[pin]) + " at " +
                                  (pin == kMaxBuffer ? describe(kFloatExtremes[k]) : std::to_string(kEnumExtremes[k])));
            }
        }
        recover(*m, std::string(kPinNames[pin]) + " extremes");
        ++cases;
    }
    c.summary = std::to_string(cases) + " cases";
}

// --- 8 grain geometry ---

struct Geometry {
    const char* name;
    int pin;
    float value;  // signal value for Audio pins
};

void checkGrainGeometry(Context& c) {
    const Geometry cases[] = {
        {"size 0", kGrainSize, 0.0f},        {"size negative", kGrainSize, -2.0f},
        {"size beyond the buffer", kGrainSize, 10000.0f}, {"rate 0", kGrainRate, 0.0f},
        {"rate negative", kGrainRate, -2.0f}, {"pitch 0", kPitch, 0.0f},
        {"pitch 1", kPitch, 1.0f},           {"pitch far above", kPitch, 100.0f},
        {"pitch far below", kPitch, -100.0f}, {"phase shift large", kPhaseShift, 1000.0f},
    };
    const int32_t kBlock = 512;
    for (int16_t mode : {0, 1}) {
        for (const Geometry& g : cases) {
            auto m = openInstance(c, 44100.0f, kBlock);
            m->setEnum(kGrainPitch, mode);
            m->sendPinState(kGrainPitch, kIdle);
            m->fillBlock(g.pin, g.value);
            int64_t frame = 0;
            runBounded(*m, frame, 40 * c.level, g.name + std::string(mode ? ", variable pitch" : ", fixed pitch"));
        }
        // The largest lookback: gliss 128 with the highest pitch.
        auto m = openInstance(c, 44100.0f, kBlock);
        m->setEnum(kGrainPitch, mode);
        m->setEnum(kGliss, 128);
        m->fillBlock(kPitch, 1.0f);
        m->fillBlock(kGrainSize, 20.0f);
        m->sendPinState(kGrainPitch, kIdle);
        int64_t frame = 0;
        runBounded(*m, frame, 40 * c.level, "gliss 128 at the highest pitch");
        // Max Buffer 0, 1, 20000, and changed while grains play.
        for (float size : {0.0f, 1.0f, 20000.0f, 20.0f, 1000.0f, 5.0f}) {
            m->setFloat(kMaxBuffer, size);
            m->sendPinState(kMaxBuffer, kIdle);
            for (int b = 0; b < 2 * c.level; ++b) {
                feedSine(*m, frame, 0, kBlock);
                m->process(0, kBlock / 3);
                m->setFloat(kMaxBuffer, b % 2 ? 20.0f : 700.0f);
                m->sendPinState(kMaxBuffer, kIdle);
                m->process(kBlock / 3, kBlock - kBlock / 3);
                expectBounded(*m, 0, kBlock, 4 * kInputPeak, "Max Buffer changing while grains play");
                frame += kBlock;
            }
        }
    }
    c.summary = std::to_string(2 * (std::size(cases) + 1)) + " shapes, Max Buffer changes";
}

// --- 9 events ---

void checkEvents(Context& c) {
    auto m = openInstance(c, 44100.0f, 512);
    int64_t frame = 0;
    runBounded(*m, frame, 2, "before the events");
    const intptr_t targets[] = {-1, 15, 16, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(),
                                std::numeric_limits<intptr_t>::max(), std::numeric_limits<intptr_t>::min()};
    for (intptr_t t : targets) m->sendEvent(ModuleEvent{0, 0, kStreaming, 0, t, 0});
    for (int pin : {kLatency, kOutput, kMaxBuffer, kGrainPitch})
        for (int32_t state : {0, 1, 2, 3, -1, std::numeric_limits<int32_t>::max()}) m->sendPinState(pin, state);
    for (int k = 0; k < 3; ++k) m->sendPinState(kPitch, kStreaming);  // duplicates
    for (int32_t type : {1, 3, 4, 20, 22, 100, -1, std::numeric_limits<int32_t>::min()})
        m->sendEvent(ModuleEvent{0, type, 1, 1, kInput, 0});
    int dummy = 0;
    for (intptr_t t : {intptr_t{0}, intptr_t{1}, intptr_t{0x1000}, reinterpret_cast<intptr_t>(&dummy),
                       std::numeric_limits<intptr_t>::max()})
        m->sendEvent(ModuleEvent{0, 21, 0, 0, t, 0});
    m->sendEvent(ModuleEvent{0, 2, 7, 0x7FFFFFFF, 0, 0});
    const int storm = 1000 * c.level;
    for (int k = 0; k < storm; ++k)
        m->sendPinState(static_cast<int32_t>(c.random() % kPinCount), static_cast<int32_t>(c.random() % 3));
    setOrdinaryPins(*m);
    m->sendPinState(kMaxBuffer, kIdle);
    m->sendPinState(kOffOn, kIdle);
    m->sendPinState(kInput, kStreaming);
    runBounded(*m, frame, 4, "after the events");
    float peak = 0.0f;
    for (int32_t i = 0; i < 512; ++i) peak = std::max(peak, std::fabs(m->block(kOutput)[i]));
    if (peak == 0.0f) fail("silent after the events, with a streaming input");
    c.summary = std::to_string(storm) + " state changes in one gap";
}

// --- 10 real-time safety ---

void checkRealtime(Context& c) {
    if (!realtimeGuardAvailable()) throw CheckSkipped("calls are not counted on this platform");
    int64_t calls = 0;
    for (int16_t mode : {0, 1}) {
        for (int32_t block : {1, 64, 1024}) {
            auto m = openInstance(c, 44100.0f, block);
            m->setEnum(kGrainPitch, mode);
            m->sendPinState(kGrainPitch, kIdle);
            for (int b = 0; b < 50 * c.level; ++b) {
                feedSine(*m, b * block, 0, block);
                if (b % 17 == 5) {
                    m->setFloat(kMaxBuffer, b % 2 ? 50.0f : 800.0f);
                    m->sendPinState(kMaxBuffer, kIdle);
                }
                if (b % 23 == 7) m->sendPinState(kInput, b % 2 ? kIdle : kStreaming);
                m->process(0, block);
                ++calls;
                const RealtimeViolations v = realtimeViolations();
                if (v.total() > 0)
                    fail(std::to_string(v.allocations) + " allocations, " + std::to_string(v.frees) + " frees, " +
                         std::to_string(v.locks) + " locks, " + std::to_string(v.systemCalls) +
                         " system calls inside process calls (first: " + v.firstCall + "), block " +
                         std::to_string(b) + " of size " + std::to_string(block) + ", grain pitch " + std::to_string(mode));
            }
        }
    }
    c.summary = std::to_string(calls) + " process calls";
}

// --- 11 floating-point environment ---

#if defined(__i386__) || defined(__x86_64__)
constexpr uint32_t kFlushToZero = 0x8000u, kDenormalsAreZero = 0x0040u;

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X", v);
    return text;
}
std::string show(const FpControl& f) { return "x87 " + hex(f.x87) + ", SSE " + hex(f.mxcsr); }

void expectFp(const FpControl& expected, const std::string& where) {
    const FpControl now = readFpControl();
    if (!(now == expected)) fail("floating-point control " + show(now) + ", expected " + show(expected) + ", " + where);
}
#endif

void checkFpEnvironment(Context& c) {
#if defined(__i386__) || defined(__x86_64__)
    const FpControl original = readFpControl();
    for (bool flush : {true, false}) {
        FpControl base = original;
        base.mxcsr = flush ? (base.mxcsr | kFlushToZero | kDenormalsAreZero) : (base.mxcsr & ~(kFlushToZero | kDenormalsAreZero));
        FpControl other = base;
        other.x87 = (other.x87 & ~0x0C00u) | 0x0800u;       // round up
        other.mxcsr = (other.mxcsr & ~0x6000u) | 0x4000u;  // round up
        const std::string mode = flush ? "flush-to-zero on" : "flush-to-zero off";
        applyFpControl(base);
        auto a = openInstance(c, 44100.0f, 256);
        expectFp(base, "after open, " + mode);
        // The caller changes its setting after open; an active block leaves
        // the one captured at open.
        for (int16_t routine : {0, 1}) {
            a->setEnum(kGrainPitch, routine);
            a->sendPinState(kGrainPitch, kIdle);
            a->sendPinState(kInput, kStreaming);
            for (int32_t count : {256, 1, 0}) {
                applyFpControl(other);
                feedSine(*a, 0, 0, 256);
                a->process(0, count);
                expectFp(base, "after an active block of " + std::to_string(count) + ", " + mode);
            }
        }
        // A second instance opened under another setting: the most recent
        // preparation of any instance is the one restored.
        applyFpControl(other);
        auto b = openInstance(c, 44100.0f, 256);
        applyFpControl(base);
        a->process(0, 256);
        expectFp(other, "after a block once another instance was opened, " + mode);
        // Silent routine and disabled blocks leave the caller's setting.
        applyFpControl(base);
        a->sendPinState(kInput, kIdle);
        applyFpControl(other);
        a->process(0, 256);
        expectFp(other, "after a silent block, " + mode);
        a->setEnum(kOffOn, 0);
        a->sendPinState(kInput, kStreaming);  // off: silent routine
        b->setEnum(kOffOn, 0);                // off inside an active routine
        applyFpControl(base);
        b->process(0, 256);
        expectFp(base, "after a switched-off block, " + mode);
        b->close();
        expectFp(base, "after close, " + mode);
        a->close();
    }
    applyFpControl(original);
    c.summary = "flush-to-zero on and off";
#else
    throw CheckSkipped("not checked on this platform");
#endif
}

// --- 12 denormal and hostile audio ---

double timeBlocks(HostedInstance& m, int blocks, const std::function<float(int64_t)>& input) {
    const int32_t n = m.options().blockSize;
    double seconds = 0.0;
    for (int b = 0; b < blocks; ++b) {
        float* in = m.block(kInput);
        for (int32_t i = 0; i < n; ++i) in[i] = input(static_cast<int64_t>(b) * n + i);
        const auto t0 = std::chrono::steady_clock::now();
        m.process(0, n);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    return seconds;
}

void checkHostileAudio(Context& c) {
    const int32_t kBlock = 1024;
    const int blocks = 40 * c.level;
    struct Signal {
        const char* name;
        std::function<float(int64_t)> at;
        bool finite;
    } signals[] = {
        {"subnormal", [](int64_t i) { return (i % 2 ? 1e-40f : -3e-39f); }, true},
        {"DC", [](int64_t) { return 0.5f; }, true},
        {"full-scale square", [](int64_t i) { return (i / 50) % 2 ? 1.0f : -1.0f; }, true},
        {"impulse", [](int64_t i) { return i % 4410 == 0 ? 1.0f : 0.0f; }, true},
        {"NaN", [](int64_t) { return std::numeric_limits<float>::quiet_NaN(); }, false},
        {"infinite", [](int64_t i) { return i % 2 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity(); }, false},
    };
    for (const Signal& s : signals) {
        auto m = openInstance(c, 44100.0f, kBlock);
        timeBlocks(*m, blocks, s.at);
        if (s.finite) expectBounded(*m, 0, kBlock, 4.0f, std::string(s.name) + " input");
        recover(*m, std::string(s.name) + " input");
    }
    {  // a long silence after loud input
        auto m = openInstance(c, 44100.0f, kBlock);
        timeBlocks(*m, 20, [](int64_t) { return 1.0f; });
        timeBlocks(*m, blocks, [](int64_t) { return 0.0f; });
        expectBounded(*m, 0, kBlock, 0.0f, "long silence after loud input");
    }
    auto normal = openInstance(c, 44100.0f, kBlock);
    auto subnormal = openInstance(c, 44100.0f, kBlock);
    double tn = 0.0, ts = 0.0;
    for (int round = 0; round < 5; ++round) {
        tn += timeBlocks(*normal, blocks, [](int64_t i) { return sine(i); });
        ts += timeBlocks(*subnormal, blocks, [](int64_t i) { return 1e-40f * static_cast<float>(1 + i % 5); });
    }
    const double ratio = ts / std::max(tn, 1e-12);
    char text[96];
    std::snprintf(text, sizeof text, "subnormal input costs %.2fx normal input", ratio);
    c.summary = text;
    if (ratio > 2.0) c.warning = text;
}

// --- 13 soak ---

void checkSoak(Context& c) {
    const int64_t total = int64_t{1} << (16 + c.level);
    const int32_t kBlock = 2048;
    auto m = openInstance(c, 44100.0f, kBlock);
    m->setEnum(kGrainPitch, 1);
    m->setEnum(kGliss, 2);
    m->sendPinState(kGrainPitch, kIdle);
    for (int64_t frame = 0; frame < total; frame += kBlock) {
        // Slowly wandering pins: LFOs of a few seconds.
        const double t = static_cast<double>(frame) / 44100.0;
        m->fillBlock(kPitch, static_cast<float>(0.5 + 0.15 * std::sin(t * 0.7)));
        m->fillBlock(kGrainSize, static_cast<float>(3.0 + 2.5 * std::sin(t * 0.31)));
        m->fillBlock(kGrainRate, static_cast<float>(3.0 + 2.0 * std::sin(t * 0.23)));
        m->fillBlock(kGrainSizeVar, static_cast<float>(0.5 + 0.5 * std::sin(t * 0.13)));
        m->fillBlock(kGrainRateVar, static_cast<float>(0.5 + 0.5 * std::sin(t * 0.11)));
        m->fillBlock(kPitchVar, static_cast<float>(0.05 + 0.05 * std::sin(t * 0.17)));
        m->fillBlock(kPhaseShift, static_cast<float>(0.5 + 0.5 * std::sin(t * 0.05)));
        if ((frame / kBlock) % 997 == 0) {
            m->setEnum(kEnvelope, static_cast<int16_t>((frame / kBlock) % 7));
        }
        feedSine(*m, frame, 0, kBlock);
        m->process(0, kBlock);
        expectBounded(*m, 0, kBlock, 4 * kInputPeak, "soak at sample " + std::to_string(frame));
    }
    c.summary = std::to_string(total) + " samples";
}

// --- 14 timing ---

void checkTiming(Context& c) {
    const int32_t kBlock = 1024;
    auto m = openInstance(c, 44100.0f, kBlock);
    std::vector<double> times;
    for (int b = 0; b < 100 * c.level; ++b) {
        feedSine(*m, static_cast<int64_t>(b) * kBlock, 0, kBlock);
        const auto t0 = std::chrono::steady_clock::now();
        m->process(0, kBlock);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    const double duration = kBlock / 44100.0;
    const double worst = times.back(), median = times[times.size() / 2];
    char text[160];
    std::snprintf(text, sizeof text, "1024-sample block (%.1f ms): median %.1f us, worst %.1f us", duration * 1e3,
                  median * 1e6, worst * 1e6);
    c.summary = text;
    if (worst > duration / 4) c.warning = std::string("slow: ") + text;
}

}  // namespace

const std::vector<Check>& checks() {
    static const std::vector<Check> all = {
        {"load", "descriptor, fifteen pins, repeated loading", checkLoad},
        {"lifecycle", "create, open, process, close cycles", checkLifecycle},
        {"sample-rates", "ordinary, fractional and hostile rates", checkSampleRates},
        {"block-sizes", "block sizes, ranges, guards and untouched inputs", checkBlockSizes},
        {"split-invariance", "the same signal in calls of any length", checkSplitInvariance},
        {"isolation", "instances on threads and among many others", checkIsolation},
        {"pin-extremes", "hostile values on every pin, then recovery", checkPinExtremes},
        {"grain-geometry", "grain sizes, rates, pitches and buffer sizes at their limits", checkGrainGeometry},
        {"events", "events naming anything", checkEvents},
        {"realtime", "no allocation, lock or system call while processing", checkRealtime},
        {"fp-env", "the floating-point environment around every call", checkFpEnvironment},
        {"hostile-audio", "subnormal, NaN, infinite and extreme input", checkHostileAudio},
        {"soak", "a long render with wandering pins", checkSoak},
        {"timing", "block times against the block's duration", checkTiming},
    };
    return all;
}

}  // namespace zelk::validate
