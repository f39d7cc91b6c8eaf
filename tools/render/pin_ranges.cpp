/*
 * Works out how far each pin's values reach over a render and compares that with the declared
 * range. rangeOf() turns one value into a range in the option's unit, and outOfRangeWarnings()
 * widens each pin's range with its automation events before judging it.
 */
#include "tools/render/pin_ranges.h"

#include <algorithm>

#include "tools/render/message_text.h"

namespace zelk::render {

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

std::vector<std::string> outOfRangeWarnings(const PinTable& table, const std::vector<PinValue>& pins,
                                            const std::vector<AutomationEvent>& automation, const FileRange& fileRange) {
    std::vector<PinRange> taken(pins.size());
    // pins[p] belongs to table.options[p], so both lists must have the same order.
    for (size_t p = 0; p < pins.size(); ++p) taken[p] = rangeOf(table.options[p], pins[p], fileRange);
    for (const AutomationEvent& e : automation) {
        const PinRange r = rangeOf(*e.pin, e.value, fileRange);
        // indexOf() subtracts addresses, so e.pin must point into this very table, not a copy.
        PinRange& all = taken[table.indexOf(*e.pin)];
        all = {std::min(all.lowest, r.lowest), std::max(all.highest, r.highest)};
    }
    std::vector<std::string> warnings;
    for (size_t p = 0; p < pins.size(); ++p) {
        const PinOption& o = table.options[p];
        if (!o.ranged || (taken[p].lowest >= o.lowest && taken[p].highest <= o.highest)) continue;
        // Picks the side with the larger overshoot: for a declared 0 to 10 and values from -1 to
        // 13, it names 13.
        const double furthest = o.lowest - taken[p].lowest > taken[p].highest - o.highest ? taken[p].lowest : taken[p].highest;
        warnings.push_back("--" + o.option + " reaches " + numberWithUnit(furthest, o.unit) + ", outside the " +
                           numberWithUnit(o.lowest, "") + " to " + numberWithUnit(o.highest, o.unit) + " that " +
                           o.pinName + " declares");
    }
    return warnings;
}

}  // namespace zelk::render
