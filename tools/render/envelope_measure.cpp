/*
 * Measures envelope shapes by playing a constant input through the module once for each Envelope
 * Type choice. measureEnvelopes prepares one set of settings, renders each choice with it, and
 * looks for a single grain across all the renders together. The same start and end then cut every
 * curve, so the curves line up sample by sample.
 */
#include "tools/render/envelope_measure.h"

#include <algorithm>
#include <cmath>

#include "tools/render/renderer.h"
#include "tools/render/signals.h"

namespace zelk::render {

namespace {

constexpr double kSampleRate = 44100.0;
constexpr int64_t kWarmUpFrames = 22050;  // half a second

// Name and kind must both match, so a pin of the right name but another kind counts as absent.
const PinOption* pinNamed(const PinTable& table, const std::string& name, PinKind kind) {
    for (const PinOption& o : table.options)
        if (o.pinName == name && o.kind == kind) return &o;
    return nullptr;
}

// The defaults, with a gap of one grain between grains when the module has
// the two grain pins.
RenderSettings measuringSettings(const PinTable& table, int64_t& frames) {
    RenderSettings s;
    s.table = &table;
    for (const PinOption& o : table.options) s.pins.push_back(o.defaultValue);
    s.inputChanging = {true};
    // Used when either grain pin is missing, as the length of a period is then unknown.
    double periodMs = 500.0;
    const PinOption* size = pinNamed(table, "Grain Size (ms)", PinKind::AudioVolts);
    const PinOption* rate = pinNamed(table, "Grain Rate (ms)", PinKind::AudioVolts);
    if (size && rate) {
        const float sizeSignal = s.pins[table.indexOf(*size)].signal;
        s.pins[table.indexOf(*rate)].signal = 2.0f * sizeSignal;
        // A signal of 1.0 is 10 ms, so a size signal of 2.0 is a 20 ms grain with a 40 ms period.
        // The clamp keeps the render's length within bounds whatever default the module declares.
        periodMs = std::clamp(20.0 * static_cast<double>(sizeSignal), 1.0, 5000.0);
    }
    // Three periods leave room to skip a grain already under way and still catch a whole one: for
    // 40 ms, 22050 + 5292 = 27342 frames.
    frames = kWarmUpFrames + static_cast<int64_t>(3.0 * periodMs * kSampleRate / 1000.0);
    s.totalFrames = frames;
    return s;
}

bool renderChoice(const hostlib::ModuleEntryPoints& module, RenderSettings& settings, size_t envelopeOption,
                  int16_t value, std::vector<float>& output, std::string& error) {
    // Only this value changes between renders, which keeps their grains at the same place.
    settings.pins[envelopeOption].enumValue = value;
    // A dc signal has no fades, so the output over a grain is the envelope's gain itself.
    auto input = makeSignal("dc:1", settings.totalFrames, kSampleRate, error);
    if (!input) return false;
    output.clear();
    RenderResult result;
    return renderThroughModule(module, *input, settings,
                               [&](const RenderBlock& b, std::string&) {
                                   output.insert(output.end(), b.output[0].begin(), b.output[0].begin() + b.frames);
                                   return true;
                               },
                               result, error);
}

// The first grain after the warm-up: from a rise out of silence in any of
// the renders to the silence after it.
bool findGrain(const std::vector<std::vector<float>>& renders, int64_t& start, int64_t& end) {
    // Asks all renders at once, because an envelope that begins or ends at zero gain would alone
    // give a shorter grain. Each render must be as long as the first.
    const auto sounding = [&](int64_t t) {
        for (const auto& r : renders)
            if (r[static_cast<size_t>(t)] != 0.0f) return true;
        return false;
    };
    const int64_t frames = static_cast<int64_t>(renders.front().size());
    // Starting at the warm-up's end keeps start - 1 a valid index, and a grain already sounding
    // there is passed over.
    for (start = kWarmUpFrames; start < frames && !(sounding(start) && !sounding(start - 1)); ++start) {
    }
    for (end = start; end < frames && sounding(end); ++end) {
    }
    // False when no rise was found or when the grain runs on to the end of the render.
    return start < frames && end < frames;
}

}  // namespace

bool measureEnvelopes(const hostlib::ModuleEntryPoints& module, const PinTable& table, MeasuredEnvelopes& measured,
                      std::string& error) {
    const PinOption* envelope = pinNamed(table, "Envelope Type", PinKind::Enum);
    if (!envelope || envelope->choices.empty()) {
        error = "--envelopes: the module has no Envelope Type pin with a choice list";
        return false;
    }
    int64_t frames = 0;
    RenderSettings settings = measuringSettings(table, frames);
    std::vector<std::vector<float>> renders(envelope->choices.size());
    for (size_t c = 0; c < renders.size(); ++c)
        if (!renderChoice(module, settings, table.indexOf(*envelope), envelope->choices[c].value, renders[c], error))
            return false;
    int64_t start = 0, end = 0;
    if (!findGrain(renders, start, end)) {
        error = "--envelopes: no whole grain in the module's output to measure";
        return false;
    }
    measured = MeasuredEnvelopes{{}, end - start, kSampleRate};
    for (size_t c = 0; c < renders.size(); ++c)
        measured.curves.push_back({envelope->choices[c].label,
                                   std::vector<float>(renders[c].begin() + start, renders[c].begin() + end)});
    return true;
}

}  // namespace zelk::render
