#include "tools/render/renderer.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "hostlib/hosted_instance.h"

namespace zelk::render {

namespace {

using hostlib::HostedInstance;

constexpr int32_t kPinIdle = 0;
constexpr int32_t kPinOneShot = 1;
constexpr int32_t kPinStreaming = 2;

// What drives one Audio input pin: a constant, or a signal by frame.
struct Source {
    const std::vector<float>* samples = nullptr;
    float constant = 0.0f;
    float offset = 0.0f;  // added to every sample (the voices' phase spread)

    float at(int64_t frame) const {
        if (!samples) return constant + offset;
        const float v = frame < static_cast<int64_t>(samples->size()) ? (*samples)[static_cast<size_t>(frame)] : 0.0f;
        return v + offset;
    }
    // Block samples [from, to) of the host block that starts at `frame`.
    void fill(float* block, int64_t frame, int32_t from, int32_t to) const {
        for (int32_t i = from; i < to; ++i) block[i] = at(frame + i);
    }
    bool changing() const {
        if (!samples || samples->empty()) return false;
        return std::any_of(samples->begin(), samples->end(), [&](float v) { return v != samples->front(); });
    }
};

struct Voice {
    std::unique_ptr<HostedInstance> instance;
    std::vector<int32_t> pinIndex;  // per pinOptions() entry
    std::vector<Source> sources;    // per pinOptions() entry (Audio pins)
    Source input;
    int32_t inputPin = -1, outputPin = -1, latencyPin = -1;
    size_t channel = 0;
    bool first = false;  // the channel's first voice: its latency is kept
};

Source sourceFor(const PinValue& value, const RenderSettings& settings) {
    Source s;
    if (value.fromFile) s.samples = &settings.pinFiles.at(value.file).channels[0];
    else s.constant = value.signal;
    return s;
}

// Writes a pin's value as the host does: into its block or its field.
void writeValue(Voice& v, size_t option, const PinValue& value, const RenderSettings& settings, int64_t frame,
                int32_t from, int32_t to) {
    const PinOption& pin = pinOptions()[option];
    const int32_t index = v.pinIndex[option];
    switch (pin.kind) {
        case PinKind::AudioVolts: {
            const float offset = v.sources[option].offset;
            v.sources[option] = sourceFor(value, settings);
            v.sources[option].offset = offset;
            v.sources[option].fill(v.instance->block(index), frame, from, to);
            break;
        }
        case PinKind::Enum:
            v.instance->setEnum(index, value.enumValue);
            break;
        case PinKind::Float:
            v.instance->setFloat(index, value.number);
            break;
    }
}

int32_t stateOf(const Voice& v, size_t option) {
    return pinOptions()[option].kind == PinKind::AudioVolts && v.sources[option].changing() ? kPinStreaming : kPinIdle;
}

}  // namespace

bool renderThroughModule(const hostlib::ModuleEntryPoints& module, const Audio& input,
                         const RenderSettings& settings, RenderResult& result, std::atomic<int64_t>& framesDone,
                         const std::function<void()>& whileProcessing, std::string& error) {
    const auto& options = pinOptions();
    const size_t channels = input.channels.size();
    const int64_t total = static_cast<int64_t>(input.frames()) + settings.tailFrames;
    const int32_t blockSize = settings.blockSize;
    const size_t phaseShift = static_cast<size_t>(
        std::find_if(options.begin(), options.end(), [](const PinOption& p) { return std::string(p.option) == "phase-shift"; }) -
        options.begin());

    // Instances are created, wired and opened here, on the calling thread.
    std::vector<Voice> voices;
    for (size_t c = 0; c < channels; ++c) {
        for (int k = 0; k < settings.voices; ++k) {
            Voice v;
            v.channel = c;
            v.first = k == 0;
            HostedInstance::Options o;
            o.sampleRate = static_cast<float>(input.sampleRate);
            o.blockSize = blockSize;
            v.instance = std::make_unique<HostedInstance>(module, o);
            if (!v.instance->valid()) {
                error = "the module made no instance";
                return false;
            }
            v.instance->logRequests = false;
            v.instance->setUp();
            v.inputPin = v.instance->findPin("Input");
            v.outputPin = v.instance->findPin("Output");
            v.latencyPin = v.instance->findPin("Latency (ms)");
            if (v.inputPin < 0 || v.outputPin < 0 || v.latencyPin < 0) {
                error = "the module does not declare Input, Output and Latency (ms) pins";
                return false;
            }
            v.input.samples = &input.channels[c];
            v.pinIndex.resize(options.size());
            v.sources.resize(options.size());
            for (size_t p = 0; p < options.size(); ++p) {
                v.pinIndex[p] = v.instance->findPin(options[p].pinName);
                if (v.pinIndex[p] < 0) {
                    error = std::string("the module does not declare the pin ") + options[p].pinName;
                    return false;
                }
            }
            // One grain period is 20 V of Phase Shift; the voices share it out.
            v.sources[phaseShift].offset = 2.0f * static_cast<float>(k) / static_cast<float>(settings.voices);
            for (size_t p = 0; p < options.size(); ++p) writeValue(v, p, settings.pins[p], settings, 0, 0, blockSize);
            v.instance->open();
            // As at a host's start: every input and parameter announced.
            v.instance->sendPinState(v.inputPin, v.input.changing() ? kPinStreaming : kPinIdle);
            for (size_t p = 0; p < options.size(); ++p) v.instance->sendPinState(v.pinIndex[p], stateOf(v, p));
            voices.push_back(std::move(v));
        }
    }

    result.output.sampleRate = result.latency.sampleRate = input.sampleRate;
    result.output.channels.assign(channels, std::vector<float>(static_cast<size_t>(total), 0.0f));
    result.latency.channels.assign(channels, std::vector<float>(static_cast<size_t>(total), 0.0f));

    std::atomic<bool> finished{false};
    std::thread processing([&] {
        size_t nextEvent = 0;
        for (int64_t frame = 0; frame < total; frame += blockSize) {
            const int32_t n = static_cast<int32_t>(std::min<int64_t>(blockSize, total - frame));
            const size_t firstEvent = nextEvent;
            while (nextEvent < settings.automation.size() && settings.automation[nextEvent].frame < frame + n) ++nextEvent;
            for (Voice& v : voices) {
                HostedInstance& m = *v.instance;
                v.input.fill(m.block(v.inputPin), frame, 0, n);
                for (size_t p = 0; p < options.size(); ++p)
                    if (options[p].kind == PinKind::AudioVolts) v.sources[p].fill(m.block(v.pinIndex[p]), frame, 0, n);
                // The block is split at every automation time, as a host
                // does when a knob moves inside a block.
                int32_t done = 0;
                for (size_t e = firstEvent; e < nextEvent; ++e) {
                    const AutomationEvent& event = settings.automation[e];
                    const int32_t at = static_cast<int32_t>(std::max<int64_t>(event.frame - frame, 0));
                    if (at > done) m.process(done, at - done);
                    done = std::max(done, at);
                    const size_t p = static_cast<size_t>(event.pin - options.data());
                    writeValue(v, p, event.value, settings, frame, done, n);
                    m.sendPinState(v.pinIndex[p], stateOf(v, p) == kPinStreaming ? kPinStreaming : kPinOneShot);
                }
                if (n > done) m.process(done, n - done);
                const float* out = m.block(v.outputPin);
                std::vector<float>& sum = result.output.channels[v.channel];
                // The first voice is copied, not added to 0, so that a single
                // voice's output is the module's to the bit (-0.0 included).
                if (v.first)
                    std::copy(out, out + n, sum.begin() + frame);
                else
                    for (int32_t i = 0; i < n; ++i) sum[static_cast<size_t>(frame + i)] += out[i];
                if (v.first) {
                    const float* latency = m.block(v.latencyPin);
                    std::copy(latency, latency + n, result.latency.channels[v.channel].begin() + frame);
                }
            }
            framesDone.store(frame + n, std::memory_order_relaxed);
        }
        finished.store(true);
    });
    while (!finished.load()) {
        if (whileProcessing) whileProcessing();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    processing.join();

    for (Voice& v : voices) {
        result.suspendedInstances += v.instance->suspended ? 1 : 0;
        v.instance->close();
    }
    return true;
}

}  // namespace zelk::render
