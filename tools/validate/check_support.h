// What the checks share: opening an instance as a host does, feeding the test
// signal, and holding every audio output to its bounds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hostlib/hosted_instance.h"
#include "tools/validate/validator.h"

namespace zelk::validate {

using hostlib::HostedInstance;

constexpr float kInputPeak = 0.5f;
// Any audio output of any module stays finite and within 100 kV.
constexpr float kAnyOutputLimit = 10000.0f;

extern const float kHostile[12];     // for Audio pins
extern const int16_t kEnumExtremes[12];
extern const float kFloatExtremes[9];

std::string describe(double v);

// A HostCallback for records made outside a HostedInstance: a host that holds
// no pins and answers every request with 0.
intptr_t ZELK_CALL answerNothing(AudioModuleRecord* record, int32_t opcode, int32_t index, int32_t value,
                                 void* pointer, float floatArgument);

// While one lives, a real-time violation no longer ends the check at once:
// the check counts and reports violations itself.
struct ViolationsCountedOn {
    ViolationsCountedOn();
    ~ViolationsCountedOn();
    ViolationsCountedOn(const ViolationsCountedOn&) = delete;
    ViolationsCountedOn& operator=(const ViolationsCountedOn&) = delete;
};

// An instance set up, opened and with a streaming signal input, as a host
// starts one. The validator keeps calling a module that asked to be suspended.
std::unique_ptr<HostedInstance> openInstance(Context& c, float rate, int32_t blockSize, int guard = 0,
                                             bool streaming = true,
                                             const std::function<void(HostedInstance&)>& beforeOpen = {});

// The granulator runs a check under both grain-pitch routines; any other
// module once, as declared (-1).
std::vector<int16_t> routines(const Context& c);
void selectRoutine(const Context& c, HostedInstance& m, int16_t routine);
std::string routineName(int16_t routine);  // ", fixed pitch", or "" for -1

float sine(int64_t frame);
// The test signal on the module's first Audio input, samples [from, to).
void feedSine(const Context& c, HostedInstance& m, int64_t frame, int32_t from, int32_t to);

// Every sample of every audio output in [from, to) finite and bounded: the
// granulator's Output within `granularLimit`, anything else within
// kAnyOutputLimit.
void expectBounded(const Context& c, HostedInstance& m, int32_t from, int32_t to, const std::string& where,
                   float granularLimit = 4 * kInputPeak);

// `blocks` full blocks of the test signal, each checked bounded.
void runBounded(const Context& c, HostedInstance& m, int64_t& frame, int blocks, const std::string& where);

// Every input and parameter at its ordinary value (the granulator: 20 ms
// grains at unchanged pitch; any other module: its declared defaults), and
// the change reported to the module.
void setOrdinaryPins(const Context& c, HostedInstance& m);

// Back to ordinary pins; after one buffer length and one grain every output
// sample must be finite and bounded.
void recover(const Context& c, HostedInstance& m, const std::string& where);

// Each piece of work on a fresh thread of its own, all at once (a fresh
// thread's random state, the granulator's, starts from the same seed); the
// first failure is passed on once all have ended.
void onFreshThreads(const std::vector<std::function<void()>>& work);

bool sameBits(const std::vector<float>& a, const std::vector<float>& b);
size_t firstDifference(const std::vector<float>& a, const std::vector<float>& b);

// The `n`th value of the choice list the pin declares, counted round; 0 for
// a pin without choices.
int16_t nthChoice(const Context& c, int32_t pin, size_t n);

// The pin's display name, for messages.
std::string pinName(const Context& c, int32_t pin);

}  // namespace zelk::validate
