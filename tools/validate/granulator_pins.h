// The granulator's pin table as the checking code knows it, written apart from
// the module's own so that it checks that one: the validator holds a module
// that declares exactly these names in this order to the granulator's own
// contract, and the tests drive the built module by these indexes.
#pragma once

#include <cstdint>

namespace zelk::validate::granulator {

constexpr int kInput = 0, kPitch = 1, kGrainSize = 2, kGrainRate = 3, kPitchVar = 4, kGrainSizeVar = 5,
              kGrainRateVar = 6, kPhaseShift = 7, kOffOn = 8, kEnvelope = 9, kGliss = 10, kLatency = 11,
              kOutput = 12, kMaxBuffer = 13, kGrainPitch = 14, kPinCount = 15;
constexpr const char* kPinNames[kPinCount] = {"Input",          "Pitch",          "Grain Size (ms)", "Grain Rate (ms)",
                                              "Pitch Var",      "Grain Size Var", "Grain Rate Var",  "Phase Shift",
                                              "Off/On",         "Envelope Type",  "Gliss Allowance", "Latency (ms)",
                                              "Output",         "Max Buffer (ms)", "Grain Pitch"};

// Values the checks set: Off/On, the Sine envelope, the two Grain Pitch routines.
constexpr int16_t kOff = 0, kOn = 1;
constexpr int16_t kSine = 1;
constexpr int16_t kFixedPitch = 0, kVariablePitch = 1;

}  // namespace zelk::validate::granulator
