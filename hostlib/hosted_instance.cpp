#include "hostlib/hosted_instance.h"

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <cstring>


namespace zelk::hostlib {

namespace {

std::string text(const char* s) { return s ? std::string(s) : std::string(); }
}  // namespace

HostedInstance::HostedInstance(const ModuleEntryPoints& entryPoints, Options options)
    : entries(entryPoints), opts(options) {
    if (entries.makeModule)
        record = static_cast<AudioModuleRecord*>(
            entries.makeModule(0, ZELK_MODULE_TYPE_AUDIO, opts.withCallback ? &HostedInstance::callback : nullptr,
                               this));
}

HostedInstance::~HostedInstance() { close(); }

intptr_t HostedInstance::dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer, float floatArgument) {
    if (!record) return 0;
    return record->dispatcher(record, opcode, index, value, pointer, floatArgument);
}

void HostedInstance::setUp() {
    if (!record) return;
    dispatch(ZELK_OPCODE_SET_SAMPLE_RATE, 0, 0, nullptr, opts.sampleRate);
    dispatch(ZELK_OPCODE_SET_BLOCK_SIZE, 0, opts.blockSize);
    pins.clear();
    // A module that answers for every index would otherwise never stop.
    for (int32_t i = 0; i < kMaxDeclaredPins; ++i) {
        PinProperties props;
        std::memset(&props, 0, sizeof props);
        if (dispatch(ZELK_OPCODE_GET_PIN_PROPERTIES, i, 0, &props) == 0) break;
        PinDeclaration d;
        d.variableAddress = props.variableAddress;
        d.direction = props.direction;
        d.datatype = props.datatype;
        d.name = text(props.name);
        d.defaultText = text(props.defaultText);
        d.datatypeExtra = text(props.datatypeExtra);
        d.flags = props.flags;
        pins.push_back(d);
    }
    storage.assign(pins.size(), {});
    outputStatus.assign(pins.size(), -1);
    const size_t guard = static_cast<size_t>(std::max(opts.guardSamples, 0));
    const size_t length = static_cast<size_t>(std::max(opts.blockSize, 0));
    for (size_t i = 0; i < pins.size(); ++i) {
        if (pins[i].datatype == ZELK_PIN_DATATYPE_AUDIO) {
            storage[i].assign(length + 2 * guard, opts.guardValue);
            if (pins[i].variableAddress) *static_cast<float**>(pins[i].variableAddress) = storage[i].data() + guard;
        }
        writeDefault(static_cast<int32_t>(i));
    }
}

void HostedInstance::open() { dispatch(ZELK_OPCODE_OPEN); }

void HostedInstance::close() {
    if (!record) return;
    dispatch(ZELK_OPCODE_CLOSE);
    record = nullptr;
}

int32_t HostedInstance::findPin(const std::string& name) const {
    for (size_t i = 0; i < pins.size(); ++i)
        if (pins[i].name == name) return static_cast<int32_t>(i);
    return -1;
}

float* HostedInstance::audioStorage(int32_t pinIndex) const {
    if (pinIndex < 0 || pinIndex >= declaredPins() || storage[pinIndex].empty()) return nullptr;
    return const_cast<float*>(storage[pinIndex].data());
}

float* HostedInstance::block(int32_t pinIndex) {
    float* all = audioStorage(pinIndex);
    return all ? all + std::max(opts.guardSamples, 0) : nullptr;
}

const float* HostedInstance::guardBefore(int32_t pinIndex) const { return audioStorage(pinIndex); }

const float* HostedInstance::guardAfter(int32_t pinIndex) const {
    const float* all = audioStorage(pinIndex);
    return all ? all + std::max(opts.guardSamples, 0) + std::max(opts.blockSize, 0) : nullptr;
}

void HostedInstance::fillBlock(int32_t pinIndex, float value) {
    if (float* b = block(pinIndex)) std::fill(b, b + std::max(opts.blockSize, 0), value);
}

void HostedInstance::setEnum(int32_t pinIndex, int16_t value) {
    if (pinIndex < 0 || pinIndex >= declaredPins() || !pins[pinIndex].variableAddress) return;
    std::memcpy(pins[pinIndex].variableAddress, &value, sizeof value);
}

void HostedInstance::setFloat(int32_t pinIndex, float value) {
    if (pinIndex < 0 || pinIndex >= declaredPins() || !pins[pinIndex].variableAddress) return;
    std::memcpy(pins[pinIndex].variableAddress, &value, sizeof value);
}

void HostedInstance::writeDefault(int32_t pinIndex) {
    const PinDeclaration& d = pins[pinIndex];
    const double value = d.defaultText.empty() ? 0.0 : std::strtod(d.defaultText.c_str(), nullptr);
    switch (d.datatype) {
        case ZELK_PIN_DATATYPE_AUDIO:
            if (d.direction == ZELK_PIN_DIRECTION_IN)
                fillBlock(pinIndex, static_cast<float>(std::isfinite(value) ? std::clamp(value / 10.0, -3.4e38, 3.4e38) : value));
            break;
        case ZELK_PIN_DATATYPE_ENUM:
            setEnum(pinIndex, static_cast<int16_t>(std::isfinite(value) ? std::clamp(value, -32768.0, 32767.0) : 0.0));
            break;
        case ZELK_PIN_DATATYPE_FLOAT:
            setFloat(pinIndex, static_cast<float>(std::isfinite(value) ? std::clamp(value, -3.4e38, 3.4e38) : value));
            break;
        default:
            break;
    }
}

void HostedInstance::sendPinState(int32_t pinIndex, int32_t state) {
    ModuleEvent event = {static_cast<int32_t>(sampleClock), ZELK_EVENT_PIN_STATE, state, 0, pinIndex, 0};
    sendEvent(event);
}

void HostedInstance::sendEvent(const ModuleEvent& event) {
    if (!record) return;
    // A state change wakes a suspended module.
    if (event.eventType == ZELK_EVENT_PIN_STATE) suspended = false;
    ModuleEvent copy = event;
    record->eventHandler(record->object, &copy);
}

void HostedInstance::deliverDueEvents() {
    for (;;) {
        auto due = std::find_if(scheduled.begin(), scheduled.end(),
                                [&](const ModuleEvent& e) { return e.timeStamp <= sampleClock; });
        if (due == scheduled.end()) return;
        const ModuleEvent event = *due;
        scheduled.erase(due);
        sendEvent(event);
    }
}

void HostedInstance::process(int32_t startOffset, int32_t count) {
    if (!record) return;
    blockStartClock = sampleClock - startOffset;
    if (count <= 0) {
        deliverDueEvents();
        if (!suspended) callModule(startOffset, count);
        return;
    }
    while (count > 0) {
        deliverDueEvents();
        int64_t run = count;
        for (const ModuleEvent& e : scheduled) run = std::min<int64_t>(run, e.timeStamp - sampleClock);
        const int32_t n = static_cast<int32_t>(std::max<int64_t>(run, 1));
        if (suspended) {
            for (int32_t p = 0; p < declaredPins(); ++p)
                if (pins[p].direction == ZELK_PIN_DIRECTION_OUT)
                    if (float* b = block(p)) std::fill(b + startOffset, b + startOffset + n, 0.0f);
        } else {
            callModule(startOffset, n);
        }
        sampleClock += n;
        startOffset += n;
        count -= n;
    }
}

void HostedInstance::callModule(int32_t startOffset, int32_t count) {
    if (processObserver) processObserver(true);
    record->processFunction(record->object, startOffset, count);
    if (processObserver) processObserver(false);
}

intptr_t ZELK_CALL HostedInstance::callback(AudioModuleRecord* record, int32_t opcode, int32_t index, int32_t value,
                                            void* pointer, float) {
    auto* host = static_cast<HostedInstance*>(record->hostHandle);
    return host->answer(opcode, index, value, pointer);
}

intptr_t HostedInstance::answer(int32_t opcode, int32_t index, int32_t value, void* pointer) {
    if (logRequests) requests.push_back({opcode, index, value, reinterpret_cast<intptr_t>(pointer)});
    switch (opcode) {
        case ZELK_HOST_SET_OUTPUT_STATUS:
            if (index >= 0 && index < static_cast<int32_t>(outputStatus.size())) outputStatus[index] = value;
            return 0;
        case ZELK_HOST_IS_PIN_CONNECTED:
            return index >= 0 && index < declaredPins() ? 1 : 0;
        case ZELK_HOST_GET_SAMPLE_CLOCK:
            return static_cast<intptr_t>(sampleClock);
        case ZELK_HOST_GET_PIN_BLOCK:
            return reinterpret_cast<intptr_t>(block(index));
        case ZELK_HOST_GET_BLOCK_START_CLOCK:
            return static_cast<int32_t>(blockStartClock);
        case ZELK_HOST_REQUEST_SUSPEND:
            suspended = opts.honourSuspend;
            return 0;
        case ZELK_HOST_GET_PIN_COUNT:
            return opts.pinCountAnswer >= 0 ? opts.pinCountAnswer : declaredPins();
        case ZELK_HOST_SCHEDULE_EVENT:
            if (pointer) scheduled.push_back(*static_cast<const ModuleEvent*>(pointer));
            return 0;
        case ZELK_HOST_PROCESS_FUNCTION_CHANGED:
            ++processFunctionChanges;
            return 0;
        default:
            return 0;
    }
}

}  // namespace zelk::hostlib
