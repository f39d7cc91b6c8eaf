#include "tools/render/grain_timing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zelk::render {

namespace {

constexpr double kLongestBufferMs = 10000.0;  // the module's limit

// The granulator's pins that decide its timing, found by their option names.
constexpr const char* kTimingPins[] = {"grain-size", "grain-size-var", "pitch", "pitch-var", "grain-pitch",
                                       "gliss-allowance", "max-buffer", "grain-rate", "grain-rate-var"};

PinRange rangeOf(const PinOption& option, const PinValue& value, const FileRange& fileRange) {
    switch (option.kind) {
        case PinKind::AudioVolts:
            if (value.fromFile) return fileRange(value.file);
            return {value.signal * 10.0, value.signal * 10.0};
        case PinKind::Enum:
            return {static_cast<double>(value.enumValue), static_cast<double>(value.enumValue)};
        case PinKind::Float:
            return {value.number, value.number};
    }
    return {};
}

std::string ms(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms", value);
    return text;
}

// The timing of one state of the pins, worst cases taken from each range.
struct Snapshot {
    double longestGrainMs, lookbackMs, bufferMs, shortestIntervalMs, longestIntervalMs;
};

Snapshot snapshotOf(const PinTable& table, const std::vector<PinRange>& r) {
    const auto hi = [&](const char* o) { return r[table.indexOf(*table.find(o))].highest; };
    const auto lo = [&](const char* o) { return r[table.indexOf(*table.find(o))].lowest; };
    const auto size = [](double v) { return std::fabs(v); };
    Snapshot s;
    s.longestGrainMs = std::max(0.0, hi("grain-size")) * (1.0 + size(hi("grain-size-var")) / 10.0);
    // The pitch table spans 0 to 10 V: 1/32 to 32 times the recorded speed.
    const double ratio = std::exp2(std::clamp(hi("pitch"), 0.0, 10.0) - 5.0) + size(hi("pitch-var")) / 10.0;
    const double gliss = hi("grain-pitch") >= 1.0 ? std::max(1.0, hi("gliss-allowance")) : 1.0;
    s.lookbackMs = s.longestGrainMs * ratio * gliss;
    s.bufferMs = std::clamp(hi("max-buffer"), 0.0, kLongestBufferMs);
    const double rateVar = std::min(size(hi("grain-rate-var")) / 20.0, 0.95);
    s.shortestIntervalMs = std::max(0.0, lo("grain-rate")) / (1.0 + rateVar);
    s.longestIntervalMs = std::max(0.0, hi("grain-rate")) / (1.0 - rateVar);
    return s;
}

void warnOnce(std::vector<std::string>& warnings, const std::string& text) {
    if (std::find(warnings.begin(), warnings.end(), text) == warnings.end()) warnings.push_back(text);
}

void judge(const Snapshot& s, GrainTiming& timing) {
    // The age of what is heard wraps at the buffer: at most twice its size.
    const double heard = std::min(s.lookbackMs, 2.0 * kLongestBufferMs);
    timing.tailMs = std::max(timing.tailMs, heard + s.longestGrainMs + 2.0 * s.longestIntervalMs);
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
    judge(snapshotOf(table, ranges), timing);
    for (const AutomationEvent& e : automation) {
        const size_t p = table.indexOf(*e.pin);
        ranges[p] = rangeOf(*e.pin, e.value, fileRange);
        judge(snapshotOf(table, ranges), timing);
    }
    return timing;
}

}  // namespace zelk::render
