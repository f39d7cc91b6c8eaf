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

std::string ms(double value) { return numberWithUnit(value, "ms"); }

// The timing of one state of the pins, worst cases taken from each range.
struct Snapshot {
    double longestGrainMs, lookbackMs, bufferMs, shortestIntervalMs, longestIntervalMs, highestPitch, highestBufferMs;
};

Snapshot snapshotOf(const PinTable& table, const std::vector<PinRange>& r) {
    const auto hi = [&](const char* o) { return r[table.indexOf(*table.find(o))].highest; };
    const auto lo = [&](const char* o) { return r[table.indexOf(*table.find(o))].lowest; };
    const auto size = [](double v) { return std::fabs(v); };
    Snapshot s;
    s.longestGrainMs = std::max(0.0, hi("grain-size")) * (1.0 + size(hi("grain-size-var")) / 10.0);
    s.highestPitch = hi("pitch");
    const double ratio = std::exp2(std::clamp(s.highestPitch, kLowestPitch, kHighestPitch) - 5.0) + size(hi("pitch-var")) / 10.0;
    const double gliss = hi("grain-pitch") >= 1.0 ? std::max(1.0, hi("gliss-allowance")) : 1.0;
    s.lookbackMs = s.longestGrainMs * ratio * gliss;
    s.highestBufferMs = hi("max-buffer");
    s.bufferMs = std::clamp(s.highestBufferMs, 0.0, kLongestBufferMs);
    const double rateVar = std::min(size(hi("grain-rate-var")) / 20.0, 0.95);
    s.shortestIntervalMs = std::max(0.0, lo("grain-rate")) / (1.0 + rateVar);
    s.longestIntervalMs = std::max(0.0, hi("grain-rate")) / (1.0 - rateVar);
    return s;
}

void warnOnce(std::vector<std::string>& warnings, const std::string& text) {
    if (std::find(warnings.begin(), warnings.end(), text) == warnings.end()) warnings.push_back(text);
}

void judge(const Snapshot& s, GrainTiming& timing) {
    // The buffer holds at most twice Max Buffer: what is heard is no older,
    // and once the tail has filled it with silence nothing more sounds (a
    // few milliseconds more cover its least size, two samples). A module
    // that stops recording (a freeze) sounds on; the bound holds it anyway.
    const double buffered = 2.0 * s.bufferMs + 5.0;
    const double wanted = std::min(s.lookbackMs, buffered) + s.longestGrainMs + 2.0 * s.longestIntervalMs;
    timing.tailMs = std::max(timing.tailMs, wanted < buffered ? wanted : buffered);  // NaN: the bound

    if (s.lookbackMs > s.bufferMs)
        warnOnce(timing.warnings, "grains reach " + ms(s.lookbackMs) + " back, beyond Max Buffer (" + ms(s.bufferMs) +
                                      "): their delay wraps around the buffer and changes");
    if (s.longestGrainMs > s.shortestIntervalMs)
        warnOnce(timing.warnings, "Grain Size x (1 + Size Var/10) = " + ms(s.longestGrainMs) +
                                      " is above Grain Rate / (1 + Rate Var/20) = " + ms(s.shortestIntervalMs) +
                                      ": grains are cut short and click");
}

}  // namespace

GrainTiming grainTiming(const PinTable& table, const std::vector<PinValue>& pins,
                        const std::vector<AutomationEvent>& automation, const FileRange& fileRange) {
    GrainTiming timing;
    for (const char* name : kTimingPins) {
        const PinOption* pin = table.find(name);
        if (!pin || pin->option != name) return timing;
    }
    std::vector<PinRange> ranges(pins.size());
    for (size_t p = 0; p < pins.size(); ++p) ranges[p] = rangeOf(table.options[p], pins[p], fileRange);
    Snapshot highest = snapshotOf(table, ranges);
    judge(highest, timing);
    for (size_t e = 0; e < automation.size(); ++e) {
        ranges[table.indexOf(*automation[e].pin)] = rangeOf(*automation[e].pin, automation[e].value, fileRange);
        if (e + 1 < automation.size() && automation[e + 1].frame == automation[e].frame) continue;
        const Snapshot s = snapshotOf(table, ranges);
        judge(s, timing);
        highest.highestPitch = std::max(highest.highestPitch, s.highestPitch);
        highest.highestBufferMs = std::max(highest.highestBufferMs, s.highestBufferMs);
    }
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
