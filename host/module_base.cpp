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

// Shared by every companion; companion opcode 7 refills it.
struct CompanionPair {
    int32_t index;
    void* companion;
} sharedCompanionPair;

}  // namespace

// --- Pin ---

void Pin::bind(AudioModuleBase* owner, int32_t pinIndex, int32_t pinDatatype, void* variable) noexcept {
    module = owner;
    index = pinIndex;
    datatype = pinDatatype;
    state = Idle;
    valuePtr = variable;
    if (variable) {
        storage.word = 0;
        return;
    }
    switch (pinDatatype) {
        case Enum:
        case Bool:
        case Float:
            storage.word = 0;  // a zero 16-bit value, flag and float alike
            valuePtr = &storage;
            break;
        case Audio:
            storage.word = owner->hostRequest(GetPinBlock, pinIndex, 0, nullptr);
            valuePtr = &storage;
            break;
        default:  // Text and unknown codes: the host's, not stored here
            valuePtr = nullptr;
            break;
    }
}

void Pin::setState(int32_t newState) noexcept {
    state = newState;
    if (module) module->onPlugStateChange(*this);
    if (newState == OneShot) state = Idle;
}

void Pin::setOutputStatus(intptr_t sampleClock, int32_t newState) noexcept {
    if (module) module->hostRequest(SetOutputStatus, index, newState, reinterpret_cast<void*>(sampleClock));
}

void Pin::sendTimedValue(int32_t sampleClock, int32_t value) noexcept {
    if (module)
        module->hostRequest(SendTimedValue, index, value, reinterpret_cast<void*>(static_cast<intptr_t>(sampleClock)));
}

bool Pin::isConnected() noexcept {
    return module && module->hostRequest(IsPinConnected, index, 0, nullptr) != 0;
}

float Pin::currentValue() noexcept {
    if (!module || !valuePtr) return 0.0f;
    const int64_t start = static_cast<int32_t>(module->hostRequest(GetBlockStartClock, index, 0, nullptr));
    const int64_t now = module->getSampleClock();
    const int64_t offset = now - start;
    const float* block = *static_cast<float* const*>(valuePtr);
    // The host's blocks hold one block size of samples; never read past them.
    if (!block || offset < 0 || offset >= module->getBlockSize()) return 0.0f;
    return block[offset];
}

// --- AudioModuleBase ---

AudioModuleBase::AudioModuleBase(HostCallback callback, void* hostHandle) noexcept : hostCallback(callback) {
    processSetting.routine = emptyProcess;
    processSetting.words[0] = processSetting.words[1] = processSetting.words[2] = 0;
    std::memset(&record, 0, sizeof record);
    record.magic = ZELK_AUDIO_MODULE_MAGIC;
    record.version = 1;
    record.hostHandle = hostHandle;
    record.object = this;
    record.dispatcher = dispatchEntry;
    record.processFunction = processSetting.routine;
    record.eventHandler = eventEntry;
}

AudioModuleBase::~AudioModuleBase() { destroyPins(); }

void AudioModuleBase::destroyPins() noexcept {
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

intptr_t AudioModuleBase::getSampleClock() noexcept { return hostRequest(GetSampleClock, 0, 0, nullptr); }

bool AudioModuleBase::queryPinProperties(int32_t index, PinProperties* properties) noexcept {
    std::memset(properties, 0, sizeof *properties);
    return getPinProperties(index, properties);
}

void AudioModuleBase::scheduleEvent(int32_t timeStamp, int32_t eventType, int32_t value1, int32_t value2,
                                    intptr_t target) noexcept {
    ModuleEvent event = {timeStamp, eventType, value1, value2, target, 0};
    hostRequest(ScheduleEvent, 0, 0, &event);
}

bool AudioModuleBase::scheduleCall(int32_t timeStamp, ScheduledOperation operation) noexcept {
    if (!operation || pendingCallCount == kMaxPendingCalls) return false;
    const intptr_t target = reinterpret_cast<intptr_t>(operation);
    pendingCalls[pendingCallCount++] = target;
    scheduleEvent(timeStamp, 21, 0, 0, target);
    return true;
}

void AudioModuleBase::setProcessFunction(ProcessFunction routine, int32_t word1, int32_t word2,
                                         int32_t word3) noexcept {
    const bool sameWords = processSetting.words[0] == word1 && processSetting.words[1] == word2 &&
                           processSetting.words[2] == word3;
    if (routine == processSetting.routine && (routine == nullptr || sameWords)) return;
    processSetting.routine = routine;
    processSetting.words[0] = word1;
    processSetting.words[1] = word2;
    processSetting.words[2] = word3;
    record.processFunction = routine;
    hostRequest(ProcessFunctionChanged, 0, 0, nullptr);
}

void AudioModuleBase::onPlugStateChange(Pin&) noexcept {}

void AudioModuleBase::onEvent(const ModuleEvent* event) noexcept {
    switch (event->eventType) {
        case 0: {
            // A pin the host never declared to us is ignored.
            const bool fits = event->target >= 0 && event->target <= INT32_MAX;
            if (Pin* pin = fits ? getPin(static_cast<int32_t>(event->target)) : nullptr) pin->setState(event->value1);
            break;
        }
        case 2:
            onEventType2(event->timeStamp, event->value1, static_cast<int16_t>(event->value2 & 0xFFFF));
            break;
        case 21: {
            // Only an operation this object scheduled itself is called.
            for (int32_t i = 0; i < pendingCallCount; ++i) {
                if (pendingCalls[i] != event->target) continue;
                pendingCalls[i] = pendingCalls[--pendingCallCount];
                reinterpret_cast<ScheduledOperation>(event->target)(*this);
                return;
            }
            break;
        }
        default:
            break;
    }
}

intptr_t AudioModuleBase::dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer,
                                   float floatArgument) noexcept {
    switch (static_cast<uint32_t>(opcode)) {
        case 0:
            open();
            return 0;
        case 1:
            close();
            delete this;
            return 1;
        case 2:
            setSampleRate(floatArgument);
            return 0;
        case 3:
            setBlockSize(value);
            return 0;
        case 6:
            if (!pointer) return 0;
            return getPinProperties(index, static_cast<PinProperties*>(pointer)) ? 1 : 0;
        case 8:
            onHostOpcode8();
            return 0;
        case 12:
            onHostOpcode12(value, index, pointer);
            return 0;
        case 13:
            sharedProcessSettingInfo.one = 1;
            sharedProcessSettingInfo.settingSize = static_cast<int32_t>(sizeof(ProcessSetting));
            sharedProcessSettingInfo.setting = &processSetting;
            sharedProcessSettingInfo.zero = 0;
            return reinterpret_cast<intptr_t>(&sharedProcessSettingInfo);
        default:
            return 0;
    }
}

void AudioModuleBase::open() noexcept {
    // A repeated open builds the pins afresh rather than adding to them.
    destroyPins();
    const int32_t count = static_cast<int32_t>(hostRequest(GetPinCount, 0, 0, nullptr));
    if (count > 0) {
        requestedPins = count;
        pins = newArray<Pin>(count);
        pinTotal = pins ? count : 0;
    }
    PinProperties props;
    int32_t i = 0;
    for (;; ++i) {
        if (!queryPinProperties(i, &props)) break;
        if (i >= pinTotal) break;
        pins[i].bind(this, i, props.datatype, props.variableAddress);
    }
    if (i > 0) {
        queryPinProperties(i - 1, &props);
    } else {
        std::memset(&props, 0, sizeof props);
    }
    if (props.flags & kPinFlagRepeat)
        for (int32_t j = i; j < pinTotal; ++j) pins[j].bind(this, j, props.datatype, nullptr);
}

void AudioModuleBase::close() noexcept {}
void AudioModuleBase::extraHook(int32_t, int32_t) noexcept {}
void AudioModuleBase::setSampleRate(float rate) noexcept { hostSampleRate = rate; }
void AudioModuleBase::setBlockSize(int32_t size) noexcept { hostBlockSize = size; }
float AudioModuleBase::getSampleRate() noexcept { return hostSampleRate; }
int32_t AudioModuleBase::getBlockSize() noexcept { return hostBlockSize; }
bool AudioModuleBase::getPinProperties(int32_t, PinProperties*) noexcept { return false; }
bool AudioModuleBase::extraQueryA(int32_t) noexcept { return false; }
bool AudioModuleBase::extraQueryB(int32_t) noexcept { return false; }
void AudioModuleBase::onHostOpcode8() noexcept {}
void AudioModuleBase::onEventType2(int32_t, int32_t, int16_t) noexcept {}
void AudioModuleBase::onHostOpcode12(int32_t, int32_t, void*) noexcept {}

// --- GuiCompanion ---

GuiCompanion::GuiCompanion(HostCallback callback, void* hostHandle) noexcept : hostCallback(callback) {
    std::memset(&record, 0, sizeof record);
    record.magic = ZELK_GUI_COMPANION_MAGIC;
    record.version = 1;
    record.dispatcher = guiDispatchEntry;
    record.hostHandle = hostHandle;
    record.object = this;
}

intptr_t GuiCompanion::dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer,
                                float floatArgument) noexcept {
    switch (static_cast<uint32_t>(opcode)) {
        case 0: onOpcode0(index == 1); break;
        case 1:
            onOpcode1();
            delete this;
            return 1;
        case 2: onOpcode2(index, pointer); break;
        case 3: onOpcode3(pointer, floatArgument, index, value); break;
        case 4: onOpcode4(pointer, floatArgument, index, value); break;
        case 5: onOpcode5(pointer, floatArgument, index, value); break;
        case 6: onOpcode6(value, index, pointer); break;
        case 7:
            sharedCompanionPair.index = index;
            sharedCompanionPair.companion = this;
            onOpcode7(&sharedCompanionPair);
            break;
        case 8: onOpcode8(pointer); break;
        case 9: onOpcode9(pointer); break;
        case 10: return onOpcode10() ? 1 : 0;
        default: break;
    }
    return 0;
}

void GuiCompanion::onOpcode0(bool) noexcept {}
void GuiCompanion::onOpcode1() noexcept {}
void GuiCompanion::onOpcode2(int32_t, void*) noexcept {}
void GuiCompanion::onOpcode3(void*, float, int32_t, int32_t) noexcept {}
void GuiCompanion::onOpcode4(void*, float, int32_t, int32_t) noexcept {}
void GuiCompanion::onOpcode5(void*, float, int32_t, int32_t) noexcept {}
void GuiCompanion::onOpcode8(void*) noexcept {}
void GuiCompanion::onOpcode9(void*) noexcept {}
bool GuiCompanion::onOpcode10() noexcept { return false; }
void GuiCompanion::onOpcode6(int32_t, int32_t, void*) noexcept {}
void GuiCompanion::onOpcode7(void*) noexcept {}

}  // namespace zelk
