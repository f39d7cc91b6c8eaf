#include "module/multigrain_module.h"

#include <algorithm>
#include <ctime>

#include "engine/fp_control.h"
#include "module/multigrain_terms.h"
#include "module/pin_texts.h"
#include "module/seed_state.h"

namespace zelk {

namespace {

// Rates above this get no record: at 10^9 Hz two channels of Max Buffer would
// ask for gigabytes, which no host's rate needs.
constexpr float kHighestSampleRate = 1.0e6f;

}  // namespace

Multigrain::Multigrain(HostCallback callback, void* hostHandle) noexcept : AudioModuleBase(callback, hostHandle) {}

bool Multigrain::getPinProperties(int32_t index, PinProperties* properties) noexcept {
    return declarePin<kMultigrainPins>(index, properties, PinVariables<MultigrainPins>{&pins, &offOn});
}

void Multigrain::seedGenerator() noexcept {
    seededWith = seedState(pins.seed);
    engine.seed(seededWith != 0 ? seededWith : static_cast<uint32_t>(std::time(nullptr)));
}

void Multigrain::open() noexcept {
    AudioModuleBase::open();
    if (!pinsComplete()) {
        // Without its pins the instance can never be told of its inputs: it
        // stays silent and asks to be suspended.
        chooseSilence();
        return;
    }
    streaming = true;
    silenceAfterFade = false;
    setProcessFunction(processActive, 0, 0, 0);
    const float rate = getSampleRate();
    prepared = rate <= kHighestSampleRate;
    if (prepared) engine.prepare(rate, pins.maxBufferMs, 2);
    seedGenerator();
}

void Multigrain::chooseSilence() noexcept {
    silenceCountdown.arm(getBlockSize());
    silenceAfterFade = false;
    setProcessFunction(processSilent, 0, 0, 0);
}

void Multigrain::onPlugStateChange(Pin& pin) noexcept {
    if (pin.index == MgMaxBuffer && prepared) engine.resizeRecord(pins.maxBufferMs);
    // Only a new value reseeds: a host that reports the same Seed again
    // does not restart the sequence.
    if (pin.index == MgSeed && seedState(pins.seed) != seededWith) seedGenerator();

    int32_t activity = ZELK_PIN_STATE_IDLE;
    for (int32_t i = 0; i <= kMultigrainLastInput; ++i) {
        const Pin* input = getPin(i);
        if (!input) break;
        if (i == 0 || input->state > activity) activity = input->state;
    }
    // Only outputs that the host holds are announced.
    for (int32_t out : {MgLatency, MgOutputL, MgOutputR})
        if (Pin* p = getPin(out)) p->setOutputStatus(getSampleClock(), activity);

    // Switched off with its inputs streaming, the engine fades out and goes
    // on recording, so that switching on again finds no splice in the record
    // for a later grain to play. Without a streaming input the silent routine
    // follows the fade, and the host may suspend the module.
    streaming = activity >= ZELK_PIN_STATE_STREAMING;
    if (streaming) {
        silenceAfterFade = false;
        setProcessFunction(processActive, 0, 0, 0);
    } else if (getProcessFunction().routine == processActive && engine.onGain > 0.0) {
        silenceAfterFade = true;  // the grains fade out first: no click
    } else {
        chooseSilence();
    }
}

void Multigrain::writeSilence(int32_t startOffset, int32_t count) noexcept {
    if (count <= 0) return;
    for (float* out : {pins.latencyOut, pins.outputL, pins.outputR})
        if (out) std::fill_n(out + startOffset, count, 0.0f);
}

void Multigrain::play(int32_t startOffset, int32_t count) noexcept {
    // Without its memory the engine stays silent: every output, Latency too.
    if (!engine.playable()) {
        writeSilence(startOffset, count);
        return;
    }
    takeEngineTerms(pins, offOn != 0 && streaming, startOffset, count);
    // The engine returns with the control captured at open; a host that set
    // another one since gets its own back.
    const FpControl caller = readFpControl();
    engine.process(pins, startOffset, count);
    if (!(readFpControl() == caller)) applyFpControl(caller);
    if (count > 0) holdLatency(pins.latencyOut + startOffset, count);
    if (silenceAfterFade && engine.onGain <= 0.0) chooseSilence();
}

void ZELK_CALL Multigrain::processActive(void* object, int32_t startOffset, int32_t count) noexcept {
    fromObject(object)->play(startOffset, count);
}

void ZELK_CALL Multigrain::processSilent(void* object, int32_t startOffset, int32_t count) noexcept {
    Multigrain* m = fromObject(object);
    m->writeSilence(startOffset, count);
    if (m->silenceCountdown.spend(count)) m->hostRequest(ZELK_HOST_REQUEST_SUSPEND, 0, 0, nullptr);
}

}  // namespace zelk
