// Turns input bytes into a script of host operations on the module, made
// through its two exports and its records as a host makes them.
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "host/entry_points.h"
#include "hostlib/hosted_instance.h"

namespace {

using zelk::fuzz::FuzzInput;
using zelk::hostlib::HostedInstance;

const zelk::hostlib::ModuleEntryPoints kModule = {&getModuleProperties, &makeModule};

void step(FuzzInput& in, std::vector<std::unique_ptr<HostedInstance>>& instances) {
    const uint8_t op = in.byte() % 10;
    HostedInstance* m = instances.empty() ? nullptr : instances[in.byte() % instances.size()].get();
    switch (op) {
        case 0: {  // create and set up
            if (instances.size() >= 4) return;
            HostedInstance::Options o;
            o.sampleRate = in.sampleRate();
            o.blockSize = 1 + in.u16() % 2048;
            o.withCallback = in.byte() % 8 != 0;
            o.pinCountAnswer = in.byte() % 4 == 0 ? static_cast<int32_t>(in.byte() % 20) : -1;
            o.honourSuspend = false;
            auto made = std::make_unique<HostedInstance>(kModule, o);
            if (!made->valid()) return;
            made->logRequests = false;
            made->setUp();
            instances.push_back(std::move(made));
            return;
        }
        case 1:
            if (m) m->dispatch(ZELK_OPCODE_SET_SAMPLE_RATE, 0, 0, nullptr, in.sampleRate());
            return;
        case 2:
            if (m) m->dispatch(ZELK_OPCODE_SET_BLOCK_SIZE, 0, in.i32());
            return;
        case 3:
            if (m) m->open();
            return;
        case 4: {  // a pin value: a whole block, one sample, or a field
            if (!m) return;
            const int32_t pin = in.byte() % 15;
            const uint8_t how = in.byte() % 3;
            if (float* block = m->block(pin)) {
                const int32_t n = m->options().blockSize;
                if (how == 0) m->fillBlock(pin, in.value());
                else block[in.u16() % n] = in.value();
            } else if (m->pin(pin).datatype == 6) {
                m->setFloat(pin, in.value());
            } else {
                m->setEnum(pin, static_cast<int16_t>(in.u16()));
            }
            return;
        }
        case 5: {  // an event of any type, naming anything
            if (!m) return;
            static const int32_t types[] = {ZELK_EVENT_PIN_STATE, ZELK_EVENT_PIN_STATE, ZELK_EVENT_PIN_STATE,
                                            ZELK_EVENT_TYPE_2,    ZELK_EVENT_DEFERRED_CALL, 1, -1};
            const uint8_t t = in.byte();
            ModuleEvent e = {in.i32(), t < 200 ? types[t % 7] : in.i32(), static_cast<int32_t>(in.byte() % 4),
                             in.i32(), in.byte() % 2 ? static_cast<intptr_t>(in.byte() % 17) - 1 : static_cast<intptr_t>(in.i32()), 0};
            m->sendEvent(e);
            return;
        }
        case 6: {  // a block call inside the block
            if (!m) return;
            const int32_t n = m->options().blockSize;
            const int32_t start = static_cast<int32_t>(in.u16() % static_cast<uint32_t>(n + 1));
            const int32_t count = static_cast<int32_t>(in.u16() % static_cast<uint32_t>(n - start + 1));
            m->process(start, count);
            return;
        }
        case 7:  // close
            if (m) {
                for (auto it = instances.begin(); it != instances.end(); ++it)
                    if (it->get() == m) {
                        instances.erase(it);
                        return;
                    }
            }
            return;
        case 8: {  // any other opcode
            if (!m) return;
            static const int32_t opcodes[] = {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, -1, 99};
            PinProperties props;
            std::memset(&props, 0, sizeof props);
            m->dispatch(opcodes[in.byte() % 13], in.i32(), in.i32(), &props, in.value());
            return;
        }
        case 9: {  // the companion and the descriptor
            ModuleProperties props;
            std::memset(&props, 0, sizeof props);
            getModuleProperties(in.i32() % 3, &props);
            auto* companion =
                static_cast<GuiCompanionRecord*>(makeModule(0, ZELK_MODULE_TYPE_GUI_COMPANION, nullptr, nullptr));
            if (!companion) return;
            char scratch[64] = {};
            for (int k = in.byte() % 4; k > 0; --k) {
                int32_t opcode = in.byte() % 14;
                if (opcode == ZELK_GUI_OPCODE_CLOSE) opcode = 0;
                companion->dispatcher(companion, opcode, in.i32(), in.i32(), scratch, in.value());
            }
            companion->dispatcher(companion, ZELK_GUI_OPCODE_CLOSE, 0, 0, nullptr, 0.0f);
            return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    std::vector<std::unique_ptr<HostedInstance>> instances;
    for (int steps = 0; !in.empty() && steps < 400; ++steps) step(in, instances);
    return 0;
}
