/*
 * Connects the granulator engine to the generic module machinery. The pin table and fieldAddress
 * tell the host which engine field takes each pin's value, so parameters reach the engine without
 * a call. Pin state changes arrive in onPlugStateChange, which picks one of three routines: fixed
 * pitch, variable pitch or silence. The host then calls the chosen routine for each block. open
 * has to build the pins before any of this works, and it also prepares the engine.
 */
#include "host/granulator_module.h"

#include <algorithm>

#include "engine/scheduling_loop.h"

namespace zelk {

namespace {

// Address of the engine field that a pin's value is written into.
void* fieldAddress(Granulator& g, int32_t index) noexcept {
    // The output field is itself a float pointer, so its case returns the address of that pointer,
    // which the host fills with the address of its block.
    GranulatorEngine& e = g;
    switch (index) {
        case PinInput: return &e.input;
        case PinPitch: return &e.pitch;
        case PinGrainSize: return &e.grainSize;
        case PinGrainRate: return &e.grainRate;
        case PinPitchVar: return &e.pitchVar;
        case PinGrainSizeVar: return &e.grainSizeVar;
        case PinGrainRateVar: return &e.grainRateVar;
        case PinPhaseShift: return &e.phaseShift;
        case PinOffOn: return &e.enabled;
        case PinEnvelopeType: return &e.envelopeType;
        case PinGlissAllowance: return &e.glissAllowance;
        case PinLatency: return &e.latencyOut;
        case PinOutput: return &e.output;
        case PinMaxBuffer: return &e.maxBufferMs;
        case PinGrainPitch: return &e.grainPitchMode;
        default: return nullptr;
    }
}

struct PinDeclaration {
    const char* name;
    int32_t direction;
    int32_t datatype;
    const char* defaultText;    // null: not written
    const char* datatypeExtra;  // null: not written
};

// Rows must stand in the order of the Pin constants, because getPinProperties uses one index both
// for this table and for fieldAddress. A row out of place would give a pin another pin's field.
constexpr PinDeclaration kPins[kGranulatorPinCount] = {
    {"Input", ZELK_PIN_DIRECTION_IN, ZELK_PIN_DATATYPE_AUDIO, "0", nullptr},
    {"Pitch", ZELK_PIN_DIRECTION_IN, ZELK_PIN_DATATYPE_AUDIO, "5", nullptr},
    {"Grain Size (ms)", ZELK_PIN_DIRECTION_IN, ZELK_PIN_DATATYPE_AUDIO, "20", "200,0,200,0"},
    {"Grain Rate (ms)", ZELK_PIN_DIRECTION_IN, ZELK_PIN_DATATYPE_AUDIO, "20", "200,0,200,0"},
    {"Pitch Var", ZELK_PIN_DIRECTION_IN, ZELK_PIN_DATATYPE_AUDIO, "0", nullptr},
    {"Grain Size Var", ZELK_PIN_DIRECTION_IN, ZELK_PIN_DATATYPE_AUDIO, "0", nullptr},
    {"Grain Rate Var", ZELK_PIN_DIRECTION_IN, ZELK_PIN_DATATYPE_AUDIO, "0", nullptr},
    {"Phase Shift", ZELK_PIN_DIRECTION_IN, ZELK_PIN_DATATYPE_AUDIO, "0", nullptr},
    {"Off/On", ZELK_PIN_DIRECTION_IN, ZELK_PIN_DATATYPE_ENUM, "1", "off,on"},
    {"Envelope Type", ZELK_PIN_DIRECTION_IN, ZELK_PIN_DATATYPE_ENUM, "1",
     "None, Sine, Gaussian, quasi-Gaussian, Rectified Sine, Triangle, Trapezoid"},
    {"Gliss Allowance", ZELK_PIN_DIRECTION_IN, ZELK_PIN_DATATYPE_ENUM, "1", "0=1,1=2,2=4,3=8,4=16,5=32,6=64,7=128"},
    {"Latency (ms)", ZELK_PIN_DIRECTION_OUT, ZELK_PIN_DATATYPE_AUDIO, nullptr, nullptr},
    {"Output", ZELK_PIN_DIRECTION_OUT, ZELK_PIN_DATATYPE_AUDIO, nullptr, nullptr},
    {"Max Buffer (ms)", ZELK_PIN_DIRECTION_PARAMETER, ZELK_PIN_DATATYPE_FLOAT, "500", nullptr},
    {"Grain Pitch", ZELK_PIN_DIRECTION_PARAMETER, ZELK_PIN_DATATYPE_ENUM, "0", "Fixed,Variable"},
};

// Upper end of the scan in onPlugStateChange. The outputs and the two parameters come later in the
// table, so their states never count as input activity.
constexpr int32_t kLastInputPin = PinGlissAllowance;

}  // namespace

Granulator::Granulator(HostCallback callback, void* hostHandle) noexcept
    : AudioModuleBase(callback, hostHandle), GranulatorEngine() {}

bool Granulator::getPinProperties(int32_t index, PinProperties* properties) noexcept {
    // The unsigned cast rejects negative indexes with the same comparison: -1 becomes 4294967295,
    // far above the pin count.
    if (static_cast<uint32_t>(index) >= static_cast<uint32_t>(kGranulatorPinCount)) return false;
    const PinDeclaration& pin = kPins[index];
    properties->variableAddress = fieldAddress(*this, index);
    properties->direction = pin.direction;
    properties->datatype = pin.datatype;
    properties->name = pin.name;
    // A null text leaves the caller's field as it was. The base class clears its own record first,
    // while a record the host passes by opcode keeps the host's contents.
    if (pin.defaultText) properties->defaultText = pin.defaultText;
    if (pin.datatypeExtra) properties->datatypeExtra = pin.datatypeExtra;
    return true;
}

void Granulator::open() noexcept {
    AudioModuleBase::open();
    if (!pinsComplete()) {
        // Without its pins the instance can never be told of its inputs: it
        // stays silent and asks to be suspended.
        chooseSilence();
        return;
    }
    // A starting choice only: the first pin state change selects again, from the input activity,
    // the on/off field and the grain pitch mode.
    setProcessFunction(processFixedPitchEntry, 0, 0, 0);
    prepare(getSampleRate());
}

void Granulator::chooseSilence() noexcept {
    // Two blocks of silence are played before suspension is requested: a block size of 1024 gives
    // 2048, and two full blocks bring it to 0. The doubling is done in 64 bits because it could
    // overflow 32.
    const int64_t countdown = 2 * static_cast<int64_t>(getBlockSize());
    silenceCountdown = static_cast<int32_t>(std::clamp<int64_t>(countdown, INT32_MIN, INT32_MAX));
    setProcessFunction(processSilent, 0, 0, 0);
}

void Granulator::onPlugStateChange(Pin& pin) noexcept {
    if (pin.index == PinMaxBuffer) changeMaxBuffer(getSampleRate());

    int32_t activity = ZELK_PIN_STATE_IDLE;
    for (int32_t i = 0; i <= kLastInputPin; ++i) {
        const Pin* input = getPin(i);
        if (!input) break;
        // Takes the highest state among the inputs, so a single streaming input keeps the module
        // processing. Pin 0 sets the starting value whatever its state, and the scan ends at the
        // first pin the host does not hold.
        if (i == 0 || input->state > activity) activity = input->state;
    }

    // Only outputs that the host holds are announced.
    if (Pin* latency = getPin(PinLatency)) latency->setOutputStatus(getSampleClock(), activity);
    if (Pin* out = getPin(PinOutput)) out->setOutputStatus(getSampleClock(), activity);

    // This runs after any state change, so repeated choices are common. Choosing the same routine
    // again sends nothing to the host, but choosing silence again restarts the countdown.
    if (activity >= ZELK_PIN_STATE_STREAMING && enabled != 0) {
        setProcessFunction(grainPitchMode == 0 ? processFixedPitchEntry : processVariablePitchEntry, 0, 0, 0);
    } else {
        chooseSilence();
    }
}

void ZELK_CALL Granulator::processFixedPitchEntry(void* object, int32_t startOffset, int32_t count) noexcept {
    processFixedPitch(fromObject(object), startOffset, count);
}

void ZELK_CALL Granulator::processVariablePitchEntry(void* object, int32_t startOffset, int32_t count) noexcept {
    processVariablePitch(fromObject(object), startOffset, count);
}

void ZELK_CALL Granulator::processSilent(void* object, int32_t startOffset, int32_t count) noexcept {
    // The object argument is the record's object word, stored by the base constructor; fromObject
    // leads from it back to the Granulator.
    Granulator* g = fromObject(object);
    if (g->output && count > 0) std::fill_n(g->output + startOffset, count, 0.0f);
    // Held inside the 32-bit range: a long silence never wraps round to a
    // positive count, and every later block still asks to be suspended.
    const int64_t left = static_cast<int64_t>(g->silenceCountdown) - count;
    g->silenceCountdown = static_cast<int32_t>(std::clamp<int64_t>(left, INT32_MIN, INT32_MAX));
    if (g->silenceCountdown <= 0) g->hostRequest(ZELK_HOST_REQUEST_SUSPEND, 0, 0, nullptr);
}

}  // namespace zelk
