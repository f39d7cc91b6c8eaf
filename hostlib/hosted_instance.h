// One module instance driven as a host drives it: pin declarations and blocks,
// the open/close sequence, state-change events, block calls, and answers to
// every request the module makes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "abi/zelk_module_abi.h"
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

struct LoggedRequest {
    int32_t opcode;
    int32_t index;
    int32_t value;
    intptr_t pointer;
};

// setUp reads at most this many pin declarations.
constexpr int32_t kMaxDeclaredPins = 1024;

class HostedInstance {
public:
    struct Options {
        float sampleRate = 44100.0f;
        int32_t blockSize = 1024;
        bool withCallback = true;     // false: makeModule gets a null HostCallback
        int32_t pinCountAnswer = -1;  // GetPinCount's answer; -1: the declared pins
        int32_t guardSamples = 0;     // spare samples on each side of every block
        float guardValue = 0.0f;
        bool honourSuspend = true;    // false: keep calling a module that asked to be suspended
    };

    HostedInstance(const ModuleEntryPoints& entryPoints, Options options);
    ~HostedInstance();
    HostedInstance(const HostedInstance&) = delete;
    HostedInstance& operator=(const HostedInstance&) = delete;

    bool valid() const { return record != nullptr; }
    AudioModuleRecord* moduleRecord() const { return record; }
    const Options& options() const { return opts; }

    intptr_t dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* pointer = nullptr,
                      float floatArgument = 0.0f);

    // Sample rate and block size (opcodes 2 and 3), then the pin declarations
    // (opcode 6), a block for every Audio pin and each pin's default value
    // written into its field.
    void setUp();
    void open();   // opcode 0
    void close();  // opcode 1; the record is gone afterwards

    int32_t declaredPins() const { return static_cast<int32_t>(pins.size()); }
    const PinDeclaration& pin(int32_t index) const { return pins[static_cast<size_t>(index)]; }
    int32_t findPin(const std::string& name) const;  // -1 when absent

    // The block of an Audio pin (blockSize samples), null for other pins.
    float* block(int32_t pinIndex);
    // Guard region of an Audio pin's block: guardSamples on each side.
    const float* guardBefore(int32_t pinIndex) const;
    const float* guardAfter(int32_t pinIndex) const;
    void fillBlock(int32_t pinIndex, float value);
    void setEnum(int32_t pinIndex, int16_t value);
    void setFloat(int32_t pinIndex, float value);
    // Writes the pin's default: Audio blocks get default / 10 (volts to signal).
    void writeDefault(int32_t pinIndex);

    // A pin state change (event type 0), as the host reports one.
    void sendPinState(int32_t pinIndex, int32_t state);
    void sendEvent(const ModuleEvent& event);

    // Calls the record's processFunction for [start, start + count), split at
    // the time stamps of events the module scheduled; while suspended the
    // module is not called and its Audio outputs read as silence. Advances the
    // sample clock by count.
    void process(int32_t startOffset, int32_t count);

    // Host state and answers.
    int64_t sampleClock = 0;
    bool suspended = false;
    int32_t processFunctionChanges = 0;
    std::vector<LoggedRequest> requests;
    std::vector<int32_t> outputStatus;  // per pin, -1 until announced
    bool logRequests = true;
    // Told true just before and false just after every call of the module's
    // processFunction (a validator's real-time guard, say).
    void (*processObserver)(bool inside) = nullptr;

private:
    static intptr_t ZELK_CALL callback(AudioModuleRecord* record, int32_t opcode, int32_t index,
                                       int32_t value, void* pointer, float floatArgument);
    intptr_t answer(int32_t opcode, int32_t index, int32_t value, void* pointer);
    void deliverDueEvents();
    void callModule(int32_t startOffset, int32_t count);
    // All of an Audio pin's samples, guards included; null for other pins.
    float* audioStorage(int32_t pinIndex) const;

    ModuleEntryPoints entries;
    Options opts;
    AudioModuleRecord* record = nullptr;
    std::vector<PinDeclaration> pins;
    std::vector<std::vector<float>> storage;  // per pin; empty for non-Audio pins
    std::vector<ModuleEvent> scheduled;
    int64_t blockStartClock = 0;
};

}  // namespace zelk::hostlib
