// The instrument engine behind the multigrain's LV2 ports: control values
// become the engine's constant signal blocks, the pins go into the engine's
// terms as the module hands them over, the host's transport becomes Sync
// triggers and a grain rate, and the audio runs in chunks of any length.
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <new>

#include "engine/instrument_engine.h"
#include "lv2/adapter.h"
#include "lv2/multigrain_ports.h"
#include "module/multigrain_terms.h"
#include "module/seed_state.h"

namespace zelk::lv2 {
namespace {

constexpr const PortInfo* kPorts = kMultigrainPorts.data();

// Samples the engine processes per call; a run of any length is cut into
// these, and at every transport event.
constexpr int32_t kChunk = 512;

// Sample rates the plug-in instantiates at: the module's own bounds.
constexpr double kLowestRate = 1000.0;
constexpr double kHighestRate = 1.0e6;

// The pin field that a Signal port's value fills, or a Choice port's stored
// value goes into.
float* MultigrainPins::* signalField(int32_t port) noexcept {
    return kPorts[port].kind == PortKind::Signal ? kMultigrainPins[port].field.block : nullptr;
}
int16_t MultigrainPins::* choiceField(int32_t port) noexcept {
    return kPorts[port].kind == PortKind::Choice ? kMultigrainPins[port].field.choice : nullptr;
}

// The ports the plug-in reads or writes by role.
static_assert(kMultigrainPorts[MgInputL].kind == PortKind::AudioIn && kMultigrainPorts[MgInputR].kind == PortKind::AudioIn &&
              kMultigrainPorts[MgOutputL].kind == PortKind::AudioOut &&
              kMultigrainPorts[MgOutputR].kind == PortKind::AudioOut &&
              kMultigrainPorts[MgLatency].kind == PortKind::LatencyOut &&
              kMultigrainPorts[MgMaxBuffer].kind == PortKind::BufferMs &&
              kMultigrainPorts[MgOffOn].kind == PortKind::Toggle && kMultigrainPorts[MgSeed].kind == PortKind::Value);

// A number from a time:Position property of any of the numeric atom types;
// NaN when absent or of another type.
double atomNumber(const LV2_Atom* atom, const LV2_URID* types) noexcept {
    if (!atom) return NAN;
    if (atom->type == types[0] && atom->size >= sizeof(float)) return reinterpret_cast<const LV2_Atom_Float*>(atom)->body;
    if (atom->type == types[1] && atom->size >= sizeof(double)) return reinterpret_cast<const LV2_Atom_Double*>(atom)->body;
    if (atom->type == types[2] && atom->size >= sizeof(int32_t)) return reinterpret_cast<const LV2_Atom_Int*>(atom)->body;
    if (atom->type == types[3] && atom->size >= sizeof(int64_t))
        return static_cast<double>(reinterpret_cast<const LV2_Atom_Long*>(atom)->body);
    return NAN;
}

// The URIDs the transport is read by; all 0 without the host's map.
struct Uris {
    LV2_URID sequence = 0, object = 0, blank = 0, position = 0;
    LV2_URID numbers[4] = {};  // Float, Double, Int, Long
    LV2_URID bpm = 0, speed = 0, barBeat = 0, beatsPerBar = 0, beatUnit = 0;

    // Instantiation thread: the host's map may allocate.
    static Uris mapped(const LV2_URID_Map& m) noexcept {
        const auto id = [&m](const char* uri) { return m.map(m.handle, uri); };
        Uris u;
        u.sequence = id(LV2_ATOM__Sequence);
        u.object = id(LV2_ATOM__Object);
        u.blank = id(LV2_ATOM__Blank);
        u.position = id(LV2_TIME__Position);
        const char* numbers[] = {LV2_ATOM__Float, LV2_ATOM__Double, LV2_ATOM__Int, LV2_ATOM__Long};
        for (int i = 0; i < 4; ++i) u.numbers[i] = id(numbers[i]);
        u.bpm = id(LV2_TIME__beatsPerMinute);
        u.speed = id(LV2_TIME__speed);
        u.barBeat = id(LV2_TIME__barBeat);
        u.beatsPerBar = id(LV2_TIME__beatsPerBar);
        u.beatUnit = id(LV2_TIME__beatUnit);
        return u;
    }
};

struct Plugin {
    MultigrainPins pins;
    InstrumentEngine engine;
    int32_t offOn = 1;
    float sampleRate = 0.0f;
    PortBuffers<kMultigrainPorts> ports;
    // Constant signal blocks, one per Signal port; the Sync triggers and the
    // synced grain rate; the chunk's copies of the inputs (so that an output
    // may be an input) and the latency block.
    float blocks[kMultigrainPortCount][kChunk] = {};
    float syncBlock[kChunk] = {};
    float syncedRate[kChunk] = {};
    float syncedRateValue = 0.0f;
    float inputCopy[2][kChunk] = {};
    float latencyBlock[kChunk] = {};
    // The setting captured at activate, every exception masked.
    FpControl own{};
    float latencyReported = 0.0f;

    uint32_t seededWith = 0;  // the state Seed last gave; 0: the clock's
    uint32_t clockSeed = 1;   // taken at activate, for a Seed of 0 chosen later

    TempoGrid grid;
    bool hasUris = false;
    Uris uris;
    int32_t lastChunk = 0;  // the length of the latency block's last chunk

    Plugin() noexcept {
        for (int32_t p = 0; p < kMultigrainPortCount; ++p)
            if (float* MultigrainPins::* field = signalField(p)) pins.*field = blocks[p];
        pins.inputL = inputCopy[0];
        pins.inputR = inputCopy[1];
        pins.sync = syncBlock;
        pins.latencyOut = latencyBlock;
        pins.outputL = pins.outputR = latencyBlock;  // replaced by the host's outputs in every chunk
    }

    static Plugin* create(double rate, const LV2_Feature* const* features) noexcept;
    void connect(uint32_t port, void* data) noexcept { ports.connect(port, data); }
    static const void* extension(const char*) noexcept { return nullptr; }

    void seedWith(uint32_t state) noexcept {
        seededWith = state;
        engine.seed(state != 0 ? state : clockSeed);
    }

    // Takes in one control input's value.
    void takeControl(int32_t p, float value) noexcept {
        if (float* MultigrainPins::* field = signalField(p)) {
            // Volts (or ms) to the module's signal scale, 1.0 = 10 V.
            std::fill_n(pins.*field, kChunk, static_cast<float>(static_cast<double>(value) / 10.0));
        } else if (int16_t MultigrainPins::* choice = choiceField(p)) {
            pins.*choice = choiceValue(value, kPorts[p]);
        } else if (p == MgOffOn) {
            offOn = value > 0.0f ? 1 : 0;
        } else if (p == MgSync) {
            grid.setDivision(choiceValue(value, kPorts[p]));
        } else if (p == MgSeed) {
            // Only a new value reseeds, as in the module.
            if (seedState(value) != seededWith) seedWith(seedState(value));
        }
    }

    // The transport events of the sequence at frames up to `frame`, from
    // `next` on; returns the first one after it.
    const LV2_Atom_Event* takeTransport(const LV2_Atom_Sequence* seq, const LV2_Atom_Event* next,
                                        int64_t frame) noexcept {
        for (; next && !lv2_atom_sequence_is_end(&seq->body, seq->atom.size, next);
             next = lv2_atom_sequence_next(next)) {
            if (next->time.frames > frame) return next;
            const LV2_Atom& body = next->body;
            if (body.type != uris.object && body.type != uris.blank) continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&body);
            if (object->body.otype != uris.position) continue;
            const LV2_Atom *bpm = nullptr, *speed = nullptr, *barBeat = nullptr, *beatsPerBar = nullptr,
                           *beatUnit = nullptr;
            lv2_atom_object_get(object, uris.bpm, &bpm, uris.speed, &speed, uris.barBeat, &barBeat,
                                uris.beatsPerBar, &beatsPerBar, uris.beatUnit, &beatUnit, 0);
            grid.update({atomNumber(bpm, uris.numbers), atomNumber(speed, uris.numbers),
                         atomNumber(barBeat, uris.numbers), atomNumber(beatsPerBar, uris.numbers),
                         atomNumber(beatUnit, uris.numbers)},
                        sampleRate);
        }
        return nullptr;
    }

    void run(uint32_t count) noexcept {
        const float* inL = ports.audio(MgInputL);
        const float* inR = ports.audio(MgInputR);
        float* outL = ports.audio(MgOutputL);
        float* outR = ports.audio(MgOutputR);
        if (!inL || !inR || !outL || !outR) return;
        // All of run's own arithmetic (a changed control, the transport's
        // grid, the latency) is done under the instance's setting.
        OwnSetting scope;
        scope.enter(own);
        ports.takeChanged(scope, own, [this](int32_t p, float value) { takeControl(p, value); });
        const auto* seq = static_cast<const LV2_Atom_Sequence*>(ports.atoms(kMgTransport));
        if (seq && (!hasUris || seq->atom.type != uris.sequence)) seq = nullptr;
        const LV2_Atom_Event* next = seq ? lv2_atom_sequence_begin(&seq->body) : nullptr;
        for (uint32_t done = 0; done < count;) {
            next = takeTransport(seq, next, done);
            uint32_t n = std::min<uint32_t>(kChunk, count - done);
            // A chunk ends where the next event falls.
            if (next && next->time.frames < static_cast<int64_t>(done + n))
                n = static_cast<uint32_t>(next->time.frames) - done;
            play(inL + done, inR + done, outL + done, outR + done, static_cast<int32_t>(n));
            done += n;
        }
        takeTransport(seq, next, INT64_MAX);  // a 0-frame run, or events past its end
        if (count > 0) latencyReported = latencyBlock[lastChunk - 1] * 10.0f;
        ports.control(MgLatency) = latencyReported;
    }

    void play(const float* inL, const float* inR, float* outL, float* outR, int32_t n) noexcept {
        std::copy_n(inL, n, inputCopy[0]);
        std::copy_n(inR, n, inputCopy[1]);
        grid.fill(syncBlock, n);
        // While the transport is followed, grains start at its division.
        if (grid.following()) {
            const auto rate = static_cast<float>(grid.periodMs() / 10.0);
            if (!sameBits(rate, syncedRateValue)) {
                std::fill_n(syncedRate, kChunk, rate);
                syncedRateValue = rate;
            }
            pins.grainRate = syncedRate;
        } else {
            pins.grainRate = blocks[MgGrainRate];
        }
        pins.outputL = outL;
        pins.outputR = outR;
        takeEngineTerms(pins, offOn != 0, 0, n);
        engine.processUnder(pins, 0, n, own);
        holdLatency(latencyBlock, n);
        lastChunk = n;
    }

    // Starts afresh: a cleared record at the current Max Buffer, the clocks
    // at their start, the generator seeded from Seed, and the calling
    // thread's setting captured as the instance's own.
    void activate() noexcept {
        const CallerFp caller = readCallerFp();
        own = exceptionsMasked(readFpControl());
        applyFpControl(own);
        pins.maxBufferMs = ports.control(MgMaxBuffer);
        engine.prepare(sampleRate, pins.maxBufferMs, 2);
        clockSeed = static_cast<uint32_t>(std::time(nullptr));
        seedWith(seedState(ports.control(MgSeed)));
        ports.retake();
        latencyReported = 0.0f;
        restoreCallerFp(caller);
    }
};

// Makes and prepares an instance; null for a sample rate outside 1 kHz to
// 1 MHz or when memory runs out. Without a URID map the host's transport is
// not read: the grains start at Grain Rate.
Plugin* Plugin::create(double rate, const LV2_Feature* const* features) noexcept {
    if (!(rate >= kLowestRate && rate <= kHighestRate)) return nullptr;
    Plugin* plugin = new (std::nothrow) Plugin();
    if (!plugin) return nullptr;
    plugin->sampleRate = static_cast<float>(rate);
    if (const auto* map = static_cast<const LV2_URID_Map*>(featureData(features, LV2_URID__map)); map && map->map) {
        plugin->uris = Uris::mapped(*map);
        plugin->hasUris = true;
    }
    plugin->activate();
    if (!plugin->engine.playable()) {
        delete plugin;
        return nullptr;
    }
    return plugin;
}

constexpr LV2_Descriptor kDescriptor = Entries<Plugin>::descriptor(kMultigrain.uri);

}  // namespace
}  // namespace zelk::lv2

// The bundle's one export: descriptor 0 is the multigrain.
extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &zelk::lv2::kDescriptor : nullptr;
}
