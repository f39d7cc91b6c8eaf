// Checks of this granulator's own contract, run only on a module that
// declares its pin table or the multigrain's (the pins by role): identical
// instances, output independent of how the host cuts its calls, grain shapes
// at their limits (the granulator's alone), and recovery of the grain stream
// after hostile pin values.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/validate/check_support.h"
#include "tools/validate/granular_roles.h"
#include "tools/validate/granulator_checks.h"
#include "tools/validate/granulator_pins.h"

namespace zelk::validate {

using namespace granulator;

namespace {

const GranularRoles& roles(const Context& c) { return *c.shape.granular; }

// An instance-owned generator seeded alike in every instance of a check, so
// that instances opened in different seconds still draw the same.
void fixSeed(const Context& c, HostedInstance& m) {
    if (roles(c).seed >= 0) m.setFloat(roles(c).seed, static_cast<float>(1 + c.seed % 16777215u));
}

std::unique_ptr<HostedInstance> openSeeded(Context& c, float rate, int32_t blockSize) {
    return openInstance(c, rate, blockSize, 0, true, [&](HostedInstance& m) { fixSeed(c, m); });
}

// The test signal on the first input, and a later stretch of it on a second.
void feedSignals(const Context& c, HostedInstance& m, int64_t frame, int32_t from, int32_t to) {
    feedSine(c, m, frame, from, to);
    if (roles(c).secondInput < 0) return;
    float* in = m.block(roles(c).secondInput);
    for (int32_t i = from; i < to; ++i) in[i] = 0.8f * sine(frame + i + 1000);
}

// Every audio output of a render, in the roles' order.
struct Render {
    std::vector<std::vector<float>> outputs;

    void append(const Context& c, HostedInstance& m, int32_t n) {
        outputs.resize(roles(c).outputs.size());
        for (size_t k = 0; k < outputs.size(); ++k) {
            const float* block = m.block(roles(c).outputs[k]);
            outputs[k].insert(outputs[k].end(), block, block + n);
        }
    }
};

// The first output of `b` whose bits differ from `a`'s, with where; empty when none.
std::string renderDifference(const Context& c, const Render& a, const Render& b) {
    for (size_t k = 0; k < a.outputs.size(); ++k)
        if (!sameBits(a.outputs[k], b.outputs[k]))
            return pinName(c, roles(c).outputs[k]) + " differs at sample " +
                   std::to_string(firstDifference(a.outputs[k], b.outputs[k]));
    return "";
}

// --- split invariance ---

// One render of `total` samples in host blocks of 4096, each cut into calls as
// `cut` says, processed on a fresh thread (whose random state starts fresh).
Render renderSplit(Context& c, int64_t total, const std::function<std::vector<int32_t>(int32_t)>& cut, int16_t mode) {
    constexpr int32_t kBlock = 4096;
    const GranularRoles& pins = roles(c);
    auto m = openSeeded(c, 44100.0f, kBlock);
    m->setEnum(pins.grainPitch, mode);
    m->setEnum(pins.gliss, 4);
    m->sendPinState(pins.grainPitch, ZELK_PIN_STATE_IDLE);
    Render r;
    onFreshThreads({[&] {
        for (int64_t frame = 0; frame < total; frame += kBlock) {
            const int32_t n = static_cast<int32_t>(std::min<int64_t>(kBlock, total - frame));
            float* pitch = m->block(pins.pitch);
            float* rate = m->block(pins.grainRate);
            for (int32_t i = 0; i < n; ++i) {
                pitch[i] = 0.5f + 0.1f * static_cast<float>(std::sin(0.0007 * static_cast<double>(frame + i)));
                rate[i] = 1.5f + static_cast<float>((frame + i) / 5000 % 3) * 0.4f;
            }
            feedSignals(c, *m, frame, 0, n);
            m->fillBlock(pins.pitchVar, 0.05f);
            m->fillBlock(pins.grainSizeVar, 0.5f);
            m->fillBlock(pins.grainRateVar, 0.5f);
            int32_t at = 0;
            for (int32_t piece : cut(n)) {
                piece = std::min(piece, n - at);
                m->process(at, piece);
                at += piece;
            }
            if (at < n) m->process(at, n - at);
            r.append(c, *m, n);
        }
    }});
    return r;
}

}  // namespace

void checkSplitInvariance(Context& c) {
    const int64_t total = 20000 * c.level;
    for (int16_t mode : {kFixedPitch, kVariablePitch}) {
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
            const std::string difference = renderDifference(c, whole, split);
            if (!difference.empty())
                fail(difference + " with random calls (variant " + std::to_string(variant) + ", grain pitch " +
                     std::to_string(mode) + ")");
        }
    }
    c.summary = std::to_string(total) + " samples, 3 random splits each routine";
}

// --- isolation ---

namespace {

// `blocks` blocks of the test signal through two like instances, one on each
// of two fresh threads at once.
void renderOnTwoThreads(Context& c, int blocks, Render& ra, Render& rb) {
    const GranularRoles& pins = roles(c);
    auto a = openSeeded(c, 48000.0f, 1024);
    auto b = openSeeded(c, 48000.0f, 1024);
    for (auto* m : {a.get(), b.get()}) {
        m->fillBlock(pins.grainSizeVar, 0.4f);
        m->fillBlock(pins.grainRateVar, 0.4f);
        m->fillBlock(pins.pitchVar, 0.02f);
    }
    auto run = [&](HostedInstance& m, Render& r) {
        for (int k = 0; k < blocks; ++k) {
            feedSignals(c, m, k * 1024, 0, 1024);
            m.process(0, 1024);
            r.append(c, m, 1024);
        }
    };
    onFreshThreads({[&] { run(*a, ra); }, [&] { run(*b, rb); }});
}

// One instance's output over `blocks` blocks, each followed by a block of
// each of `others` instances at mixed rates, block sizes and envelopes.
Render renderAmong(Context& c, int others, int blocks) {
    std::vector<std::unique_ptr<HostedInstance>> crowd;
    const float rates[] = {22050.0f, 44100.0f, 96000.0f};
    for (int k = 0; k < others; ++k) {
        crowd.push_back(openInstance(c, rates[k % 3], 64 + 61 * (k % 9)));
        crowd.back()->setEnum(roles(c).envelope, nthChoice(c, roles(c).envelope, static_cast<size_t>(k)));
        crowd.back()->fillBlock(roles(c).grainSizeVar, 0.3f);
    }
    auto m = openSeeded(c, 44100.0f, 512);
    Render r;
    for (int k = 0; k < blocks; ++k) {
        feedSignals(c, *m, k * 512, 0, 512);
        m->process(0, 512);
        r.append(c, *m, 512);
        for (auto& other : crowd) {
            feedSignals(c, *other, k * 99, 0, other->options().blockSize);
            other->process(0, other->options().blockSize);
        }
    }
    return r;
}

}  // namespace

void checkGranulatorIsolation(Context& c) {
    const int blocks = 10 * c.level;
    Render ra, rb;
    renderOnTwoThreads(c, blocks, ra, rb);
    const std::string apart = renderDifference(c, ra, rb);
    if (!apart.empty()) fail("two instances on two threads: " + apart);
    // One instance alone, then interleaved with 255 others at mixed settings.
    const Render alone = renderAmong(c, 0, blocks);
    const Render crowded = renderAmong(c, c.level >= 3 ? 255 : 31, blocks);
    const std::string among = renderDifference(c, alone, crowded);
    if (!among.empty()) fail("interleaved with others, " + among);
}

// --- grain geometry ---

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
    for (int16_t mode : {kFixedPitch, kVariablePitch}) {
        for (const Geometry& g : cases) {
            auto m = openInstance(c, 44100.0f, kBlock);
            m->setEnum(kGrainPitch, mode);
            m->sendPinState(kGrainPitch, ZELK_PIN_STATE_IDLE);
            m->fillBlock(g.pin, g.value);
            int64_t frame = 0;
            runBounded(c, *m, frame, 40 * c.level, g.name + std::string(mode ? ", variable pitch" : ", fixed pitch"));
        }
        // The largest lookback: gliss 128 with the highest pitch.
        auto m = openInstance(c, 44100.0f, kBlock);
        m->setEnum(kGrainPitch, mode);
        m->setEnum(kGliss, 128);
        m->fillBlock(kPitch, 1.0f);
        m->fillBlock(kGrainSize, 20.0f);
        m->sendPinState(kGrainPitch, ZELK_PIN_STATE_IDLE);
        int64_t frame = 0;
        runBounded(c, *m, frame, 40 * c.level, "gliss 128 at the highest pitch");
        // Max Buffer 0, 1, 20000, and changed while grains play.
        for (float size : {0.0f, 1.0f, 20000.0f, 20.0f, 1000.0f, 5.0f}) {
            m->setFloat(kMaxBuffer, size);
            m->sendPinState(kMaxBuffer, ZELK_PIN_STATE_IDLE);
            for (int b = 0; b < 2 * c.level; ++b) {
                feedSine(c, *m, frame, 0, kBlock);
                m->process(0, kBlock / 3);
                m->setFloat(kMaxBuffer, b % 2 ? 20.0f : 700.0f);
                m->sendPinState(kMaxBuffer, ZELK_PIN_STATE_IDLE);
                m->process(kBlock / 3, kBlock - kBlock / 3);
                expectBounded(c, *m, 0, kBlock, "Max Buffer changing while grains play");
                frame += kBlock;
            }
        }
    }
    c.summary = std::to_string(2 * (std::size(cases) + 1)) + " shapes, Max Buffer changes";
}

// --- recovery ---

namespace {

// Samples after the return to ordinary pins until grains are heard again:
// the first 20 ms window that, with the four after it, holds a finite sample
// above -60 dB of the input. -1 when that does not happen within `limit`.
int64_t recoveryTime(Context& c, int32_t pin, float value, int16_t enumValue, int16_t mode, int64_t limit) {
    constexpr int32_t kBlock = 64, kWindow = 882, kWindows = 5;
    const float threshold = kInputPeak * 0.001f;
    const GranularRoles& pins = roles(c);
    auto m = openInstance(c, 44100.0f, kBlock);
    setOrdinaryPins(c, *m);
    m->setEnum(pins.grainPitch, mode);
    m->sendPinState(pins.grainPitch, ZELK_PIN_STATE_IDLE);
    int64_t frame = 0;
    for (; frame < 4410; frame += kBlock) {
        feedSignals(c, *m, frame, 0, kBlock);
        m->process(0, kBlock);
    }
    // One block of the hostile value, on a signal input too.
    feedSignals(c, *m, frame, 0, kBlock);
    const bool isEnum = c.shape.pins[static_cast<size_t>(pin)].datatype == ZELK_PIN_DATATYPE_ENUM;
    if (isEnum) {
        m->setEnum(pin, enumValue);
        m->sendPinState(pin, ZELK_PIN_STATE_IDLE);
    } else {
        m->fillBlock(pin, value);
    }
    m->process(0, kBlock);
    frame += kBlock;
    setOrdinaryPins(c, *m);
    m->setEnum(pins.grainPitch, mode);
    m->sendPinState(pins.grainPitch, ZELK_PIN_STATE_IDLE);
    if (pin == c.shape.signalInput) m->sendPinState(pin, ZELK_PIN_STATE_STREAMING);
    // Which 20 ms windows since the return were heard.
    std::vector<bool> heard;
    int64_t since = 0;
    while (since < limit + kWindow * kWindows) {
        feedSignals(c, *m, frame, 0, kBlock);
        m->process(0, kBlock);
        const float* out = m->block(pins.outputs.front());
        for (int32_t i = 0; i < kBlock; ++i, ++since) {
            const size_t window = static_cast<size_t>(since / kWindow);
            if (heard.size() <= window) heard.push_back(false);
            if (std::isfinite(out[i]) && std::fabs(out[i]) > threshold) heard[window] = true;
        }
        frame += kBlock;
        for (size_t w = 0; w + kWindows < heard.size(); ++w)
            if (std::all_of(heard.begin() + static_cast<std::ptrdiff_t>(w),
                            heard.begin() + static_cast<std::ptrdiff_t>(w + kWindows), [](bool b) { return b; }))
                return static_cast<int64_t>(w) * kWindow <= limit ? static_cast<int64_t>(w) * kWindow : -1;
    }
    return -1;
}

}  // namespace

void checkRecovery(Context& c) {
    const int64_t limit = 10 * 44100;  // 10 s of audio
    std::string worstPerPin, failure;
    for (int32_t pin = 0; pin <= roles(c).lastHostile; ++pin) {
        const bool isEnum = c.shape.pins[static_cast<size_t>(pin)].datatype == ZELK_PIN_DATATYPE_ENUM;
        int64_t worst = 0;
        for (size_t k = 0; k < std::size(kHostile); ++k) {
            for (int16_t mode : {kFixedPitch, kVariablePitch}) {
                const int64_t t = recoveryTime(c, pin, kHostile[k], kEnumExtremes[k], mode, limit);
                const std::string value = isEnum ? std::to_string(kEnumExtremes[k]) : describe(kHostile[k]);
                if (t < 0 && failure.empty())
                    failure = pinName(c, pin) + " at " + value + " for one 64-sample block: no grains within 10 s after" +
                              (mode ? " (variable pitch)" : " (fixed pitch)");
                worst = t < 0 ? limit : std::max(worst, t);
            }
        }
        char text[96];
        std::snprintf(text, sizeof text, "%s%s %.2f s", worstPerPin.empty() ? "" : ", ", pinName(c, pin).c_str(),
                      static_cast<double>(worst) / 44100.0);
        worstPerPin += text;
    }
    if (!failure.empty()) fail(failure + "; worst per pin: " + worstPerPin);
    c.summary = "worst per pin: " + worstPerPin;
}

}  // namespace zelk::validate
