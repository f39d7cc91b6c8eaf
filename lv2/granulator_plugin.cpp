// The granulator engine behind LV2 ports: control values become the engine's
// constant signal blocks, the audio runs through it in chunks of any length,
// and a Max Buffer change is allocated by the host's worker thread.
#include <lv2/core/lv2.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/fp_control.h"
#include "engine/granulator_engine.h"
#include "engine/scheduling_loop.h"
#include "lv2/adapter.h"
#include "lv2/caller_fp.h"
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
    PortBuffers<kPorts> ports;
    // Constant signal blocks, one per Signal port, and the latency block.
    float blocks[kPortCount][kChunk] = {};
    float latencyBlock[kChunk] = {};
    // The setting captured at activate, every exception masked: run's own
    // work and the engine's blocks use it, whatever other instances capture.
    FpControl own{};
    // The engine's latency value as last reported, and the port's value for it.
    float latencyTaken = 0.0f;
    float latencyReported = 0.0f;

    const LV2_Worker_Schedule* schedule = nullptr;
    bool resizeCheck = true;     // the next run looks at Max Buffer and the worker's traffic
    bool resizePending = false;  // an Allocate is out, its answer not yet in
    float pendingMs = 0.0f;
    float* retired = nullptr;    // an old buffer waiting to go to the worker
    float refusedMs = 0.0f;      // a value whose allocation failed: not asked again
    bool refused = false;
    // Answers the worker could not deliver (its host's respond failed),
    // written on the worker thread.
    std::atomic<uint32_t> lostAnswers{0};
    uint32_t lostSeen = 0;

    Plugin() noexcept {
        GranulatorInputs& e = inputs;
        for (int32_t p = 0; p < kPortCount; ++p)
            if (float** field = signalField(e, p)) *field = blocks[p];
        e.input = latencyBlock;  // replaced by the host's In in every chunk
        e.latencyOut = latencyBlock;
        e.output = latencyBlock;  // replaced by the host's Out in every chunk
    }

    // Takes in one control input's value.
    void takeControl(int32_t p, float value) noexcept {
        if (float** field = signalField(inputs, p)) {
            // Volts (or ms) to the module's signal scale, 1.0 = 10 V.
            std::fill_n(*field, kChunk, static_cast<float>(static_cast<double>(value) / 10.0));
        } else if (int16_t* choice = choiceField(inputs, p)) {
            *choice = choiceValue(value, kPorts[p]);
        } else if (kPorts[p].kind == PortKind::Toggle) {
            enabled = value > 0.0f ? 1 : 0;
        } else if (kPorts[p].kind == PortKind::BufferMs) {
            resizeCheck = true;
        }
    }

    // Brings the engine's inputs up to the control ports' values; the
    // conversions of changed ones happen in `scope`.
    void readControls(OwnSetting& scope) noexcept {
        ports.takeChanged(scope, own, [this](int32_t p, float value) { takeControl(p, value); });
    }

    // Asks the worker for a buffer when Max Buffer differs from the one in
    // use, and hands it a replaced buffer to free. Audio thread; state is
    // set before each schedule_work, since a host may run the work and
    // deliver its answer inside that call.
    void requestResize() noexcept {
        resizeCheck = false;
        if (!schedule) return;
        if (retired) {
            float* old = retired;
            retired = nullptr;
            const WorkMessage free{WorkMessage::Free, 0.0f, old, 0};
            if (schedule->schedule_work(schedule->handle, sizeof free, &free) != LV2_WORKER_SUCCESS) {
                retired = old;  // the queue is full: again next run
                resizeCheck = true;
                return;
            }
        }
        if (resizePending) {
            const uint32_t lost = lostAnswers.load(std::memory_order_acquire);
            if (lost == lostSeen) {
                resizeCheck = true;  // still out: look again next run
                return;
            }
            // Its answer was lost: this value is not asked again until activate.
            lostSeen = lost;
            resizePending = false;
            refused = true;
            refusedMs = pendingMs;
        }
        const float ms = ports.control(PinMaxBuffer);
        if (sameBits(ms, inputs.maxBufferMs) || (refused && sameBits(ms, refusedMs))) return;
        resizePending = true;
        pendingMs = ms;
        const WorkMessage allocate{WorkMessage::Allocate, ms, nullptr, 0};
        if (schedule->schedule_work(schedule->handle, sizeof allocate, &allocate) != LV2_WORKER_SUCCESS) {
            resizePending = false;  // refused by the host: again next run
            resizeCheck = true;
        }
    }

    void run(uint32_t count) noexcept {
        const float* in = ports.audio(PinInput);
        float* out = ports.audio(PinOutput);
        if (!in || !out) return;
        // Every value is formed under the instance's own setting, whatever
        // the host's thread uses: the engine's blocks switch to their loop
        // setting and back by themselves, and the adapter's own arithmetic
        // (a changed control, a new latency) enters the setting only when
        // there is some.
        OwnSetting scope;
        readControls(scope);
        if (resizeCheck) requestResize();
        const GrainRoutineUnder process = grainRoutineUnderFor(inputs.grainPitchMode);
        for (uint32_t done = 0; done < count;) {
            const uint32_t n = std::min(kChunk, count - done);
            // The engine reads each input sample before it writes that
            // sample's output, so Out may be In.
            inputs.input = const_cast<float*>(in + done);
            inputs.output = out + done;
            if (enabled != 0)
                process(engine, inputs, 0, static_cast<int32_t>(n), own);
            else
                std::fill_n(inputs.output, n, 0.0f);
            done += n;
        }
        if (!sameBits(engine.latencyValue, latencyTaken)) {
            latencyTaken = engine.latencyValue;
            scope.enter(own);
            latencyReported = afterSwitch(engine.latencyValue) * 10.0f;
        }
        ports.control(PinLatency) = latencyReported;
    }

    // Starts afresh: a cleared buffer at the current Max Buffer, the grain
    // clock at its start, and the calling thread's setting captured as the
    // instance's own.
    void activate() noexcept {
        const CallerFp caller = readCallerFp();
        own = exceptionsMasked(readFpControl());
        applyFpControl(own);
        inputs.maxBufferMs = ports.control(PinMaxBuffer);
        engine.prepare(sampleRate, inputs.maxBufferMs);
        ports.retake();
        resizeCheck = true;
        refused = false;
        latencyTaken = engine.latencyValue;
        latencyReported = engine.latencyValue * 10.0f;
        restoreCallerFp(caller);
    }

    // Worker thread.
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
            lostAnswers.fetch_add(1, std::memory_order_release);
            return LV2_WORKER_ERR_NO_SPACE;
        }
        return LV2_WORKER_SUCCESS;
    }

    // Audio thread, between runs or inside schedule_work.
    LV2_Worker_Status workResponse(const WorkMessage& message) noexcept {
        if (message.kind != WorkMessage::Allocated) return LV2_WORKER_ERR_UNKNOWN;
        resizePending = false;
        resizeCheck = true;
        if (!message.array) {
            // Out of memory: keep the buffer in use and do not ask for this value again.
            refused = true;
            refusedMs = message.maxBufferMs;
            return LV2_WORKER_SUCCESS;
        }
        refused = false;
        inputs.maxBufferMs = message.maxBufferMs;
        retired = engine.adoptRecordBuffer(message.array, message.size);
        return LV2_WORKER_SUCCESS;
    }

    ~Plugin() { delete[] retired; }

    static Plugin* create(double rate, const LV2_Feature* const* features) noexcept;
    void connect(uint32_t port, void* data) noexcept { ports.connect(port, data); }
    static const void* extension(const char* uri) noexcept;
};

// Makes and prepares an instance; null for a sample rate outside 1 kHz to
// 1.536 MHz or when memory runs out. A schedule feature without its data
// leaves the plug-in without a worker.
Plugin* Plugin::create(double rate, const LV2_Feature* const* features) noexcept {
    if (!(rate >= kLowestRate && rate <= kHighestRate)) return nullptr;
    Plugin* plugin = new (std::nothrow) Plugin();
    if (!plugin) return nullptr;
    plugin->sampleRate = static_cast<float>(rate);
    const auto* schedule = static_cast<const LV2_Worker_Schedule*>(featureData(features, LV2_WORKER__schedule));
    plugin->schedule = schedule && schedule->schedule_work ? schedule : nullptr;
    plugin->activate();
    if (!plugin->engine.playableAs(GeneratorPolicy::PerThread)) {
        delete plugin;
        return nullptr;
    }
    return plugin;
}

Plugin* self(LV2_Handle handle) noexcept { return static_cast<Plugin*>(handle); }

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

const void* Plugin::extension(const char* uri) noexcept {
    return std::strcmp(uri, LV2_WORKER__interface) == 0 ? &kWorker : nullptr;
}

constexpr LV2_Descriptor kDescriptor = Entries<Plugin>::descriptor(kPluginUri);

}  // namespace
}  // namespace zelk::lv2

// The bundle's one export: descriptor 0 is the granulator.
extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &zelk::lv2::kDescriptor : nullptr;
}
