/*
 * Starts an instance of the module, sorts the pins it declares into index lists by datatype and
 * direction, and closes it again. The whole pin table is then matched against the known modules,
 * which decides the grain checks that main.cpp runs or skips. A failed start comes back through
 * the error string, with an empty shape.
 */
#include "tools/validate/module_shape.h"

#include "hostlib/choice_list.h"

namespace zelk::validate {

namespace {

// The values a choice list stores: "off,on" gives 0, 1; "0=1,1=2" gives 1, 2.
std::vector<int16_t> choiceValues(const std::string& list) {
    std::vector<int16_t> values;
    for (const hostlib::Choice& choice : hostlib::parseChoiceList(list)) values.push_back(choice.value);
    return values;
}

}  // namespace

ModuleShape readShape(const hostlib::ModuleEntryPoints& entryPoints, std::string& error) {
    ModuleShape shape;
    hostlib::HostedInstance m(entryPoints, {});
    if (!m.valid()) {
        error = m.error();
        return shape;
    }
    m.setUp();
    for (int32_t i = 0; i < m.declaredPins(); ++i) {
        const hostlib::PinDeclaration& p = m.pin(i);
        shape.pins.push_back(p);
        // Pins that are not enums get an empty entry, so choices keeps the same indexes as pins.
        shape.choices.push_back(p.datatype == ZELK_PIN_DATATYPE_ENUM ? choiceValues(p.datatypeExtra) : std::vector<int16_t>{});
        if (p.datatype == ZELK_PIN_DATATYPE_AUDIO && p.direction == ZELK_PIN_DIRECTION_IN) shape.audioInputs.push_back(i);
        if (p.datatype == ZELK_PIN_DATATYPE_AUDIO && p.direction == ZELK_PIN_DIRECTION_OUT) shape.audioOutputs.push_back(i);
        if (p.datatype == ZELK_PIN_DATATYPE_ENUM) shape.enums.push_back(i);
        if (p.datatype == ZELK_PIN_DATATYPE_FLOAT) shape.floats.push_back(i);
    }
    // Without an audio input signalInput stays -1.
    if (!shape.audioInputs.empty()) shape.signalInput = shape.audioInputs.front();
    shape.granular = granularRolesOf(shape.pins);
    shape.granulator = shape.granular == &kGranulatorRoles;
    m.close();
    return shape;
}

}  // namespace zelk::validate
