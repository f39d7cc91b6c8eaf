#include "tools/validate/module_shape.h"

#include <cstdlib>

#include "tools/validate/granulator_pins.h"

namespace zelk::validate {

std::vector<int16_t> choiceValues(const std::string& list) {
    std::vector<int16_t> values;
    size_t at = 0;
    for (int16_t position = 0; at <= list.size() && !list.empty(); ++position) {
        const size_t comma = std::min(list.find(',', at), list.size());
        const std::string item = list.substr(at, comma - at);
        const size_t equals = item.find('=');
        long value = position;
        if (equals != std::string::npos) value = std::strtol(item.c_str() + equals + 1, nullptr, 10);
        values.push_back(static_cast<int16_t>(std::max(-32768L, std::min(32767L, value))));
        at = comma + 1;
        if (position == 32767) break;
    }
    return values;
}

ModuleShape readShape(const hostlib::ModuleEntryPoints& entryPoints, std::string& error) {
    ModuleShape shape;
    hostlib::HostedInstance m(entryPoints, {});
    if (!m.valid()) {
        error = "makeModule(0, 1) returned null";
        return shape;
    }
    m.logRequests = false;
    m.setUp();
    for (int32_t i = 0; i < m.declaredPins(); ++i) {
        const hostlib::PinDeclaration& p = m.pin(i);
        shape.pins.push_back(p);
        shape.choices.push_back(p.datatype == ZELK_PIN_DATATYPE_ENUM ? choiceValues(p.datatypeExtra) : std::vector<int16_t>{});
        if (p.datatype == ZELK_PIN_DATATYPE_AUDIO && p.direction == ZELK_PIN_DIRECTION_IN) shape.audioInputs.push_back(i);
        if (p.datatype == ZELK_PIN_DATATYPE_AUDIO && p.direction == ZELK_PIN_DIRECTION_OUT) shape.audioOutputs.push_back(i);
        if (p.datatype == ZELK_PIN_DATATYPE_ENUM) shape.enums.push_back(i);
        if (p.datatype == ZELK_PIN_DATATYPE_FLOAT) shape.floats.push_back(i);
    }
    if (!shape.audioInputs.empty()) shape.signalInput = shape.audioInputs.front();
    bool same = m.declaredPins() == granulator::kPinCount;
    for (int32_t i = 0; same && i < granulator::kPinCount; ++i) same = shape.pins[i].name == granulator::kPinNames[i];
    shape.granulator = same;
    m.close();
    return shape;
}

}  // namespace zelk::validate
