/*
 * Carries sound through groups of module instances, one block at a time. renderThroughModule
 * matches the channels to the pins, opens the voices on the calling thread, then runs processAll
 * on one processing thread and joins it before closing them. For each block the input and pin
 * files are read into shared buffers, the voices are processed and summed per group, the gain is
 * applied and the sink is called. Voices keep raw pointers into those input and pin-file buffers,
 * so the buffers must be sized before a voice is opened and must not move until the render ends.
 * Failures come back as false with the reason in error.
 */
#include "tools/render/renderer.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>
#include <thread>

#include "hostlib/hosted_instance.h"
#include "tools/render/module_description.h"

namespace zelk::render {

namespace {

using hostlib::HostedInstance;


// What drives one Audio input pin: a constant, or a signal's current block.
struct Source {
    // Null selects the constant. Otherwise a borrowed pointer to a buffer that is refilled in
    // place for each block, so it stays valid without being set again.
    const float* samples = nullptr;
    float constant = 0.0f;
    float offset = 0.0f;  // added to every sample (the voices' phase spread)
    // Decides the pin state announced to the module; fill() does not look at it.
    bool changing = false;

    // Block samples [from, to) of the current host block.
    void fill(float* block, int32_t from, int32_t to) const {
        for (int32_t i = from; i < to; ++i) block[i] = (samples ? samples[i] : constant) + offset;
    }
};

struct Voice {
    std::unique_ptr<HostedInstance> instance;
    std::vector<Source> sources;  // per table option (Audio pins)
    std::vector<Source> inputs;   // per signal input: its INPUT channel
    size_t group = 0;
    bool first = false;  // the group's first voice: its latency is kept
};

Source sourceFor(const PinValue& value, RenderSettings& settings) {
    Source s;
    if (value.fromFile) {
        // The file must already be in pinFiles, as at() throws for an unknown name. A file whose
        // samples never change is used like a constant as far as the pin state goes.
        PinFile& file = settings.pinFiles.at(value.file);
        s.samples = file.block.data();
        s.changing = file.scan.changing[0];
    } else {
        s.constant = value.signal;
    }
    return s;
}

// Writes a pin's value as the host does: into its block or its field.
void writeValue(Voice& v, size_t option, const PinValue& value, RenderSettings& settings, int32_t from, int32_t to) {
    const PinOption& pin = settings.table->options[option];
    const int32_t index = pin.pinIndex;
    switch (pin.kind) {
        case PinKind::AudioVolts: {
            // sourceFor returns a source with offset 0, so the voice's own offset is carried over.
            // Without this, automating Phase Shift would bring all voices of a group to the same
            // phase.
            const float offset = v.sources[option].offset;
            v.sources[option] = sourceFor(value, settings);
            v.sources[option].offset = offset;
            v.sources[option].fill(v.instance->block(index), from, to);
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

int32_t stateOf(const Voice& v, const PinTable& table, size_t option) {
    // Enum and Float pins have no sample stream, so they count as idle here.
    const bool changing = table.options[option].kind == PinKind::AudioVolts && v.sources[option].changing;
    return changing ? ZELK_PIN_STATE_STREAMING : ZELK_PIN_STATE_IDLE;
}

// Each instance declares the pins the table was read from.
bool checkPins(Voice& v, const PinTable& table, std::string& error) {
    HostedInstance& m = *v.instance;
    // A negative latencyPin means the module has none, which is accepted; any other listed Audio
    // pin must have a block, since later code uses the blocks without testing them.
    bool audio = table.latencyPin < 0 || m.block(table.latencyPin);
    for (const auto* pins : {&table.inputPins, &table.outputPins})
        for (const int32_t pin : *pins) audio = audio && m.block(pin);
    if (!audio) {
        error = "the module's instances declare different pins (Audio)";
        return false;
    }
    // The index is compared first so that pin() is not asked for a pin beyond the declared ones.
    for (const PinOption& o : table.options)
        if (o.pinIndex >= m.declaredPins() || m.pin(o.pinIndex).name != o.pinName) {
            error = "the module's instances declare different pins (" + o.pinName + ")";
            return false;
        }
    // writeValue and the phase offset index this vector, so checkPins has to run before either.
    v.sources.resize(table.options.size());
    return true;
}

// Voice k of a group, created, wired and opened on the calling thread.
bool openVoice(const hostlib::ModuleEntryPoints& module, double sampleRate, RenderSettings& settings,
               const std::vector<size_t>& feeds, const std::vector<std::vector<float>>& inputBlocks, int k, Voice& v,
               std::string& error) {
    v.first = k == 0;
    HostedInstance::Options o;
    o.sampleRate = static_cast<float>(sampleRate);
    o.blockSize = settings.blockSize;
    v.instance = std::make_unique<HostedInstance>(module, o);
    if (!usableInstance(*v.instance, error)) return false;
    v.instance->setUp();
    const PinTable& table = *settings.table;
    if (!checkPins(v, table, error)) return false;
    // Filled in the order of the group's feeds, which makes inputs[j] the source for
    // table.inputPins[j]. With a mono INPUT all of them point to channel 0's buffer.
    for (const size_t channel : feeds) {
        Source input;
        input.samples = inputBlocks[channel].data();
        input.changing = settings.inputChanging[channel];
        v.inputs.push_back(input);
    }
    // One grain period is 20 V of Phase Shift; the voices share it out.
    const PinOption* phase = table.find("phase-shift");
    // In samples 20 V is 2.0, so four voices get offsets 0, 0.5, 1.0 and 1.5, that is 0, 5, 10 and
    // 15 V. Set before the values are written below, because writeValue keeps the offset it finds.
    // The name is compared again so that a pin found under another option name gets no offset.
    if (phase && phase->option == "phase-shift" && phase->kind == PinKind::AudioVolts)
        v.sources[table.indexOf(*phase)].offset = 2.0f * static_cast<float>(k) / static_cast<float>(settings.voices);
    const auto& options = table.options;
    for (size_t p = 0; p < options.size(); ++p) writeValue(v, p, settings.pins[p], settings, 0, settings.blockSize);
    v.instance->open();
    // As at a host's start: every input and parameter announced.
    for (size_t j = 0; j < v.inputs.size(); ++j)
        v.instance->sendPinState(table.inputPins[j], v.inputs[j].changing ? ZELK_PIN_STATE_STREAMING : ZELK_PIN_STATE_IDLE);
    for (size_t p = 0; p < options.size(); ++p) v.instance->sendPinState(options[p].pinIndex, stateOf(v, table, p));
    return true;
}

// The render's state between blocks, owned by the processing thread.
struct Stream {
    SoundSource& input;
    RenderSettings& settings;
    const ChannelLayout& layout;
    std::vector<Voice>& voices;
    std::vector<float> interleaved;
    std::vector<std::vector<float>> inputBlocks, output, latency;
    // Index of the first automation event not yet reached. processAll moves it forward once per
    // block; the voices just read it, so each sees the same events.
    size_t nextEvent = 0;
};

// Reads the next block of the input (silence after its end) and of every
// pin file; false on a read error.
bool readBlock(Stream& s, int32_t n, std::string& error) {
    const size_t channels = s.inputBlocks.size();
    int64_t got = 0;
    // A read may return fewer frames than asked, so it is repeated until the block is full or 0
    // marks the end. During the tail the source is asked again for each block and must keep
    // answering 0.
    while (got < n) {
        const int64_t more = s.input.read(s.interleaved.data() + got * static_cast<int64_t>(channels), n - got);
        if (more < 0) {
            error = "INPUT: cannot read: a damaged or unreadable sound";
            return false;
        }
        if (more == 0) break;
        got += more;
    }
    // Clears to the end of the buffer. A stereo input of 1500 frames in blocks of 1024 gives 476
    // frames in the second block, so samples from index 952 on become silence.
    std::fill(s.interleaved.begin() + got * static_cast<int64_t>(channels), s.interleaved.end(), 0.0f);
    for (size_t c = 0; c < channels; ++c)
        for (int32_t i = 0; i < n; ++i) s.inputBlocks[c][static_cast<size_t>(i)] = s.interleaved[static_cast<size_t>(i) * channels + c];
    // Advanced here once per block, not per voice: the voices share each file's block, and a
    // second advance would skip part of the signal.
    for (auto& [name, file] : s.settings.pinFiles)
        if (!file.advance(n)) {
            error = name + ": cannot read: a damaged or unreadable sound";
            return false;
        }
    return true;
}

// One voice through one block, split at every automation time in it, as a
// host does when a knob moves inside a block.
void processVoice(Stream& s, Voice& v, int64_t frame, int32_t n, size_t firstEvent) {
    const PinTable& table = *s.settings.table;
    const auto& options = table.options;
    HostedInstance& m = *v.instance;
    for (size_t j = 0; j < v.inputs.size(); ++j) v.inputs[j].fill(m.block(table.inputPins[j]), 0, n);
    for (size_t p = 0; p < options.size(); ++p)
        if (options[p].kind == PinKind::AudioVolts) v.sources[p].fill(m.block(options[p].pinIndex), 0, n);
    int32_t done = 0;
    // For a block of 1024 at frame 1024, an event at frame 1324 gives at = 300: samples 0 to 299
    // are processed, the value is written from 300 on, and the remaining 724 follow after the
    // loop. Events on the same frame are all written before processing goes on. writeValue also
    // stores an Audio pin's new source, so later blocks keep it.
    for (size_t e = firstEvent; e < s.nextEvent; ++e) {
        const AutomationEvent& event = s.settings.automation[e];
        const int32_t at = static_cast<int32_t>(std::max<int64_t>(event.frame - frame, 0));
        if (at > done) m.process(done, at - done);
        done = std::max(done, at);
        const size_t p = table.indexOf(*event.pin);
        writeValue(v, p, event.value, s.settings, done, n);
        const bool streaming = stateOf(v, table, p) == ZELK_PIN_STATE_STREAMING;
        // A constant is announced as a single change, where openVoice announces it as idle; a
        // changing file is streaming in both.
        m.sendPinState(options[p].pinIndex, streaming ? ZELK_PIN_STATE_STREAMING : ZELK_PIN_STATE_ONE_SHOT);
    }
    if (n > done) m.process(done, n - done);
    for (size_t k = 0; k < table.outputPins.size(); ++k) {
        const float* out = m.block(table.outputPins[k]);
        std::vector<float>& sum = s.output[v.group * table.outputPins.size() + k];
        // The first voice is copied, not added to 0, so that a single voice's
        // output is the module's to the bit (-0.0 included).
        if (v.first)
            std::copy(out, out + n, sum.begin());
        else
            for (int32_t i = 0; i < n; ++i) sum[static_cast<size_t>(i)] += out[i];
    }
    const int32_t latency = table.latencyPin;
    // Without a latency pin the buffer keeps the zeros it was created with.
    if (v.first && latency >= 0) std::copy(m.block(latency), m.block(latency) + n, s.latency[v.group].begin());
}

bool processAll(Stream& s, const BlockSink& sink, std::string& error) {
    const int32_t blockSize = s.settings.blockSize;
    const int64_t total = s.settings.totalFrames;
    const auto& events = s.settings.automation;
    for (int64_t frame = 0; frame < total; frame += blockSize) {
        // The last block may be short: 2500 frames in blocks of 1024 give 1024, 1024 and 452.
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(blockSize, total - frame));
        if (!readBlock(s, n, error)) return false;
        // The events must be sorted by frame, as the scan stops at the first one beyond the block.
        // An event exactly at frame + n belongs to the next block.
        const size_t firstEvent = s.nextEvent;
        while (s.nextEvent < events.size() && events[s.nextEvent].frame < frame + n) ++s.nextEvent;
        for (auto& channel : s.output) std::fill(channel.begin(), channel.end(), 0.0f);
        // Voices are stored group by group with the first voice leading. That order matters: the
        // first voice overwrites the group's sum and the others add to it.
        for (Voice& v : s.voices) processVoice(s, v, frame, n, firstEvent);
        for (auto& channel : s.output)
            for (float& x : channel) x *= s.settings.gain;
        // The block holds references to buffers the next pass overwrites, so a sink that needs the
        // samples later must copy them.
        if (!sink(RenderBlock{frame, n, s.layout, s.inputBlocks, s.output, s.latency}, error)) return false;
    }
    return true;
}

}  // namespace

bool channelLayout(const PinTable& table, int inputChannels, ChannelLayout& layout, std::string& error) {
    const size_t inputs = table.inputPins.size(), outputs = table.outputPins.size();
    const auto given = static_cast<size_t>(std::max(inputChannels, 1));
    if (outputs == 0) {
        error = "the module declares no Audio output";
        return false;
    }
    layout = ChannelLayout{};
    layout.outputsPerGroup = outputs;
    // Each INPUT channel gets a group of its own: stereo gives groups = 2, feeds {{0}, {1}} and
    // two output channels.
    if (inputs == 1 && outputs == 1) {
        layout.groups = given;
        for (size_t c = 0; c < given; ++c) layout.feeds.push_back({c});
        return true;
    }
    // A module without signal inputs accepts any channel count, since nothing is fed from INPUT.
    if (given != 1 && given != inputs && inputs > 0) {
        error = "INPUT has " + std::to_string(given) + " channels; the module takes " +
                (inputs > 1 ? "1 or " + std::to_string(inputs) : std::string("1")) + " (its signal inputs)";
        return false;
    }
    layout.feeds.assign(1, {});
    // One group takes the whole INPUT: for two signal inputs, mono gives {0, 0} and stereo {0, 1}.
    for (size_t j = 0; j < inputs; ++j) layout.feeds[0].push_back(given == 1 ? 0 : j);
    return true;
}

bool PinFile::advance(int32_t frames) {
    // Voices hold pointers to this buffer. It was sized to a full block beforehand and frames
    // never exceeds that, so the resize does not move it. It has room for one sample per frame, so
    // the reader must be mono.
    block.resize(static_cast<size_t>(frames));
    int64_t got = 0;
    while (got < frames) {
        const int64_t more = reader->read(block.data() + got, frames - got);
        if (more < 0) return false;
        if (more == 0) break;
        got += more;
    }
    // With 300 frames left in a block of 1024, samples 300 to 1023 repeat the last value the scan
    // found; a scan without one gives 0.
    std::fill(block.begin() + got, block.end(), scan.last.empty() ? 0.0f : scan.last[0]);
    return true;
}

bool renderThroughModule(const hostlib::ModuleEntryPoints& module, SoundSource& input, RenderSettings& settings,
                         const BlockSink& sink, RenderResult& result, std::string& error) {
    ChannelLayout layout;
    if (!channelLayout(*settings.table, input.channels(), layout, error)) return false;
    const size_t channels = static_cast<size_t>(input.channels());
    const size_t blockSize = static_cast<size_t>(settings.blockSize);
    const auto blocks = [&](size_t n) { return std::vector<std::vector<float>>(n, std::vector<float>(blockSize)); };
    // Done before the voices are opened, because sourceFor takes the address of each block.
    for (auto& entry : settings.pinFiles) entry.second.block.assign(blockSize, 0.0f);
    const size_t perGroup = static_cast<size_t>(settings.voices);
    std::vector<Voice> voices(layout.groups * perGroup);
    Stream s{input, settings, layout, voices, std::vector<float>(blockSize * channels), blocks(channels),
             blocks(layout.outputChannels()), blocks(layout.groups), 0};
    // Instances that could not get their memory would render their silence
    // as if it were the sound.
    const auto memoryShort = [&] { return settings.allocationFailed && settings.allocationFailed(); };
    for (size_t g = 0; g < layout.groups; ++g)
        for (size_t k = 0; k < perGroup; ++k) {
            Voice& v = voices[g * perGroup + k];
            v.group = g;
            if (!openVoice(module, input.sampleRate(), settings, layout.feeds[g], s.inputBlocks, static_cast<int>(k), v, error)) {
                // A failed allocation may be the real cause of whatever openVoice reported, so it
                // replaces that message.
                if (memoryShort()) error = "out of memory";
                return false;
            }
        }

    if (memoryShort()) {
        error = "out of memory";
        return false;
    }
    bool ok = false;
    try {
        std::thread processing([&] {
            const auto start = std::chrono::steady_clock::now();
            // An exception that leaves a thread's function ends the program, so running out of
            // memory is caught inside the thread. The outer handler covers a thread that could not
            // be started.
            try {
                ok = processAll(s, sink, error);
            } catch (const std::bad_alloc&) {
                error = "out of memory";
            }
            result.processingSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        });
        processing.join();
    } catch (const std::system_error&) {
        error = "out of memory";  // no room for the thread's stack
    }
    // Reached after a failed render too. The suspended state is read before close().
    for (Voice& v : voices) {
        result.suspendedInstances += v.instance->suspended() ? 1 : 0;
        v.instance->close();
    }
    // By now the sink may have taken every block, so a caller must not keep the output on the
    // strength of that; this false is what tells it to drop the render.
    if (ok && memoryShort()) {
        error = "out of memory";
        ok = false;
    }
    return ok;
}

}  // namespace zelk::render
