/*
 * Opens module instances, feeds them a sine and holds their outputs to limits, with failures
 * reported by exception. A check gets an instance from openInstance, then alternates between
 * filling the input, processing and testing the output, which runBounded does as one loop. Each
 * instance opened here shares one observer, which can end a check from inside a process call
 * unless a ViolationsCountedOn is alive. Pins are looked up in the context's shape, so an instance
 * must declare as many pins as that shape lists.
 */
#include "tools/validate/check_support.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <sstream>
#include <thread>

#include "tools/validate/granulator_pins.h"
#include "tools/validate/realtime_guard.h"

namespace zelk::validate {

using namespace granulator;

namespace {

std::atomic<bool> gStopAtViolation{true};

// Counts real-time violations inside every process call of every check, and
// ends the check at the first call that makes one: a module that calls the
// system in every block can be slow enough to outlast any time-out.
class RealtimeObserver final : public hostlib::HostObserver {
public:
    // The guard is switched before anything else, so on leaving a call it is already off when the
    // message is built, which allocates. The exception passes out through the process call that
    // the check made.
    void onProcessCall(bool inside) override {
        setRealtimeGuard(inside);
        if (inside || !gStopAtViolation.load()) return;
        const RealtimeViolations v = realtimeViolations();
        if (v.total() > 0) fail("real-time violation: " + v.describe());
    }
};
RealtimeObserver gRealtimeObserver;

}  // namespace

void fail(const std::string& reason) { throw CheckFailure(reason); }

// The switch is one flag and not a count, so these objects must not be nested: the inner one's end
// would turn stopping back on for the outer.
ViolationsCountedOn::ViolationsCountedOn() { gStopAtViolation = false; }
ViolationsCountedOn::~ViolationsCountedOn() { gStopAtViolation = true; }
void skip(const std::string& reason) { throw CheckSkipped(reason); }

const float kHostile[12] = {0.0f, -0.0f, 1e-40f, -1e-40f, 1e30f, -1e30f, 3.4e38f, -3.4e38f, 2147483648.0f,
                            std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
const int16_t kEnumExtremes[12] = {-32768, -1, 0, 1, 2, 6, 7, 8, 127, 128, 255, 32767};
const float kFloatExtremes[9] = {0.0f, -1.0f, 1e-40f, 1.0f, 20000.0f, 1e30f, std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()};

intptr_t ZELK_CALL answerNothing(AudioModuleRecord*, int32_t, int32_t, int32_t, void*, float) { return 0; }

std::string describe(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

std::string pinName(const Context& c, int32_t pin) {
    return pin >= 0 && static_cast<size_t>(pin) < c.shape.pins.size() ? c.shape.pins[static_cast<size_t>(pin)].name
                                                                        : "pin " + std::to_string(pin);
}

int16_t nthChoice(const Context& c, int32_t pin, size_t n) {
    const std::vector<int16_t>& values = c.shape.choices[static_cast<size_t>(pin)];
    return values.empty() ? 0 : values[n % values.size()];
}

std::unique_ptr<HostedInstance> openInstance(Context& c, float rate, int32_t blockSize, int guard, bool streaming,
                                             const std::function<void(HostedInstance&)>& beforeOpen) {
    HostedInstance::Options o;
    o.sampleRate = rate;
    o.blockSize = blockSize;
    o.guardSamples = guard;
    // callChecked in the block-size check compares the guards with this same number; change both
    // together.
    o.guardValue = -12345.0f;
    o.honourSuspend = false;
    auto m = std::make_unique<HostedInstance>(c.library->entryPoints(), o);
    if (!m->valid()) fail(m->error());
    m->observe(&gRealtimeObserver);
    m->setUp();
    // Later code uses this instance's pin numbers as indexes into the shape's lists, so a
    // different count would read the wrong entries or run past them.
    if (static_cast<size_t>(m->declaredPins()) != c.shape.pins.size())
        fail("declares " + std::to_string(m->declaredPins()) + " pins, where its first instance declared " +
             std::to_string(c.shape.pins.size()));
    for (int32_t pin : c.shape.audioOutputs) m->fillBlock(pin, 0.0f);  // as a host clears its buffers
    // Runs once the pins exist but before the module opens, for values that must be in place when
    // it prepares itself.
    if (beforeOpen) beforeOpen(*m);
    m->open();
    if (streaming && c.shape.signalInput >= 0) m->sendPinState(c.shape.signalInput, ZELK_PIN_STATE_STREAMING);
    return m;
}

std::vector<int16_t> routines(const Context& c) {
    return c.shape.granulator ? std::vector<int16_t>{kFixedPitch, kVariablePitch} : std::vector<int16_t>{-1};
}

void selectRoutine(const Context& c, HostedInstance& m, int16_t routine) {
    if (!c.shape.granulator || routine < 0) return;
    m.setEnum(kGrainPitch, routine);
    m.sendPinState(kGrainPitch, ZELK_PIN_STATE_IDLE);
}

std::string routineName(int16_t routine) { return routine < 0 ? "" : routine ? ", variable pitch" : ", fixed pitch"; }

// Depends on the frame number alone, so the signal is the same however it is cut into calls. One
// period is about 511 frames (2 pi / 0.0123).
float sine(int64_t frame) { return kInputPeak * static_cast<float>(std::sin(0.0123 * static_cast<double>(frame))); }

void feedSine(const Context& c, HostedInstance& m, int64_t frame, int32_t from, int32_t to) {
    if (c.shape.signalInput < 0) return;
    float* in = m.block(c.shape.signalInput);
    // The frame number belongs to sample 0 of the block, not to the first sample written.
    for (int32_t i = from; i < to; ++i) in[i] = sine(frame + i);
}

void expectBounded(const Context& c, HostedInstance& m, int32_t from, int32_t to, const std::string& where,
                   float granularLimit) {
    for (int32_t pin : c.shape.audioOutputs) {
        // The granulator's Latency reports a grain's full lookback, however far
        // (negative for negative sizes): finite is all it promises.
        const float limit = !c.shape.granulator ? kAnyOutputLimit
                            : pin == kOutput    ? granularLimit
                                                : std::numeric_limits<float>::max();
        const float* out = m.block(pin);
        // The comparison is negated so that NaN, for which every comparison is false, fails as
        // well; infinity fails even against the largest float.
        for (int32_t i = from; i < to; ++i)
            if (!(std::fabs(out[i]) <= limit))
                fail(pinName(c, pin) + " sample " + std::to_string(i) + " is " + describe(out[i]) + " (limit " +
                     describe(limit) + "), " + where);
    }
}

void runBounded(const Context& c, HostedInstance& m, int64_t& frame, int blocks, const std::string& where) {
    const int32_t n = m.options().blockSize;
    for (int b = 0; b < blocks; ++b) {
        feedSine(c, m, frame, 0, n);
        m.process(0, n);
        expectBounded(c, m, 0, n, where);
        frame += n;
    }
}

void setOrdinaryPins(const Context& c, HostedInstance& m) {
    if (c.shape.granulator) {
        m.fillBlock(kPitch, 0.5f);
        m.fillBlock(kGrainSize, 2.0f);
        m.fillBlock(kGrainRate, 2.0f);
        for (int p : {kPitchVar, kGrainSizeVar, kGrainRateVar, kPhaseShift}) m.fillBlock(p, 0.0f);
        m.setEnum(kOffOn, kOn);
        m.setEnum(kEnvelope, kSine);
        m.setEnum(kGliss, 1);
        m.setEnum(kGrainPitch, kFixedPitch);
        m.setFloat(kMaxBuffer, 500.0f);
    } else {
        for (int32_t p = 0; p < m.declaredPins(); ++p) m.writeDefault(p);
    }
    for (const auto& group : {c.shape.enums, c.shape.floats})
        for (int32_t p : group) m.sendPinState(p, ZELK_PIN_STATE_IDLE);
    if (c.shape.signalInput >= 0) m.sendPinState(c.shape.signalInput, ZELK_PIN_STATE_STREAMING);
}

void recover(const Context& c, HostedInstance& m, const std::string& where) {
    setOrdinaryPins(c, m);
    const int32_t n = m.options().blockSize;
    int64_t frame = 0;
    // One buffer length, one 20 ms grain at 44.1 kHz (882 frames) and one block. With blocks of
    // 512 that is 34162 frames, so 67 blocks run before output is judged.
    const int64_t settle = 32768 + 882 + n;
    for (; frame < settle; frame += n) {
        feedSine(c, m, frame, 0, n);
        m.process(0, n);
    }
    // About one second of checked blocks, 43 of them at 1024 samples; a block longer than 44100
    // would leave none to check.
    runBounded(c, m, frame, static_cast<int>(44100 / n), "back to ordinary pins after " + where);
}

void onFreshThreads(const std::vector<std::function<void()>>& work) {
    std::vector<std::exception_ptr> errors(work.size());
    std::vector<std::thread> threads;
    for (size_t k = 0; k < work.size(); ++k)
        threads.emplace_back([&, k] {
            // An exception that left a thread's function would end the whole program. Each thread
            // writes its own slot, and the slots are read after the joins, so no lock is needed.
            try {
                work[k]();
            } catch (...) {
                errors[k] = std::current_exception();
            }
        });
    for (std::thread& t : threads) t.join();
    // First in the order of the work list, not in time, so the same failures give the same report.
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    // Comparing bits lets equal NaNs match and tells 0 from -0, which comparing values would not
    // do.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

size_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return i;
    return std::min(a.size(), b.size());
}

}  // namespace zelk::validate
