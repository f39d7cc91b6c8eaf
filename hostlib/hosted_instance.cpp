/*
 * Drives one module through its record of routines: the constructor obtains the record, setUp()
 * configures it, reads its pins and hands it sample blocks, and process() runs it between open()
 * and close(). Requests from the module arrive in callback() and go on to answer(), possibly while
 * process() is still on the stack; they read or change the same clock, event queue and sleeping
 * flag that process() consults between runs. Call setUp() before open(), since the Audio fields
 * point at host storage only afterwards. A refused or closed instance has a null record, which
 * turns further calls into the module into no-ops.
 */
#include "hostlib/hosted_instance.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define ZELK_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The nested #if keeps compilers without __has_feature from having to parse its argument.
#define ZELK_LEAK_CHECKED 1
#endif
#endif
#if defined(ZELK_LEAK_CHECKED)
#include <sanitizer/lsan_interface.h>
#endif

namespace zelk::hostlib {

namespace {

// A std::string must not be built from a null pointer, and a text field the module leaves alone is
// null.
std::string text(const char* s) { return s ? std::string(s) : std::string(); }

// A refused record is never called, so never closed: the object behind it is
// the module's and stays lost. A leak checker is told that this is meant.
void abandon(const AudioModuleRecord* record) {
#if defined(ZELK_LEAK_CHECKED)
    __lsan_ignore_object(record);
#else
    (void)record;
#endif
}

}  // namespace

HostedInstance::HostedInstance(const ModuleEntryPoints& entryPoints, Options options)
    : entries(entryPoints), opts(options) {
    if (!entries.makeModule) {
        refusal = "the module has no makeModule";
        return;
    }
    // this is passed as the host handle; callback() finds its way back to the instance through the
    // record's hostHandle. All members have their initial values by now, so a request made from
    // inside makeModule meets a complete, if still pinless, host.
    record = static_cast<AudioModuleRecord*>(
        entries.makeModule(0, ZELK_MODULE_TYPE_AUDIO, opts.withCallback ? &HostedInstance::callback : nullptr, this));
    if (!record) {
        refusal = "makeModule(0, 1) returned null";
    } else if (record->magic != ZELK_AUDIO_MODULE_MAGIC) {
        // Not a record of ours: its routines are not to be trusted, close included.
        char text[128];
        std::snprintf(text, sizeof text, "makeModule(0, 1) returned a record whose magic is 0x%08" PRIX32 ", not 0x%08X",
                      static_cast<uint32_t>(record->magic), static_cast<unsigned>(ZELK_AUDIO_MODULE_MAGIC));
        refusal = text;
        abandon(record);
        // From here valid() is false and the destructor's close() does nothing.
        record = nullptr;
    }
}

HostedInstance::~HostedInstance() { close(); }

intptr_t HostedInstance::dispatch(int32_t opcode, int32_t index, int32_t value, void* pointer, float floatArgument) {
    if (!record) return 0;
    return record->dispatcher(record, opcode, index, value, pointer, floatArgument);
}

void HostedInstance::setUp() {
    if (!record) return;
    dispatch(ZELK_OPCODE_SET_SAMPLE_RATE, 0, 0, nullptr, opts.sampleRate);
    dispatch(ZELK_OPCODE_SET_BLOCK_SIZE, 0, opts.blockSize);
    pins.clear();
    // A module that answers for every index would otherwise never stop.
    for (int32_t i = 0; i < kMaxDeclaredPins; ++i) {
        PinProperties props;
        // Fields the module does not fill in then read as null or 0 rather than as leftovers.
        std::memset(&props, 0, sizeof props);
        if (dispatch(ZELK_OPCODE_GET_PIN_PROPERTIES, i, 0, &props) == 0) break;
        PinDeclaration d;
        d.variableAddress = props.variableAddress;
        d.direction = props.direction;
        d.datatype = props.datatype;
        d.name = text(props.name);
        d.defaultText = text(props.defaultText);
        d.datatypeExtra = text(props.datatypeExtra);
        d.flags = props.flags;
        pins.push_back(d);
    }
    storage.assign(pins.size(), {});
    announced.assign(pins.size(), -1);
    blockOwner.resize(pins.size());
    // Each pin starts out as the owner of its own block; shareBlock() changes this later. It must
    // be in place before writeDefault(), which finds the block through it.
    for (size_t i = 0; i < pins.size(); ++i) blockOwner[i] = static_cast<int32_t>(i);
    const size_t guard = static_cast<size_t>(std::max(opts.guardSamples, 0));
    const size_t length = static_cast<size_t>(std::max(opts.blockSize, 0));
    for (size_t i = 0; i < pins.size(); ++i) {
        if (pins[i].datatype == ZELK_PIN_DATATYPE_AUDIO) {
            // With 8 guard samples and a block of 64 this makes 80 samples, and the module's field
            // points at sample 8. The module keeps that raw pointer, so the vector must not be
            // resized while the module may still use it.
            storage[i].assign(length + 2 * guard, opts.guardValue);
            if (pins[i].variableAddress) *static_cast<float**>(pins[i].variableAddress) = storage[i].data() + guard;
        }
        writeDefault(static_cast<int32_t>(i));
    }
}

void HostedInstance::open() { dispatch(ZELK_OPCODE_OPEN); }

void HostedInstance::close() {
    if (!record) return;
    // This comes before record is cleared, because dispatch() ignores calls without a record.
    dispatch(ZELK_OPCODE_CLOSE);
    record = nullptr;
}

int32_t HostedInstance::findPin(const std::string& name) const {
    for (size_t i = 0; i < pins.size(); ++i)
        if (pins[i].name == name) return static_cast<int32_t>(i);
    return -1;
}

float* HostedInstance::audioStorage(int32_t pinIndex) const {
    if (pinIndex < 0 || pinIndex >= declaredPins()) return nullptr;
    // The lookup goes through the owner, so a sharing pin gets the owner's samples and guards. It
    // is a single step: if pin 1 shares with 0 and pin 2 with 1, pin 2 gets the storage of pin 1,
    // not that of pin 0.
    const std::vector<float>& samples = storage[static_cast<size_t>(blockOwner[static_cast<size_t>(pinIndex)])];
    return samples.empty() ? nullptr : const_cast<float*>(samples.data());
}

void HostedInstance::shareBlock(int32_t pinIndex, int32_t owner) {
    if (pinIndex < 0 || pinIndex >= declaredPins() || owner < 0 || owner >= declaredPins()) return;
    // Only Audio pins have storage, so passing this test also means that the field written below
    // is a float pointer.
    if (storage[static_cast<size_t>(pinIndex)].empty() || storage[static_cast<size_t>(owner)].empty()) return;
    blockOwner[static_cast<size_t>(pinIndex)] = owner;
    if (void* field = pins[static_cast<size_t>(pinIndex)].variableAddress) *static_cast<float**>(field) = block(pinIndex);
}

int32_t HostedInstance::outputStatus(int32_t pinIndex) const {
    return pinIndex >= 0 && pinIndex < static_cast<int32_t>(announced.size()) ? announced[static_cast<size_t>(pinIndex)] : -1;
}

float* HostedInstance::block(int32_t pinIndex) {
    float* all = audioStorage(pinIndex);
    return all ? all + std::max(opts.guardSamples, 0) : nullptr;
}

const float* HostedInstance::guardBefore(int32_t pinIndex) const { return audioStorage(pinIndex); }

const float* HostedInstance::guardAfter(int32_t pinIndex) const {
    const float* all = audioStorage(pinIndex);
    // With 8 guard samples and a block of 64, the rear guard starts at sample 72.
    return all ? all + std::max(opts.guardSamples, 0) + std::max(opts.blockSize, 0) : nullptr;
}

void HostedInstance::fillBlock(int32_t pinIndex, float value) {
    if (float* b = block(pinIndex)) std::fill(b, b + std::max(opts.blockSize, 0), value);
}

void HostedInstance::setEnum(int32_t pinIndex, int16_t value) {
    if (pinIndex < 0 || pinIndex >= declaredPins() || !pins[pinIndex].variableAddress) return;
    // The datatype is not checked: the caller must pick a pin whose field is an int16_t, as
    // writeDefault() does by its switch.
    std::memcpy(pins[pinIndex].variableAddress, &value, sizeof value);
}

void HostedInstance::setFloat(int32_t pinIndex, float value) {
    if (pinIndex < 0 || pinIndex >= declaredPins() || !pins[pinIndex].variableAddress) return;
    std::memcpy(pins[pinIndex].variableAddress, &value, sizeof value);
}

// strtod reads the leading number and yields 0 for text without one. The index is not checked
// here, so it must be a declared pin. Values are clamped before each cast because converting a
// double beyond the target's range is undefined.
void HostedInstance::writeDefault(int32_t pinIndex) {
    const PinDeclaration& d = pins[pinIndex];
    const double value = d.defaultText.empty() ? 0.0 : std::strtod(d.defaultText.c_str(), nullptr);
    switch (d.datatype) {
        // A default of 5 fills an input block with 0.5. Output blocks are left as they are, which
        // after setUp() means full of guardValue.
        case ZELK_PIN_DATATYPE_AUDIO:
            if (d.direction == ZELK_PIN_DIRECTION_IN)
                fillBlock(pinIndex, static_cast<float>(std::isfinite(value) ? std::clamp(value / 10.0, -3.4e38, 3.4e38) : value));
            break;
        // The cast cuts off fractions, so 2.9 stores 2; 40000 stores 32767, and infinity or NaN
        // stores 0.
        case ZELK_PIN_DATATYPE_ENUM:
            setEnum(pinIndex, static_cast<int16_t>(std::isfinite(value) ? std::clamp(value, -32768.0, 32767.0) : 0.0));
            break;
        case ZELK_PIN_DATATYPE_FLOAT:
            setFloat(pinIndex, static_cast<float>(std::isfinite(value) ? std::clamp(value, -3.4e38, 3.4e38) : value));
            break;
        default:
            break;
    }
}

void HostedInstance::sendPinState(int32_t pinIndex, int32_t state) {
    ModuleEvent event = {static_cast<int32_t>(clock), ZELK_EVENT_PIN_STATE, state, 0, pinIndex, 0};
    sendEvent(event);
}

void HostedInstance::sendEvent(const ModuleEvent& event) {
    if (!record) return;
    // A state change wakes a suspended module.
    if (event.eventType == ZELK_EVENT_PIN_STATE) sleeping = false;
    // The handler takes a pointer it could write through, so it gets a copy and the caller's event
    // stays unchanged.
    ModuleEvent copy = event;
    record->eventHandler(record->object, &copy);
}

void HostedInstance::schedule(const ModuleEvent& event) {
    // When the queue is full the new event is lost and the ones already waiting stay.
    if (scheduledCount == kMaxScheduledEvents) {
        ++dropped;
        return;
    }
    scheduled[static_cast<size_t>(scheduledCount++)] = event;
}

// In the order scheduled. At most one queue's worth per gap, so that a module
// that schedules again for now from every event still lets the clock move on.
void HostedInstance::deliverDueEvents() {
    for (int32_t delivered = 0; delivered < kMaxScheduledEvents; ++delivered) {
        // The queue is not sorted by time: at clock 100, stamps 150, 90, 80 deliver 90 first, then
        // 80, and keep 150.
        int32_t due = 0;
        while (due < scheduledCount && scheduled[static_cast<size_t>(due)].timeStamp > clock) ++due;
        if (due == scheduledCount) return;
        // The event is copied out and its slot closed before sending, since the handler may
        // schedule again and so change the queue.
        const ModuleEvent event = scheduled[static_cast<size_t>(due)];
        std::copy(scheduled.begin() + due + 1, scheduled.begin() + scheduledCount, scheduled.begin() + due);
        --scheduledCount;
        sendEvent(event);
    }
}

void HostedInstance::process(int32_t startOffset, int32_t count) {
    if (!record) return;
    // The clock at sample 0 of the block: at clock 1000 with startOffset 64 it is 936.
    blockStartClock = clock - startOffset;
    // An empty call still delivers due events and reaches an awake module once, but the clock
    // stands still.
    if (count <= 0) {
        deliverDueEvents();
        if (!sleeping) callModule(startOffset, count);
        return;
    }
    while (count > 0) {
        deliverDueEvents();
        int64_t run = count;
        for (int32_t e = 0; e < scheduledCount; ++e)
            run = std::min<int64_t>(run, scheduled[static_cast<size_t>(e)].timeStamp - clock);
        // At clock 1000 with count 64 and an event stamped 1010, the runs are 10 and 54 samples,
        // the event arriving between them. Events still due after a full round of deliveries would
        // give 0 or less; the minimum of 1 keeps the loop moving.
        const int32_t n = static_cast<int32_t>(std::max<int64_t>(run, 1));
        // Tested anew for each run, because an event can wake the module and the module can ask
        // for suspension in the middle of a block.
        if (sleeping) {
            for (int32_t p = 0; p < declaredPins(); ++p)
                if (pins[static_cast<size_t>(p)].direction == ZELK_PIN_DIRECTION_OUT)
                    if (float* b = block(p)) std::fill(b + startOffset, b + startOffset + n, 0.0f);
        } else {
            callModule(startOffset, n);
        }
        // Moved on only after the call, so a module asking for the clock while it processes gets
        // the time of the run's first sample.
        clock += n;
        startOffset += n;
        count -= n;
    }
}

void HostedInstance::callModule(int32_t startOffset, int32_t count) {
    if (watcher) watcher->onProcessCall(true);
    record->processFunction(record->object, startOffset, count);
    if (watcher) watcher->onProcessCall(false);
}

intptr_t ZELK_CALL HostedInstance::callback(AudioModuleRecord* record, int32_t opcode, int32_t index, int32_t value,
                                            void* pointer, float) {
    auto* host = static_cast<HostedInstance*>(record->hostHandle);
    return host->answer(opcode, index, value, pointer);
}

intptr_t HostedInstance::answer(int32_t opcode, int32_t index, int32_t value, void* pointer) {
    // The observer hears of a request before it takes effect, unknown opcodes included.
    if (watcher) watcher->onRequest({opcode, index, value, reinterpret_cast<intptr_t>(pointer)});
    switch (opcode) {
        case ZELK_HOST_SET_OUTPUT_STATUS:
            if (index >= 0 && index < static_cast<int32_t>(announced.size())) announced[static_cast<size_t>(index)] = value;
            return 0;
        case ZELK_HOST_IS_PIN_CONNECTED:
            return index >= 0 && index < declaredPins() ? 1 : 0;
        case ZELK_HOST_GET_SAMPLE_CLOCK:
            return static_cast<intptr_t>(clock);
        case ZELK_HOST_GET_PIN_BLOCK:
            return reinterpret_cast<intptr_t>(block(index));
        case ZELK_HOST_GET_BLOCK_START_CLOCK:
            return static_cast<int32_t>(blockStartClock);
        case ZELK_HOST_REQUEST_SUSPEND:
            // With honourSuspend off this stores false, so the module goes on being called.
            sleeping = opts.honourSuspend;
            return 0;
        case ZELK_HOST_GET_PIN_COUNT:
            return opts.pinCountAnswer >= 0 ? opts.pinCountAnswer : declaredPins();
        case ZELK_HOST_SCHEDULE_EVENT:
            // schedule() stores a copy, so the module's event need only last for this call.
            if (pointer) schedule(*static_cast<const ModuleEvent*>(pointer));
            return 0;
        case ZELK_HOST_PROCESS_FUNCTION_CHANGED:
            ++routineChanges;
            return 0;
        default:
            return 0;
    }
}

}  // namespace zelk::hostlib
