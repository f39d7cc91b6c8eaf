// Generic module machinery: the record the host calls through, the dispatcher,
// pins, events, host requests and the switch of the processing routine; and
// the inert companion object.
#pragma once

#include <cstdint>

#include "abi/zelk_module_abi.h"

namespace zelk {

class AudioModuleBase;

// One per host pin: where its value lives and its current state.
class Pin {
public:
    virtual ~Pin() = default;

    // Ties the pin to its module, index and value; without a module variable
    // the value lives in `storage` (an Audio pin asks the host for its block).
    void bind(AudioModuleBase* owner, int32_t pinIndex, int32_t pinDatatype, void* variable) noexcept;
    // Stores the state and notifies the module; a OneShot falls back to Idle
    // after the notification.
    void setState(int32_t newState) noexcept;
    void setOutputStatus(intptr_t sampleClock, int32_t newState) noexcept;

    void* valuePtr = nullptr;
    AudioModuleBase* module = nullptr;
    int32_t index = 0;
    int32_t state = ZELK_PIN_STATE_IDLE;
    int32_t datatype = 0;
    union Storage {
        intptr_t word;
        int16_t integer;
        uint8_t flag;
        float number;
        float* block;
    } storage = {0};
};

class AudioModuleBase {
public:
    AudioModuleBase(HostCallback callback, void* hostHandle) noexcept;
    AudioModuleBase(const AudioModuleBase&) = delete;
    AudioModuleBase& operator=(const AudioModuleBase&) = delete;

    // The operations a module specialises; the host reaches them only
    // through the record's routines.
    virtual ~AudioModuleBase();
    virtual void onPlugStateChange(Pin& pin) noexcept;
    virtual void open() noexcept;
    virtual bool getPinProperties(int32_t index, PinProperties* properties) noexcept;

    // Opcodes 8 and 12 and every opcode not listed answer 0 and do nothing.
    intptr_t dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer, float floatArgument) noexcept;
    // Type 0 sets a pin's state; every other type is ignored.
    void onEvent(const ModuleEvent* event) noexcept;
    void setSampleRate(float rate) noexcept { hostSampleRate = rate; }
    void setBlockSize(int32_t size) noexcept { hostBlockSize = size; }
    float getSampleRate() const noexcept { return hostSampleRate; }
    int32_t getBlockSize() const noexcept { return hostBlockSize; }

    // The only route to the host; 0 without a HostCallback.
    intptr_t hostRequest(int32_t opcode, int32_t index, int32_t value, void* pointer,
                         float floatArgument = 0.0f) noexcept;
    // The pin at index, or null for an index outside the pins that exist.
    Pin* getPin(int32_t index) noexcept;
    int32_t pinCount() const noexcept { return pinTotal; }
    // The host's sample clock at the callback's full width.
    intptr_t getSampleClock() noexcept;
    // Clears the record, then asks getPinProperties.
    bool queryPinProperties(int32_t index, PinProperties* properties) noexcept;
    // Sets the routine the host calls from the next block on; tells the host
    // only when the setting really changes.
    void setProcessFunction(ProcessFunction routine, int32_t word1, int32_t word2, int32_t word3) noexcept;
    ProcessSetting getProcessFunction() const noexcept { return processSetting; }

    AudioModuleRecord* moduleRecord() noexcept { return &record; }
    // False when open could not obtain the pin array it needed.
    bool pinsComplete() const noexcept { return pinTotal == requestedPins; }

    static void ZELK_CALL emptyProcess(void* object, int32_t startOffset, int32_t count) noexcept;

protected:
    HostCallback hostCallback;
    AudioModuleRecord record;
    float hostSampleRate = 44100.0f;
    int32_t hostBlockSize = 1024;
    Pin* pins = nullptr;
    ProcessSetting processSetting;

private:
    void destroyPins() noexcept;

    int32_t pinTotal = 0;
    int32_t requestedPins = 0;
};

// The object makeModule creates for type 2: a record and a dispatcher that
// does nothing but destroy it (opcode 1). It never calls the host.
class GuiCompanion final {
public:
    explicit GuiCompanion(void* hostHandle) noexcept;
    GuiCompanion(const GuiCompanion&) = delete;
    GuiCompanion& operator=(const GuiCompanion&) = delete;

    // Answers 1 for opcode 1, which destroys the companion, and 0 otherwise.
    intptr_t dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer, float floatArgument) noexcept;

    GuiCompanionRecord* companionRecord() noexcept { return &record; }

private:
    GuiCompanionRecord record;
};

}  // namespace zelk
