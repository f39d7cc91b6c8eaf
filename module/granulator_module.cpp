/*
 * Connects the granulator engine to the host: it declares the pins, prepares the engine on opening
 * and selects the routine that processes each block. A pin state change resizes the buffer if need
 * be, announces the outputs' state and selects a grain routine or silence. Both grain routines go
 * through play, while the silent one writes zeroes and counts down to a suspension request. Pin
 * values reach the engine through the shared pins member.
 */
#include "module/granulator_module.h"

#include <algorithm>

#include "module/pin_texts.h"

namespace zelk {

Granulator::Granulator(HostCallback callback, void* hostHandle) noexcept : AudioModuleBase(callback, hostHandle) {}

bool Granulator::getPinProperties(int32_t index, PinProperties* properties) noexcept {
    return declarePin<kGranulatorPins>(index, properties, PinVariables<GranulatorInputs>{&pins, &enabled});
}

void Granulator::open() noexcept {
    AudioModuleBase::open();
    if (!pinsComplete()) {
        // Without its pins the instance can never be told of its inputs: it
        // stays silent and asks to be suspended.
        chooseSilence();
        return;
    }
    // The pitch mode is not consulted yet; the next pin state change selects the routine by it.
    setProcessFunction(processFixedPitchEntry, 0, 0, 0);
    engine.prepare(getSampleRate(), pins.maxBufferMs);
}

void Granulator::chooseSilence() noexcept {
    silenceCountdown.arm(getBlockSize());
    setProcessFunction(processSilent, 0, 0, 0);
}

void Granulator::onPlugStateChange(Pin& pin) noexcept {
    if (pin.index == PinMaxBuffer) engine.resizeRecordBuffer(getSampleRate(), pins.maxBufferMs);

    int32_t activity = ZELK_PIN_STATE_IDLE;
    for (int32_t i = 0; i <= kLastInputPin; ++i) {
        const Pin* input = getPin(i);
        if (!input) break;
        // The result is the highest state among the inputs. The first one is taken as it stands,
        // so a state below idle is not hidden by the starting value.
        if (i == 0 || input->state > activity) activity = input->state;
    }

    // Only outputs that the host holds are announced.
    if (Pin* latency = getPin(PinLatency)) latency->setOutputStatus(getSampleClock(), activity);
    if (Pin* out = getPin(PinOutput)) out->setOutputStatus(getSampleClock(), activity);

    if (activity >= ZELK_PIN_STATE_STREAMING && enabled != 0) {
        setProcessFunction(pins.grainPitchMode == 0 ? processFixedPitchEntry : processVariablePitchEntry, 0, 0, 0);
    } else {
        chooseSilence();
    }
}

void Granulator::writeSilence(int32_t startOffset, int32_t count) noexcept {
    // The output pointer is null when the host has given no block, and a count of zero or less
    // writes nothing.
    if (pins.output && count > 0) std::fill_n(pins.output + startOffset, count, 0.0f);
}

void Granulator::play(Granulator* g, GrainRoutine routine, int32_t startOffset, int32_t count) noexcept {
    // The host may write Off/On without telling: it is read on every block.
    if (g->enabled == 0) {
        g->writeSilence(startOffset, count);
        return;
    }
    routine(g->engine, g->pins, startOffset, count);
}

void ZELK_CALL Granulator::processFixedPitchEntry(void* object, int32_t startOffset, int32_t count) noexcept {
    play(fromObject(object), processFixedPitch<>, startOffset, count);
}

void ZELK_CALL Granulator::processVariablePitchEntry(void* object, int32_t startOffset, int32_t count) noexcept {
    play(fromObject(object), processVariablePitch<>, startOffset, count);
}

void ZELK_CALL Granulator::processSilent(void* object, int32_t startOffset, int32_t count) noexcept {
    Granulator* g = fromObject(object);
    g->writeSilence(startOffset, count);
    // The block is zeroed before the request, so the host has valid silence even if it suspends at
    // once.
    if (g->silenceCountdown.spend(count)) g->hostRequest(ZELK_HOST_REQUEST_SUSPEND, 0, 0, nullptr);
}

}  // namespace zelk
