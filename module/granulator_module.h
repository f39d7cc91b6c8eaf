// The granulator as a host module: its pins declared from the pin table, its
// open sequence, its reaction to pin state changes and its silent processing
// routine.
#pragma once

#include <cstdint>

#include "engine/granulator_engine.h"
#include "engine/granulator_inputs.h"
#include "module/granulator_pins.h"
#include "engine/scheduling_loop.h"
#include "module/module_base.h"
#include "module/silence_countdown.h"

namespace zelk {

// The base part comes first in the object; the pin fields and the engine follow.
class Granulator final : public AudioModuleBase {
public:
    Granulator(HostCallback callback, void* hostHandle) noexcept;
    ~Granulator() override = default;  // the engine releases its memory first

    void onPlugStateChange(Pin& pin) noexcept override;
    void open() noexcept override;
    bool getPinProperties(int32_t index, PinProperties* properties) noexcept override;

    // The three routines the host may find in the record. Each finds the
    // granulator from the record's object word.
    static void ZELK_CALL processFixedPitchEntry(void* object, int32_t startOffset, int32_t count) noexcept;
    static void ZELK_CALL processVariablePitchEntry(void* object, int32_t startOffset, int32_t count) noexcept;
    // Silence, and a suspension request once two block sizes have passed.
    static void ZELK_CALL processSilent(void* object, int32_t startOffset, int32_t count) noexcept;

    static Granulator* fromObject(void* object) noexcept {
        return static_cast<Granulator*>(static_cast<AudioModuleBase*>(object));
    }

    // The engine's inputs: the host writes every engine pin's value here,
    // and each block hands them to the engine as they stand.
    GranulatorInputs pins;
    // Off/On as the host writes it, and the samples of silence left before
    // the silent routine asks to be suspended: the host's side, not the engine's.
    int32_t enabled = 0;
    SilenceCountdown silenceCountdown;
    GranulatorEngine engine;

private:
    void chooseSilence() noexcept;
    // Zeroes the output pin's block over the span, where the host gave one.
    void writeSilence(int32_t startOffset, int32_t count) noexcept;
    // Switched off, silence; otherwise the engine's routine for the pitch mode.
    static void play(Granulator* g, GrainRoutine routine, int32_t startOffset, int32_t count) noexcept;
};

}  // namespace zelk
