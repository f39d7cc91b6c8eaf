#include "tools/render/grain_timing.h"

#include <algorithm>
#include <cmath>

#include "tools/render/message_text.h"

namespace zelk::render {

namespace {

constexpr double kLongestBufferMs = 10000.0;  // the module's limit
// The pitch table spans 0 to 10 V: 1/32 to 32 times the recorded speed.
constexpr double kLowestPitch = 0.0, kHighestPitch = 10.0;

// The granulator's pins that decide its timing, found by their option names.
constexpr const char* kTimingPins[] = {"grain-size", "grain-size-var", "pitch", "pitch-var", "grain-pitch",
                                       "gliss-allowance", "max-buffer", "grain-rate", "grain-rate-var"};
enum TimingPin { GrainSize, GrainSizeVar, Pitch, PitchVar, GrainPitch, GlissAllowance, MaxBuffer, GrainRate, GrainRateVar };
constexpr size_t kTimingPinCount = sizeof kTimingPins / sizeof kTimingPins[0];

std::string ms(double value) { return numberWithUnit(value, "ms"); }

// The timing of one state of the pins, worst cases taken from each range.
struct Snapshot {
    double longestGrainMs, lookbackMs, bufferMs, shortestIntervalMs, longestIntervalMs, highestPitch, highestBufferMs;
};

// `index`: each timing pin's place in the table, found once.
Snapshot snapshotOf(const size_t (&index)[kTimingPinCount], const std::vector<PinRange>& r) {
    const auto hi = [&](TimingPin p) { return r[index[p]].highest; };
    const auto lo = [&](TimingPin p) { return r[index[p]].lowest; };
    const auto size = [](double v) { return std::fabs(v); };
    Snapshot s;
    s.longestGrainMs = std::max(0.0, hi(GrainSize)) * (1.0 + size(hi(GrainSizeVar)) / 10.0);
    s.highestPitch = hi(Pitch);
    const double ratio = std::exp2(std::clamp(s.highestPitch, kLowestPitch, kHighestPitch) - 5.0) + size(hi(PitchVar)) / 10.0;
    const double gliss = hi(GrainPitch) >= 1.0 ? std::max(1.0, hi(GlissAllowance)) : 1.0;
    s.lookbackMs = s.longestGrainMs * ratio * gliss;
    s.highestBufferMs = hi(MaxBuffer);
    s.bufferMs = std::clamp(s.highestBufferMs, 0.0, kLongestBufferMs);
    const double rateVar = std::min(size(hi(GrainRateVar)) / 20.0, 0.95);
    s.shortestIntervalMs = std::max(0.0, lo(GrainRate)) / (1.0 + rateVar);
    s.longestIntervalMs = std::max(0.0, hi(GrainRate)) / (1.0 - rateVar);
    return s;
}

// One kind of warning, said once: its text at the first setting that raised
// it, and how many later settings raised it again with other values (as
// printed), counted without building their text.
struct Repeated {
    std::string first;
    double a = 0.0, b = 0.0;
    size_t more = 0;

    template <typename Text>
    void raise(double x, double y, const Text& text) {
        x = std::round(x * 10.0), y = std::round(y * 10.0);
        if (first.empty()) first = text();
        else if (x != a || y != b) ++more;
        a = x, b = y;
    }
    void say(std::vector<std::string>& warnings) const {
        if (first.empty()) return;
        warnings.push_back(more == 0 ? first : first + " (and with other values at " + std::to_string(more) +
                                                   " later automation changes)");
    }
};

struct Judge {
    GrainTiming& timing;
    bool withWarnings;
    Repeated wraps, cut;

    void operator()(const Snapshot& s) {
        // The buffer holds at most twice Max Buffer: what is heard is no older,
        // and once the tail has filled it with silence nothing more sounds (a
        // few milliseconds more cover its least size, two samples). A module
        // that stops recording (a freeze) sounds on; the bound holds it anyway.
        const double buffered = 2.0 * s.bufferMs + 5.0;
        const double wanted = std::min(s.lookbackMs, buffered) + s.longestGrainMs + 2.0 * s.longestIntervalMs;
        timing.tailMs = std::max(timing.tailMs, wanted < buffered ? wanted : buffered);  // NaN: the bound
        if (!withWarnings) return;
        if (s.lookbackMs > s.bufferMs)
            wraps.raise(s.lookbackMs, s.bufferMs, [&] {
                return "grains reach " + ms(s.lookbackMs) + " back, beyond Max Buffer (" + ms(s.bufferMs) +
                       "): their delay wraps around the buffer and changes";
            });
        if (s.longestGrainMs > s.shortestIntervalMs)
            cut.raise(s.longestGrainMs, s.shortestIntervalMs, [&] {
                return "Grain Size x (1 + Size Var/10) = " + ms(s.longestGrainMs) +
                       " is above Grain Rate / (1 + Rate Var/20) = " + ms(s.shortestIntervalMs) +
                       ": grains are cut short and click";
            });
    }
};

}  // namespace

GrainTiming grainTiming(const PinTable& table, const std::vector<PinValue>& pins,
                        const std::vector<AutomationEvent>& automation, const FileRange& fileRange, bool withWarnings) {
    GrainTiming timing;
    size_t index[kTimingPinCount];
    for (size_t i = 0; i < kTimingPinCount; ++i) {
        const PinOption* pin = table.find(kTimingPins[i]);
        if (!pin || pin->option != kTimingPins[i]) return timing;
        index[i] = table.indexOf(*pin);
    }
    std::vector<PinRange> ranges(pins.size());
    for (size_t p = 0; p < pins.size(); ++p) ranges[p] = rangeOf(table.options[p], pins[p], fileRange);
    Judge judge{timing, withWarnings, {}, {}};
    Snapshot highest = snapshotOf(index, ranges);
    judge(highest);
    for (size_t e = 0; e < automation.size(); ++e) {
        ranges[table.indexOf(*automation[e].pin)] = rangeOf(*automation[e].pin, automation[e].value, fileRange);
        if (e + 1 < automation.size() && automation[e + 1].frame == automation[e].frame) continue;
        const Snapshot s = snapshotOf(index, ranges);
        judge(s);
        highest.highestPitch = std::max(highest.highestPitch, s.highestPitch);
        highest.highestBufferMs = std::max(highest.highestBufferMs, s.highestBufferMs);
    }
    judge.wraps.say(timing.warnings);
    judge.cut.say(timing.warnings);
    // Values the module holds to its limits, said once for the whole render.
    if (highest.highestBufferMs > kLongestBufferMs)
        timing.warnings.push_back("Max Buffer reaches " + ms(highest.highestBufferMs) + ", beyond the module's " +
                                  ms(kLongestBufferMs) + ": it holds " + ms(kLongestBufferMs));
    if (highest.highestPitch > kHighestPitch)
        timing.warnings.push_back("Pitch reaches " + numberWithUnit(highest.highestPitch, "V") +
                                  ", beyond the 10 V top of the pitch table: grains there do not follow 1 V/octave");
    return timing;
}

}  // namespace zelk::render
