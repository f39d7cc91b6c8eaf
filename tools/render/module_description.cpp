/*
 * Reads a module's about text and pins by asking its exports and then a short-lived instance,
 * which is gone when the call returns.
 */
#include "tools/render/module_description.h"

namespace zelk::render {

bool usableInstance(const hostlib::HostedInstance& instance, std::string& error) {
    if (!instance.valid()) error = instance.error();  // no record, or one without the magic number
    return instance.valid();
}

bool describeModule(const hostlib::ModuleEntryPoints& module, ModuleDescription& description, std::string& error) {
    ModuleProperties properties{};
    if (!module.getModuleProperties || module.getModuleProperties(0, &properties) != 1) {
        error = "offers no module 0 (getModuleProperties)";
        return false;
    }
    // A null about text becomes an empty string, since a std::string must not be built from null.
    description.aboutText = properties.aboutText ? properties.aboutText : "";
    hostlib::HostedInstance instance(module, hostlib::HostedInstance::Options{});
    if (!usableInstance(instance, error)) return false;
    instance.setUp();
    // Old pins are dropped only once the instance has proved usable, so a failure leaves the
    // earlier list in place.
    description.pins.clear();
    for (int32_t i = 0; i < instance.declaredPins(); ++i) description.pins.push_back(instance.pin(i));
    return true;
}

}  // namespace zelk::render
