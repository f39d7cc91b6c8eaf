// Generic module machinery: the record the host calls through, the dispatcher,
// pins, events, host requests and the switch of the processing routine; and
// the inert companion object.
#pragma once

#include <cstdint>

#include "host/host_requests.h"
#include "host/module_abi.h"

namespace zelk {

enum PinState : int32_t { Idle = 0, OneShot = 1, Streaming = 2 };
enum PinDirection : int32_t { In = 0, Out = 1, Parameter = 3 };
enum PinDatatype : int32_t { Enum = 0, Text = 1, Bool = 4, Audio = 5, Float = 6 };

constexpr int32_t kPinFlagRepeat = 8;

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
    void sendTimedValue(int32_t sampleClock, int32_t value) noexcept;
    bool isConnected() noexcept;
    // The Audio sample at the current sample clock; 0 outside the block.
    float currentValue() noexcept;

    void* valuePtr = nullptr;
    AudioModuleBase* module = nullptr;
    int32_t index = 0;
    int32_t state = Idle;
    int32_t datatype = 0;
    union Storage {
        intptr_t word;
        int16_t integer;
        uint8_t flag;
        float number;
        float* block;
    } storage = {0};
};

// An operation that the module schedules for itself with scheduleCall.
using ScheduledOperation = void (*)(AudioModuleBase& module);

class AudioModuleBase {
public:
    AudioModuleBase(HostCallback callback, void* hostHandle) noexcept;
    AudioModuleBase(const AudioModuleBase&) = delete;
    AudioModuleBase& operator=(const AudioModuleBase&) = delete;

    // Slots in the order the host-side contract names them; the host reaches
    // them only through the record's routines.
    virtual ~AudioModuleBase();
    virtual void onPlugStateChange(Pin& pin) noexcept;
    virtual void onEvent(const ModuleEvent* event) noexcept;
    virtual intptr_t dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer,
                              float floatArgument) noexcept;
    virtual void open() noexcept;
    virtual void close() noexcept;
    virtual void extraHook(int32_t first, int32_t second) noexcept;
    virtual void setSampleRate(float rate) noexcept;
    virtual void setBlockSize(int32_t size) noexcept;
    virtual float getSampleRate() noexcept;
    virtual int32_t getBlockSize() noexcept;
    virtual bool getPinProperties(int32_t index, PinProperties* properties) noexcept;
    virtual bool extraQueryA(int32_t word) noexcept;
    virtual bool extraQueryB(int32_t word) noexcept;
    virtual void onHostOpcode8() noexcept;
    virtual void onEventType2(int32_t timeStamp, int32_t value, int16_t shortValue) noexcept;
    virtual void onHostOpcode12(int32_t value, int32_t index, void* pointer) noexcept;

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
    void scheduleEvent(int32_t timeStamp, int32_t eventType, int32_t value1, int32_t value2,
                       intptr_t target) noexcept;
    // Schedules `operation` to be called on this object at timeStamp; false
    // when too many calls are already pending.
    bool scheduleCall(int32_t timeStamp, ScheduledOperation operation) noexcept;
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
    static constexpr int kMaxPendingCalls = 16;
    intptr_t pendingCalls[kMaxPendingCalls] = {};
    int32_t pendingCallCount = 0;
};

// The object makeModule creates for type 2: a record and a dispatcher whose
// handlers all do nothing.
class GuiCompanion {
public:
    GuiCompanion(HostCallback callback, void* hostHandle) noexcept;
    GuiCompanion(const GuiCompanion&) = delete;
    GuiCompanion& operator=(const GuiCompanion&) = delete;

    virtual ~GuiCompanion() = default;
    virtual intptr_t dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer,
                              float floatArgument) noexcept;
    virtual void onOpcode0(bool flag) noexcept;
    virtual void onOpcode1() noexcept;
    virtual void onOpcode2(int32_t index, void* pointer) noexcept;
    virtual void onOpcode3(void* pointer, float floatArgument, int32_t index, int32_t value) noexcept;
    virtual void onOpcode4(void* pointer, float floatArgument, int32_t index, int32_t value) noexcept;
    virtual void onOpcode5(void* pointer, float floatArgument, int32_t index, int32_t value) noexcept;
    virtual void onOpcode8(void* pointer) noexcept;
    virtual void onOpcode9(void* pointer) noexcept;
    virtual bool onOpcode10() noexcept;
    virtual void onOpcode6(int32_t value, int32_t index, void* pointer) noexcept;
    virtual void onOpcode7(void* pair) noexcept;

    GuiCompanionRecord* companionRecord() noexcept { return &record; }

protected:
    HostCallback hostCallback;
    GuiCompanionRecord record;
};

}  // namespace zelk
