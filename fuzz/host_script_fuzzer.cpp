// Turns input bytes into a script of host operations on the module, made
// through its two exports and its records as a host makes them.
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "module/entry_points.h"
#include "hostlib/hosted_instance.h"

namespace {

using zelk::fuzz::FuzzInput;
using zelk::hostlib::HostedInstance;
using Instances = std::vector<std::unique_ptr<HostedInstance>>;

const zelk::hostlib::ModuleEntryPoints kModule = {&getModuleProperties, &makeModule};

// Up to four instances at any rate and block size, with or without a
// callback, told any pin count.
void create(FuzzInput& in, Instances& instances) {
    if (instances.size() >= 4) return;
    HostedInstance::Options o;
    o.sampleRate = in.sampleRate();
    o.blockSize = 1 + in.u16() % 2048;
    o.withCallback = in.byte() % 8 != 0;
    o.pinCountAnswer = in.byte() % 4 == 0 ? static_cast<int32_t>(in.byte() % 20) : -1;
    o.honourSuspend = false;
    auto made = std::make_unique<HostedInstance>(kModule, o);
    if (!made->valid()) return;
    made->setUp();
    instances.push_back(std::move(made));
}

// A pin value: a whole block, one sample, or a field.
void writePin(FuzzInput& in, HostedInstance& m) {
    if (m.declaredPins() <= 0) return;
    const int32_t pin = in.byte() % m.declaredPins();
    const uint8_t how = in.byte() % 3;
    if (float* block = m.block(pin)) {
        const int32_t n = m.options().blockSize;
        if (how == 0) m.fillBlock(pin, in.value());
        else block[in.u16() % n] = in.value();
    } else if (m.pin(pin).datatype == ZELK_PIN_DATATYPE_FLOAT) {
        m.setFloat(pin, in.value());
    } else {
        m.setEnum(pin, static_cast<int16_t>(in.u16()));
    }
}

// An event of any type, naming anything: mostly pin state changes.
void sendEvent(FuzzInput& in, HostedInstance& m) {
    static const int32_t types[] = {ZELK_EVENT_PIN_STATE, ZELK_EVENT_PIN_STATE, ZELK_EVENT_PIN_STATE,
                                    ZELK_EVENT_TYPE_2,    ZELK_EVENT_DEFERRED_CALL, 1, -1};
    const uint8_t t = in.byte();
    ModuleEvent e = {in.i32(), t < 200 ? types[t % std::size(types)] : in.i32(), static_cast<int32_t>(in.byte() % 4),
                     in.i32(), in.byte() % 2 ? static_cast<intptr_t>(in.byte() % 17) - 1 : static_cast<intptr_t>(in.i32()), 0};
    m.sendEvent(e);
}

// A block call of any range inside the block.
void callBlock(FuzzInput& in, HostedInstance& m) {
    const int32_t n = m.options().blockSize;
    const int32_t start = static_cast<int32_t>(in.u16() % static_cast<uint32_t>(n + 1));
    const int32_t count = static_cast<int32_t>(in.u16() % static_cast<uint32_t>(n - start + 1));
    m.process(start, count);
}

void closeInstance(Instances& instances, const HostedInstance* m) {
    for (auto it = instances.begin(); it != instances.end(); ++it)
        if (it->get() == m) {
            instances.erase(it);
            return;
        }
}

// Any opcode but the set-up and lifecycle ones, with a pin record to fill.
void otherOpcode(FuzzInput& in, HostedInstance& m) {
    static const int32_t opcodes[] = {4,  5,  ZELK_OPCODE_GET_PIN_PROPERTIES, 7, ZELK_OPCODE_HOST_8, 9, 10, 11,
                                      ZELK_OPCODE_HOST_12, ZELK_OPCODE_GET_PROCESS_SETTING_INFO, 14, -1, 99};
    PinProperties props;
    std::memset(&props, 0, sizeof props);
    m.dispatch(opcodes[in.byte() % std::size(opcodes)], in.i32(), in.i32(), &props, in.value());
}

// The descriptor at any index, and a companion sent a few opcodes before
// its close.
void companionAndDescriptor(FuzzInput& in) {
    constexpr int32_t kCompanionOpcodes = 14;  // its 0 to 10 and a few beyond
    ModuleProperties props;
    std::memset(&props, 0, sizeof props);
    getModuleProperties(in.i32() % 3, &props);
    auto* companion = static_cast<GuiCompanionRecord*>(makeModule(0, ZELK_MODULE_TYPE_GUI_COMPANION, nullptr, nullptr));
    if (!companion) return;
    char scratch[64] = {};
    for (int k = in.byte() % 4; k > 0; --k) {
        int32_t opcode = in.byte() % kCompanionOpcodes;
        if (opcode == ZELK_GUI_OPCODE_CLOSE) opcode = 0;
        companion->dispatcher(companion, opcode, in.i32(), in.i32(), scratch, in.value());
    }
    companion->dispatcher(companion, ZELK_GUI_OPCODE_CLOSE, 0, 0, nullptr, 0.0f);
}

enum Operation : uint8_t { Create, SetSampleRate, SetBlockSize, Open, WritePin, SendEvent, Process, Close, OtherOpcode,
                           Companion, kOperations };

// One operation, on one of the instances where it needs one.
void step(FuzzInput& in, Instances& instances) {
    const uint8_t op = in.byte() % kOperations;
    HostedInstance* m = instances.empty() ? nullptr : instances[in.byte() % instances.size()].get();
    if (!m && op != Create && op != Companion) return;
    switch (op) {
        case Create: return create(in, instances);
        case SetSampleRate: m->dispatch(ZELK_OPCODE_SET_SAMPLE_RATE, 0, 0, nullptr, in.sampleRate()); return;
        case SetBlockSize: m->dispatch(ZELK_OPCODE_SET_BLOCK_SIZE, 0, in.i32()); return;
        case Open: m->open(); return;
        case WritePin: return writePin(in, *m);
        case SendEvent: return sendEvent(in, *m);
        case Process: return callBlock(in, *m);
        case Close: return closeInstance(instances, m);
        case OtherOpcode: return otherOpcode(in, *m);
        case Companion: return companionAndDescriptor(in);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    Instances instances;
    for (int steps = 0; !in.empty() && steps < 400; ++steps) step(in, instances);
    return 0;
}
