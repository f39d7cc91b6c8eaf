/*
 * Implements the host-facing side that modules share. The host calls plain functions stored in a
 * record; these find the object through the record's object word and forward to dispatch or
 * onEvent. open asks the host how many pins it holds, then binds each to the field the module
 * declares for it. A pin event then runs through Pin::setState to the virtual onPlugStateChange,
 * which may install another processing routine. Requests in the other direction all pass through
 * hostRequest. The companion at the end has its own record and reacts only to being closed.
 */
#include "host/module_base.h"

#include <cstring>
#include <new>

#include "engine/array_allocation.h"

namespace zelk {

namespace {

// Host routines: plain functions that find their object through the record
// and forward. Nothing is thrown: every operation behind them is noexcept.
intptr_t ZELK_CALL dispatchEntry(AudioModuleRecord* record, int32_t opcode, int32_t index, int32_t value,
                                 void* pointer, float floatArgument) noexcept {
    if (!record || !record->object) return 0;
    return static_cast<AudioModuleBase*>(record->object)->dispatch(opcode, index, value, pointer, floatArgument);
}

void ZELK_CALL eventEntry(void* object, ModuleEvent* event) noexcept {
    if (object && event) static_cast<AudioModuleBase*>(object)->onEvent(event);
}

intptr_t ZELK_CALL guiDispatchEntry(GuiCompanionRecord* record, int32_t opcode, int32_t index, int32_t value,
                                    void* pointer, float floatArgument) noexcept {
    if (!record || !record->object) return 0;
    return static_cast<GuiCompanion*>(record->object)->dispatch(opcode, index, value, pointer, floatArgument);
}

// Shared by every module object of the library; opcode 13 refills it.
ProcessSettingInfo sharedProcessSettingInfo;

}  // namespace

// --- Pin ---

void Pin::bind(AudioModuleBase* owner, int32_t pinIndex, int32_t pinDatatype, void* variable) noexcept {
    module = owner;
    index = pinIndex;
    datatype = pinDatatype;
    state = ZELK_PIN_STATE_IDLE;
    valuePtr = variable;
    // The value lives in the module's own field, so the pin's storage stays unused.
    if (variable) {
        storage.word = 0;
        return;
    }
    switch (pinDatatype) {
        case ZELK_PIN_DATATYPE_ENUM:
        case ZELK_PIN_DATATYPE_BOOL:
        case ZELK_PIN_DATATYPE_FLOAT:
            storage.word = 0;  // a zero 16-bit value, flag and float alike
            valuePtr = &storage;
            break;
        case ZELK_PIN_DATATYPE_AUDIO:
            // The answer is the block's address, kept in storage, and valuePtr points at storage.
            // Reading an Audio pin therefore takes two steps, as it does when the variable is a
            // pointer field of the module.
            storage.word = owner->hostRequest(ZELK_HOST_GET_PIN_BLOCK, pinIndex, 0, nullptr);
            valuePtr = &storage;
            break;
        default:  // Text and unknown codes: the host's, not stored here
            valuePtr = nullptr;
            break;
    }
}

void Pin::setState(int32_t newState) noexcept {
    // The state is stored before the notification because the handler reads it back from the pins,
    // as Granulator does when it looks for the highest input state.
    state = newState;
    if (module) module->onPlugStateChange(*this);
    if (newState == ZELK_PIN_STATE_ONE_SHOT) state = ZELK_PIN_STATE_IDLE;
}

void Pin::setOutputStatus(intptr_t sampleClock, int32_t newState) noexcept {
    // The clock is a number carried in the pointer argument; it is not an address to be read.
    if (module) module->hostRequest(ZELK_HOST_SET_OUTPUT_STATUS, index, newState, reinterpret_cast<void*>(sampleClock));
}

// --- AudioModuleBase ---

AudioModuleBase::AudioModuleBase(HostCallback callback, void* hostHandle) noexcept : hostCallback(callback) {
    // A routine that does nothing is in place from the start, so the record holds a callable
    // address even before open. It is set directly, without a request to the host from inside the
    // constructor.
    processSetting.routine = emptyProcess;
    processSetting.words[0] = processSetting.words[1] = processSetting.words[2] = 0;
    std::memset(&record, 0, sizeof record);
    record.magic = ZELK_AUDIO_MODULE_MAGIC;
    record.version = ZELK_RECORD_VERSION;
    record.hostHandle = hostHandle;
    // Stored as an AudioModuleBase pointer, the same type the entry functions cast back to. A
    // derived class with several bases may have a different address, so the two types must agree.
    record.object = this;
    record.dispatcher = dispatchEntry;
    record.processFunction = processSetting.routine;
    record.eventHandler = eventEntry;
}

AudioModuleBase::~AudioModuleBase() { destroyPins(); }

void AudioModuleBase::destroyPins() noexcept {
    // Both counts return to zero with the array, so getPin answers null and pinsComplete is true
    // until open asks again.
    delete[] pins;
    pins = nullptr;
    pinTotal = 0;
    requestedPins = 0;
}

void ZELK_CALL AudioModuleBase::emptyProcess(void*, int32_t, int32_t) noexcept {}

intptr_t AudioModuleBase::hostRequest(int32_t opcode, int32_t index, int32_t value, void* pointer,
                                      float floatArgument) noexcept {
    if (!hostCallback) return 0;
    return hostCallback(&record, opcode, index, value, pointer, floatArgument);
}

Pin* AudioModuleBase::getPin(int32_t index) noexcept {
    if (index < 0 || index >= pinTotal) return nullptr;
    return &pins[index];
}

intptr_t AudioModuleBase::getSampleClock() noexcept { return hostRequest(ZELK_HOST_GET_SAMPLE_CLOCK, 0, 0, nullptr); }

bool AudioModuleBase::queryPinProperties(int32_t index, PinProperties* properties) noexcept {
    // getPinProperties leaves some fields unwritten. Without the clearing, open could test a
    // Repeat flag left over from uninitialised memory or from the previous pin.
    std::memset(properties, 0, sizeof *properties);
    return getPinProperties(index, properties);
}

void AudioModuleBase::setProcessFunction(ProcessFunction routine, int32_t word1, int32_t word2,
                                         int32_t word3) noexcept {
    const bool sameWords = processSetting.words[0] == word1 && processSetting.words[1] == word2 &&
                           processSetting.words[2] == word3;
    // A null routine counts as unchanged whatever its words are; any other routine must match in
    // all three words as well.
    if (routine == processSetting.routine && (routine == nullptr || sameWords)) return;
    processSetting.routine = routine;
    processSetting.words[0] = word1;
    processSetting.words[1] = word2;
    processSetting.words[2] = word3;
    // The record is updated before the request, so a host that reads it during the callback finds
    // the new routine.
    record.processFunction = routine;
    hostRequest(ZELK_HOST_PROCESS_FUNCTION_CHANGED, 0, 0, nullptr);
}

void AudioModuleBase::onPlugStateChange(Pin&) noexcept {}

void AudioModuleBase::onEvent(const ModuleEvent* event) noexcept {
    if (event->eventType != ZELK_EVENT_PIN_STATE) return;
    // A pin the host never declared to us is ignored.
    const bool fits = event->target >= 0 && event->target <= INT32_MAX;
    // The range check comes before the narrowing cast: on a 64-bit build a target of 4294967296
    // would otherwise be cut to 0 and reach the first pin.
    if (Pin* pin = fits ? getPin(static_cast<int32_t>(event->target)) : nullptr) pin->setState(event->value1);
}

intptr_t AudioModuleBase::dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer,
                                   float floatArgument) noexcept {
    switch (static_cast<uint32_t>(opcode)) {
        case ZELK_OPCODE_OPEN:
            open();
            return 0;
        case ZELK_OPCODE_CLOSE:
            // The virtual destructor lets this destroy the whole derived module. The object and
            // its record are gone afterwards, so nothing may touch a member; the constant 1 is
            // returned.
            delete this;
            return 1;
        case ZELK_OPCODE_SET_SAMPLE_RATE:
            // The rate is only stored. Granulator passes it to its engine in open and when the Max
            // Buffer pin changes.
            setSampleRate(floatArgument);
            return 0;
        case ZELK_OPCODE_SET_BLOCK_SIZE:
            setBlockSize(value);
            return 0;
        case ZELK_OPCODE_GET_PIN_PROPERTIES:
            if (!pointer) return 0;
            return getPinProperties(index, static_cast<PinProperties*>(pointer)) ? 1 : 0;
        case ZELK_OPCODE_GET_PROCESS_SETTING_INFO:
            sharedProcessSettingInfo.one = 1;
            sharedProcessSettingInfo.settingSize = static_cast<int32_t>(sizeof(ProcessSetting));
            sharedProcessSettingInfo.setting = &processSetting;
            sharedProcessSettingInfo.zero = 0;
            // The answer points to the one shared instance, so its contents hold only until
            // another module object is asked.
            return reinterpret_cast<intptr_t>(&sharedProcessSettingInfo);
        default:
            return 0;
    }
}

void AudioModuleBase::open() noexcept {
    // A repeated open builds the pins afresh rather than adding to them.
    destroyPins();
    const int32_t count = static_cast<int32_t>(hostRequest(ZELK_HOST_GET_PIN_COUNT, 0, 0, nullptr));
    if (count > 0) {
        requestedPins = count;
        pins = newArray<Pin>(count);
        // After a failed allocation pinTotal stays 0 while requestedPins keeps the count, which is
        // how pinsComplete detects the failure.
        pinTotal = pins ? count : 0;
    }
    PinProperties props;
    int32_t i = 0;
    // Binds pins until the module declares no more or the host holds no more, leaving i as the
    // number bound. With 20 host pins and 15 declared, i ends at 15.
    for (;; ++i) {
        if (!queryPinProperties(i, &props)) break;
        if (i >= pinTotal) break;
        pins[i].bind(this, i, props.datatype, props.variableAddress);
    }
    if (i > 0) {
        // The loop's last query was for a pin that was not bound, so props is filled again from
        // the last bound one. If that pin repeats, as pin 14 might in the example, pins 15 to 19
        // take its datatype and keep their values in their own storage.
        queryPinProperties(i - 1, &props);
    } else {
        std::memset(&props, 0, sizeof props);
    }
    if (props.flags & ZELK_PIN_FLAG_REPEAT)
        for (int32_t j = i; j < pinTotal; ++j) pins[j].bind(this, j, props.datatype, nullptr);
}

bool AudioModuleBase::getPinProperties(int32_t, PinProperties*) noexcept { return false; }

// --- GuiCompanion ---

GuiCompanion::GuiCompanion(void* hostHandle) noexcept {
    std::memset(&record, 0, sizeof record);
    record.magic = ZELK_GUI_COMPANION_MAGIC;
    record.version = ZELK_RECORD_VERSION;
    record.dispatcher = guiDispatchEntry;
    record.hostHandle = hostHandle;
    record.object = this;
}

intptr_t GuiCompanion::dispatch(int32_t opcode, int32_t, int32_t, void*, float) noexcept {
    switch (static_cast<uint32_t>(opcode)) {
        case ZELK_GUI_OPCODE_CLOSE:
            // Allowed because createModule makes companions with new; no member may be used after
            // this.
            delete this;
            return 1;
        default:
            return 0;
    }
}

}  // namespace zelk
