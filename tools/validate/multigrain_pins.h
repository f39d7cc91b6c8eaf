// The multigrain's pin table as the checking code knows it, written apart from
// the module's own so that it checks that one: a module that declares exactly
// these names in this order is held to the grain checks it shares with the
// granulator.
#pragma once

namespace zelk::validate::multigrain {

constexpr int kInputL = 0, kInputR = 1, kPitch = 2, kGrainSize = 3, kGrainRate = 4, kPitchVar = 5,
              kGrainSizeVar = 6, kGrainRateVar = 7, kSpread = 8, kReverse = 9, kFreeze = 10, kSync = 11, kMix = 12,
              kOffOn = 13, kEnvelope = 14, kGliss = 15, kStreams = 16, kPitchQuantise = 17, kLatency = 18,
              kOutputL = 19, kOutputR = 20, kMaxBuffer = 21, kGrainPitch = 22, kSeed = 23, kPinCount = 24;
constexpr const char* kPinNames[kPinCount] = {
    "Input L",        "Input R",        "Pitch",         "Grain Size (ms)", "Grain Rate (ms)", "Pitch Var",
    "Grain Size Var", "Grain Rate Var", "Spread",        "Reverse",         "Freeze",          "Sync",
    "Mix",            "Off/On",         "Envelope Type", "Gliss Allowance", "Streams",         "Pitch Quantise",
    "Latency (ms)",   "Output L",       "Output R",      "Max Buffer (ms)", "Grain Pitch",     "Seed"};

}  // namespace zelk::validate::multigrain
