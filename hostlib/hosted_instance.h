// One module instance driven as a host drives it: pin declarations and blocks,
// the open/close sequence, state-change events, block calls, and answers to
// every request the module makes.
//
// Threads: the calls marked "set-up" belong to one thread at a time (the
// host's set-up thread); those marked "audio" may run on another thread once
// open has returned, but never at the same time as any other call into the
// same instance. Different instances may be driven from different threads at
// once. Audio calls, and every answer to a module's request, allocate nothing,
// take no lock and make no system call.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "abi/zelk_module_abi.h"
#include "hostlib/host_observer.h"
#include "hostlib/module_library.h"

namespace zelk::hostlib {

// What opcode 6 told the host about one pin.
struct PinDeclaration {
    void* variableAddress = nullptr;
    int32_t direction = 0;
    int32_t datatype = 0;
    std::string name;
    std::string defaultText;
    std::string datatypeExtra;
    int32_t flags = 0;
};

// setUp reads at most this many pin declarations.
constexpr int32_t kMaxDeclaredPins = 1024;
// Events a module may have scheduled (request 19) and not yet received; a
// request beyond them is dropped and counted (droppedEvents).
constexpr int32_t kMaxScheduledEvents = 256;

class HostedInstance {
public:
    struct Options {
        float sampleRate = 44100.0f;
        int32_t blockSize = 1024;
        bool withCallback = true;     // false: makeModule gets a null HostCallback (a robustness probe)
        int32_t pinCountAnswer = -1;  // GetPinCount's answer; -1: the declared pins
        int32_t guardSamples = 0;     // spare samples on each side of every block
        float guardValue = 0.0f;
        bool honourSuspend = true;    // false: keep calling a module that asked to be suspended
    };

    // Set-up. Makes the module object (makeModule index 0, type 1). The
    // instance is valid only if a record came back with the right magic word;
    // otherwise error() says why in one line, and nothing is ever called
    // through the record: an unknown record cannot even be closed, so the
    // object behind it is lost.
    HostedInstance(const ModuleEntryPoints& entryPoints, Options options);
    // Set-up: closes the object, if still open.
    virtual ~HostedInstance();
    HostedInstance(const HostedInstance&) = delete;
    HostedInstance& operator=(const HostedInstance&) = delete;

    bool valid() const { return record != nullptr; }
    const std::string& error() const { return refusal; }  // empty while valid
    AudioModuleRecord* moduleRecord() const { return record; }
    const Options& options() const { return opts; }

    // Set-up: told of every request and process call from now on (null: no
    // one). The observer must outlive the instance's calls, close included.
    void observe(HostObserver* observer) { watcher = observer; }

    // Set-up (or between blocks, for opcodes 6, 8, 12 and 13): one dispatcher call.
    intptr_t dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* pointer = nullptr,
                      float floatArgument = 0.0f);

    // Set-up. Sample rate and block size (opcodes 2 and 3), then the pin
    // declarations (opcode 6), a block for every Audio pin and each pin's
    // default value written into its field.
    void setUp();
    void open();   // set-up: opcode 0
    void close();  // set-up: opcode 1; the record is gone afterwards

    int32_t declaredPins() const { return static_cast<int32_t>(pins.size()); }
    const PinDeclaration& pin(int32_t index) const { return pins[static_cast<size_t>(index)]; }
    int32_t findPin(const std::string& name) const;  // set-up; -1 when absent

    // Audio: the block of an Audio pin (blockSize samples), null for other pins.
    float* block(int32_t pinIndex);
    // Audio: guard region of an Audio pin's block, guardSamples on each side.
    const float* guardBefore(int32_t pinIndex) const;
    const float* guardAfter(int32_t pinIndex) const;
    // Audio: pin values, written into the module's fields.
    void fillBlock(int32_t pinIndex, float value);
    void setEnum(int32_t pinIndex, int16_t value);
    void setFloat(int32_t pinIndex, float value);
    // Audio: writes the pin's default; Audio blocks get default / 10 (volts to signal).
    void writeDefault(int32_t pinIndex);
    // Set-up (before open, for a module that asks for its blocks there): Audio
    // pin `pinIndex` is given the block of Audio pin `owner` from now on, as a
    // host that processes in place does; sharing with itself gives its own back.
    void shareBlock(int32_t pinIndex, int32_t owner);

    // Audio: a pin state change (event type 0), as the host reports one.
    void sendPinState(int32_t pinIndex, int32_t state);
    void sendEvent(const ModuleEvent& event);

    // Audio: calls the record's processFunction for [start, start + count),
    // split at the time stamps of events the module scheduled; while
    // suspended the module is not called and its Audio outputs read as
    // silence. Advances the sample clock by count.
    void process(int32_t startOffset, int32_t count);

    // What the host has been told, and its clock.
    int64_t sampleClock() const { return clock; }
    void setSampleClock(int64_t samples) { clock = samples; }  // audio
    bool suspended() const { return sleeping; }
    int32_t processFunctionChanges() const { return routineChanges; }
    int32_t outputStatus(int32_t pinIndex) const;  // the last state announced (request 0); -1 before any
    int64_t droppedEvents() const { return dropped; }

private:
    static intptr_t ZELK_CALL callback(AudioModuleRecord* record, int32_t opcode, int32_t index,
                                       int32_t value, void* pointer, float floatArgument);
    intptr_t answer(int32_t opcode, int32_t index, int32_t value, void* pointer);
    void schedule(const ModuleEvent& event);
    void deliverDueEvents();
    void callModule(int32_t startOffset, int32_t count);
    // All of an Audio pin's samples, guards included; null for other pins.
    float* audioStorage(int32_t pinIndex) const;

    ModuleEntryPoints entries;
    Options opts;
    AudioModuleRecord* record = nullptr;
    std::string refusal;
    HostObserver* watcher = nullptr;
    std::vector<PinDeclaration> pins;
    std::vector<std::vector<float>> storage;  // per pin; empty for non-Audio pins
    std::vector<int32_t> blockOwner;          // per pin: whose storage its block is
    std::vector<int32_t> announced;           // per pin: the last request 0 state, -1 until then
    std::array<ModuleEvent, kMaxScheduledEvents> scheduled{};
    int32_t scheduledCount = 0;
    int64_t dropped = 0;
    int64_t clock = 0;
    int64_t blockStartClock = 0;
    bool sleeping = false;
    int32_t routineChanges = 0;
};

}  // namespace zelk::hostlib
