// The multigrain as a host module: its pins declared from its pin table, its
// open sequence, its reaction to pin state changes, its active routine (the
// instrument engine, with the pins turned into its terms) and its silent one.
#pragma once

#include <cstdint>

#include "engine/instrument_engine.h"
#include "module/module_base.h"
#include "module/silence_countdown.h"
#include "module/multigrain_pins.h"

namespace zelk {

// The base part comes first in the object; the pin fields and the engine follow.
class Multigrain final : public AudioModuleBase {
public:
    Multigrain(HostCallback callback, void* hostHandle) noexcept;
    ~Multigrain() override = default;

    void onPlugStateChange(Pin& pin) noexcept override;
    void open() noexcept override;
    bool getPinProperties(int32_t index, PinProperties* properties) noexcept override;

    // The two routines the host may find in the record; each finds the module
    // from the record's object word. The active one plays the engine, fading
    // in and out as Off/On and the input activity say; the silent one writes
    // silence and asks to be suspended once two block sizes have passed.
    static void ZELK_CALL processActive(void* object, int32_t startOffset, int32_t count) noexcept;
    static void ZELK_CALL processSilent(void* object, int32_t startOffset, int32_t count) noexcept;

    static Multigrain* fromObject(void* object) noexcept {
        return static_cast<Multigrain*>(static_cast<AudioModuleBase*>(object));
    }

    // The host writes every pin's value here (Off/On into `offOn`).
    MultigrainPins pins;
    int32_t offOn = 0;
    SilenceCountdown silenceCountdown;
    InstrumentEngine engine;

private:
    // The generator seeded from Seed, or from the clock for a Seed of 0.
    void seedGenerator() noexcept;
    void chooseSilence() noexcept;
    void writeSilence(int32_t startOffset, int32_t count) noexcept;
    void play(int32_t startOffset, int32_t count) noexcept;

    bool prepared = false;           // open gave the engine a record (the rate was not absurd)
    uint32_t seededWith = 0;         // the state Seed last gave; 0: the clock's
    bool streaming = true;           // an input streams (assumed until a state change says)
    bool silenceAfterFade = false;   // a state change chose silence: it comes once faded out
};

}  // namespace zelk
