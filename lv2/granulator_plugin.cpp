// The granulator engine behind LV2 ports: control values become the engine's
// constant signal blocks, the audio runs through it in chunks of any length,
// and a Max Buffer change is allocated by the host's worker thread.
#include <lv2/core/lv2.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/fp_control.h"
#include "engine/granulator_engine.h"
#include "engine/scheduling_loop.h"
#include "lv2/lv2_ports.h"

namespace zelk::lv2 {
namespace {

// Samples the engine processes per call; a run of any length is cut into these.
constexpr uint32_t kChunk = 512;

// Sample rates the plug-in instantiates at.
constexpr double kLowestRate = 1000.0;
constexpr double kHighestRate = 1536000.0;

// Messages between run and the worker, in both directions.
struct WorkMessage {
    enum Kind : uint32_t { Allocate, Allocated, Free } kind;
    float maxBufferMs;
    float* array;
    int32_t size;
};

bool sameBits(float a, float b) noexcept {
    uint32_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

// A choice port's value as the nearest stored value within the port's range;
// NaN takes the default.
int16_t choiceValue(float value, const PortInfo& port) noexcept {
    if (value != value) value = port.defaultValue;
    return static_cast<int16_t>(std::lround(std::clamp(value, port.minimum, port.maximum)));
}

// The engine block that a Signal port's value fills.
float** signalField(GranulatorInputs& in, int32_t port) noexcept {
    return kPorts[port].kind == PortKind::Signal ? &(in.*kGranulatorPins[port].field.block) : nullptr;
}

// The engine field that a Choice port's stored value goes into.
int16_t* choiceField(GranulatorInputs& in, int32_t port) noexcept {
    return kPorts[port].kind == PortKind::Choice ? &(in.*kGranulatorPins[port].field.choice) : nullptr;
}

// The ports that the plug-in reads or writes by role, and the engine fields behind them.
static_assert(kPorts[PinInput].kind == PortKind::AudioIn && kPorts[PinOutput].kind == PortKind::AudioOut &&
              kPorts[PinLatency].kind == PortKind::LatencyOut && kPorts[PinMaxBuffer].kind == PortKind::BufferMs);
static_assert(kGranulatorPins[PinInput].field.block == &GranulatorInputs::input &&
              kGranulatorPins[PinOutput].field.block == &GranulatorInputs::output &&
              kGranulatorPins[PinLatency].field.block == &GranulatorInputs::latencyOut &&
              kGranulatorPins[PinMaxBuffer].field.value == &GranulatorInputs::maxBufferMs);

struct Plugin {
    GranulatorEngine engine;
    GranulatorInputs inputs;  // maxBufferMs: the value the record buffer was made for
    int32_t enabled = 0;  // the Off/On port: off plays silence
    float sampleRate = 0.0f;
    float* ports[kPortCount] = {};
    // Constant signal blocks, one per Signal port, the value each holds, and
    // the chunk's copy of the input (so that Out may be In) and latency block.
    float blocks[kPortCount][kChunk] = {};
    float filled[kPortCount] = {};
    bool everFilled[kPortCount] = {};
    float inputCopy[kChunk] = {};
    float latencyBlock[kChunk] = {};

    const LV2_Worker_Schedule* schedule = nullptr;
    bool resizePending = false;  // an Allocate is out, its answer not yet in
    float* retired = nullptr;    // an old buffer waiting to go to the worker
    float refusedMs = 0.0f;      // a value whose allocation failed: not asked again
    bool refused = false;

    Plugin() noexcept {
        GranulatorInputs& in = inputs;
        for (int32_t p = 0; p < kPortCount; ++p)
            if (float** field = signalField(in, p)) *field = blocks[p];
        in.input = inputCopy;
        in.latencyOut = latencyBlock;
        in.output = latencyBlock;  // replaced by the host's Out in every chunk
    }

    // Brings the engine's pin fields up to the ports' values.
    void readControls() noexcept {
        for (int32_t p = 0; p < kPortCount; ++p) {
            const float* port = ports[p];
            if (!port) continue;
            const float value = *port;
            if (float** field = signalField(inputs, p)) {
                if (everFilled[p] && sameBits(filled[p], value)) continue;
                // Volts (or ms) to the module's signal scale, 1.0 = 10 V.
                std::fill_n(*field, kChunk, static_cast<float>(static_cast<double>(value) / 10.0));
                filled[p] = value;
                everFilled[p] = true;
            } else if (int16_t* choice = choiceField(inputs, p)) {
                *choice = choiceValue(value, kPorts[p]);
            } else if (kPorts[p].kind == PortKind::Toggle) {
                enabled = value > 0.0f ? 1 : 0;
            }
        }
    }

    // Asks the worker for a buffer when Max Buffer differs from the one in use,
    // and hands it a replaced buffer to free. Real-time safe.
    void requestResize() noexcept {
        if (!schedule) return;
        if (retired) {
            const WorkMessage free{WorkMessage::Free, 0.0f, retired, 0};
            if (schedule->schedule_work(schedule->handle, sizeof free, &free) == LV2_WORKER_SUCCESS)
                retired = nullptr;
        }
        // One resize at a time, and only once the last old buffer has gone.
        if (resizePending || retired || !ports[PinMaxBuffer]) return;
        const float ms = *ports[PinMaxBuffer];
        if (sameBits(ms, inputs.maxBufferMs) || (refused && sameBits(ms, refusedMs))) return;
        const WorkMessage allocate{WorkMessage::Allocate, ms, nullptr, 0};
        if (schedule->schedule_work(schedule->handle, sizeof allocate, &allocate) == LV2_WORKER_SUCCESS)
            resizePending = true;
    }

    void run(uint32_t count) noexcept {
        const float* in = ports[PinInput];
        float* out = ports[PinOutput];
        if (!in || !out) return;
        const FpControl caller = readFpControl();
        // Every value is formed under the setting the engine was prepared
        // with, whatever the host's thread uses.
        applyFpControl(savedFpControl());
        readControls();
        requestResize();
        const GrainRoutine process = grainRoutineFor(inputs.grainPitchMode);
        for (uint32_t done = 0; done < count;) {
            const uint32_t n = std::min(kChunk, count - done);
            std::copy_n(in + done, n, inputCopy);
            inputs.output = out + done;
            if (enabled != 0)
                process(engine, inputs, 0, static_cast<int32_t>(n));
            else
                std::fill_n(inputs.output, n, 0.0f);
            done += n;
        }
        if (ports[PinLatency]) *ports[PinLatency] = engine.latencyValue * 10.0f;
        applyFpControl(caller);
    }

    // Starts afresh: a cleared buffer at the current Max Buffer, the grain
    // clock at its start.
    void activate() noexcept {
        if (ports[PinMaxBuffer]) inputs.maxBufferMs = *ports[PinMaxBuffer];
        const FpControl caller = readFpControl();
        engine.prepare(sampleRate, inputs.maxBufferMs);
        applyFpControl(caller);
    }

    LV2_Worker_Status work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                           const WorkMessage& message) noexcept {
        if (message.kind == WorkMessage::Free) {
            delete[] message.array;
            return LV2_WORKER_SUCCESS;
        }
        if (message.kind != WorkMessage::Allocate) return LV2_WORKER_ERR_UNKNOWN;
        const int32_t size = recordBufferSize(sampleRate, message.maxBufferMs);
        float* array = new (std::nothrow) float[static_cast<size_t>(size)];
        if (array) std::fill_n(array, size, 0.0f);
        const WorkMessage answer{WorkMessage::Allocated, message.maxBufferMs, array, size};
        if (respond(handle, sizeof answer, &answer) != LV2_WORKER_SUCCESS) {
            delete[] array;
            return LV2_WORKER_ERR_NO_SPACE;
        }
        return LV2_WORKER_SUCCESS;
    }

    LV2_Worker_Status workResponse(const WorkMessage& message) noexcept {
        if (message.kind != WorkMessage::Allocated) return LV2_WORKER_ERR_UNKNOWN;
        resizePending = false;
        if (!message.array) {
            // Out of memory: keep the buffer in use and do not ask for this value again.
            refused = true;
            refusedMs = message.maxBufferMs;
            return LV2_WORKER_SUCCESS;
        }
        refused = false;
        inputs.maxBufferMs = message.maxBufferMs;
        retired = engine.adoptRecordBuffer(message.array, message.size);
        requestResize();
        return LV2_WORKER_SUCCESS;
    }

    ~Plugin() { delete[] retired; }
};

Plugin* self(LV2_Handle handle) noexcept { return static_cast<Plugin*>(handle); }

// Entry points. The host calls nothing else; none of them throws.

// Makes and prepares an instance; null for a sample rate outside 1 kHz to
// 1.536 MHz or when memory runs out.
LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*,
                       const LV2_Feature* const* features) noexcept {
    if (!(rate >= kLowestRate && rate <= kHighestRate)) return nullptr;
    Plugin* plugin = new (std::nothrow) Plugin();
    if (!plugin) return nullptr;
    plugin->sampleRate = static_cast<float>(rate);
    for (const LV2_Feature* const* f = features; f && *f; ++f)
        if (std::strcmp((*f)->URI, LV2_WORKER__schedule) == 0)
            plugin->schedule = static_cast<const LV2_Worker_Schedule*>((*f)->data);
    plugin->activate();
    if (!plugin->engine.playableAs(GeneratorPolicy::PerThread)) {
        delete plugin;
        return nullptr;
    }
    return plugin;
}

// Remembers the buffer of one port; any port, any time outside run.
void connectPort(LV2_Handle handle, uint32_t port, void* data) noexcept {
    if (port < static_cast<uint32_t>(kPortCount)) self(handle)->ports[port] = static_cast<float*>(data);
}

// Audio thread: real-time safe for any count, 0 included.
void run(LV2_Handle handle, uint32_t count) noexcept { self(handle)->run(count); }

// Instantiation thread: clears the buffer and restarts the grain clock.
void activate(LV2_Handle handle) noexcept { self(handle)->activate(); }

void deactivate(LV2_Handle) noexcept {}

void cleanup(LV2_Handle handle) noexcept { delete self(handle); }

// Worker thread: allocates a record buffer, or frees a replaced one.
LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle target,
                       uint32_t size, const void* data) noexcept {
    if (size != sizeof(WorkMessage) || !data) return LV2_WORKER_ERR_UNKNOWN;
    WorkMessage message;
    std::memcpy(&message, data, sizeof message);
    return self(handle)->work(respond, target, message);
}

// Audio thread: takes a newly allocated buffer into use.
LV2_Worker_Status workResponse(LV2_Handle handle, uint32_t size, const void* data) noexcept {
    if (size != sizeof(WorkMessage) || !data) return LV2_WORKER_ERR_UNKNOWN;
    WorkMessage message;
    std::memcpy(&message, data, sizeof message);
    return self(handle)->workResponse(message);
}

constexpr LV2_Worker_Interface kWorker = {work, workResponse, nullptr};

const void* extensionData(const char* uri) noexcept {
    if (uri && std::strcmp(uri, LV2_WORKER__interface) == 0) return &kWorker;
    return nullptr;
}

constexpr LV2_Descriptor kDescriptor = {
    kPluginUri, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData,
};

}  // namespace
}  // namespace zelk::lv2

// The bundle's one export: descriptor 0 is the granulator.
extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &zelk::lv2::kDescriptor : nullptr;
}
