// The checks every module must pass, whatever its pins: loading, lifecycle,
// rates, block sizes, hostile values, events, real-time safety, the
// floating-point control, long runs and block times. Pin roles come from the
// module's own declarations.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "engine/fp_control.h"
#include "tools/validate/check_support.h"
#include "tools/validate/granulator_checks.h"
#include "tools/validate/granulator_pins.h"
#include "tools/validate/realtime_guard.h"
#include "tools/validate/sharing_checks.h"

namespace zelk::validate {

namespace {

namespace g = granulator;

// --- load ---

void checkLoad(Context& c) {
    // Talks to the module's entry points directly instead of through a HostedInstance, so that
    // each answer can be judged by itself. Every round loads the library, reads the descriptor,
    // makes one module, walks its pins and closes it again.
    const int rounds = 5 * c.level;
    for (int round = 0; round < rounds; ++round) {
        std::string error;
        auto library = hostlib::ModuleLibrary::load(c.modulePath, error);
        if (!library) fail("reload " + std::to_string(round) + ": " + error);
        const auto& e = library->entryPoints();
        ModuleProperties props;
        // Zeroed so that a text the module does not fill in reads as null and is reported, instead
        // of being a stray pointer. The pin records below are cleared for the same reason.
        std::memset(&props, 0, sizeof props);
        if (e.getModuleProperties(0, &props) != 1) fail("getModuleProperties(0) did not return 1");
        if (!props.moduleName || !props.moduleIdentifier || !props.aboutText) fail("descriptor texts missing");
        if (std::strlen(props.moduleName) == 0 || std::strlen(props.aboutText) == 0) fail("descriptor texts empty");
        // The granulator is held to having nothing at index 1; another library may offer further
        // modules.
        if (c.shape.granulator && e.getModuleProperties(1, &props) != 0) fail("getModuleProperties(1) did not return 0");
        auto* record = static_cast<AudioModuleRecord*>(e.makeModule(0, ZELK_MODULE_TYPE_AUDIO, answerNothing, nullptr));
        if (!record || record->magic != ZELK_AUDIO_MODULE_MAGIC) fail("makeModule(0, 1) gave no module record");
        int32_t declared = 0;
        // Pins are asked for by rising index until the module answers 0, and the counter is then
        // the number of pins. A module that answers for each index would keep this going forever,
        // so the limit ends it at the first pin too many.
        for (;; ++declared) {
            PinProperties p;
            std::memset(&p, 0, sizeof p);
            if (record->dispatcher(record, ZELK_OPCODE_GET_PIN_PROPERTIES, declared, 0, &p, 0.0f) == 0) break;
            if (declared >= hostlib::kMaxDeclaredPins)
                fail("declares more than " + std::to_string(hostlib::kMaxDeclaredPins) + " pins");
            const std::string which = "pin " + std::to_string(declared);
            if (!p.name || !*p.name) fail(which + " has no name");
            if (p.direction != ZELK_PIN_DIRECTION_IN && p.direction != ZELK_PIN_DIRECTION_OUT &&
                p.direction != ZELK_PIN_DIRECTION_PARAMETER)
                fail(which + " (\"" + p.name + "\") has direction " + std::to_string(p.direction));
            if (c.shape.granulator && !p.variableAddress) fail(std::string("pin ") + p.name + " names no variable");
            // The length is dropped on purpose: strlen reads the text up to its terminator, so a
            // pointer to nothing readable is likely to crash here, in the check that is about
            // declarations.
            if (p.defaultText) (void)std::strlen(p.defaultText);
            if (p.datatypeExtra) (void)std::strlen(p.datatypeExtra);
        }
        // The shape was taken from an earlier instance and the other checks index by it, so a
        // count that varies between loads has to be caught.
        if (static_cast<size_t>(declared) != c.shape.pins.size())
            fail("declares " + std::to_string(declared) + " pins on reload " + std::to_string(round) + ", " +
                 std::to_string(c.shape.pins.size()) + " at first");
        // The module is closed while the library is still held, because the dispatcher is code
        // inside that library.
        if (record->dispatcher(record, ZELK_OPCODE_CLOSE, 0, 0, nullptr, 0.0f) != 1) fail("opcode 1 did not return 1");
    }
    c.summary = std::to_string(rounds) + " loads, " + std::to_string(c.shape.pins.size()) + " pins";
}

// --- lifecycle ---

void checkLifecycle(Context& c) {
    const int cycles = 100 * c.level;
    const float rates[] = {8000.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f};
    for (int cycle = 0; cycle < cycles; ++cycle) {
        const float rate = rates[c.random() % std::size(rates)];
        // From 1 to 2048 samples, odd lengths included, since a host need not use powers of two.
        const int32_t block = 1 + static_cast<int32_t>(c.random() % 2048);
        const std::string where = "cycle " + std::to_string(cycle) + ", rate " + describe(rate) + ", block " +
                                  std::to_string(block);
        // The last argument is a coin toss: about half the cycles leave the signal input without a
        // streaming state, so opening and closing is also tried on a module that was never told of
        // a signal.
        auto m = openInstance(c, rate, block, 0, c.random() % 2 == 0);
        // Picks one of the granulator's two grain-pitch routines at random; for any other module
        // the call returns without doing anything.
        selectRoutine(c, *m, static_cast<int16_t>(c.random() % 2));
        int64_t frame = 0;
        runBounded(c, *m, frame, 1 + static_cast<int>(c.random() % 3), where);
        m->close();
    }
    {  // open and close without processing
        auto m = openInstance(c, 44100.0f, 512);
        m->close();
    }
    {  // destroyed without open
        HostedInstance m(c.library->entryPoints(), {});
        if (!m.valid()) fail(m.error());
        m.setUp();
        m.close();
    }
    {  // two opens on one object
        auto m = openInstance(c, 44100.0f, 512);
        m->open();
        // openInstance sent this state after the first open, so the second open is followed by the
        // same event before blocks are processed.
        if (c.shape.signalInput >= 0) m->sendPinState(c.shape.signalInput, ZELK_PIN_STATE_STREAMING);
        int64_t frame = 0;
        runBounded(c, *m, frame, 4, "after a second open");
    }
    // The companion: the granulator must offer one; any module that does must
    // survive every opcode.
    auto* companion = static_cast<GuiCompanionRecord*>(
        c.library->entryPoints().makeModule(0, ZELK_MODULE_TYPE_GUI_COMPANION, answerNothing, nullptr));
    if (!companion && c.shape.granulator) fail("makeModule(0, 2) returned null");
    if (companion) {
        // The close opcode is left out of the loop because it ends the record, and every call
        // after it would use a companion that is gone. It is sent last, on its own, and its answer
        // is tested.
        for (int32_t op = 0; op <= 11; ++op)  // the opcodes without effect, and one beyond them
            if (op != ZELK_GUI_OPCODE_CLOSE) companion->dispatcher(companion, op, 0, 0, nullptr, 0.0f);
        if (companion->dispatcher(companion, ZELK_GUI_OPCODE_CLOSE, 0, 0, nullptr, 0.0f) != 1)
            fail("companion opcode 1 did not return 1");
    }
    c.summary = std::to_string(cycles) + " cycles";
}

// --- null callback ---

// The granulator tolerates what no host does, a null HostCallback: every
// request reads 0, so it builds no pins and plays silence without a crash.
void checkNullCallback(Context& c) {
    // The instance is built by hand because openInstance would reject it: with no callback the
    // module declares no pins, which does not match the count in the shape. It also has no
    // observer, so real-time violations do not end this check.
    HostedInstance::Options o;
    o.withCallback = false;
    o.honourSuspend = false;
    const int32_t n = o.blockSize;
    HostedInstance m(c.library->entryPoints(), o);
    if (!m.valid()) fail(m.error() + ", with a null HostCallback");
    m.setUp();
    m.open();
    // The pin number comes from the shape of a normally hosted instance, so here it names a pin
    // that this instance never built. The module has to take the event all the same.
    m.sendPinState(c.shape.signalInput, ZELK_PIN_STATE_STREAMING);
    int64_t frame = 0;
    for (int16_t routine : routines(c)) {
        selectRoutine(c, m, routine);
        runBounded(c, m, frame, 4 * c.level, "with a null HostCallback" + routineName(routine));
    }
    m.open();  // again, as a host may
    // After the second open no pin state is sent and no output is tested; getting through the
    // calls is what counts. These four blocks are missing from the summary, because the frame
    // counter moves in runBounded alone.
    for (int b = 0; b < 4; ++b) m.process(0, n);
    m.close();
    c.summary = std::to_string(frame / n) + " blocks";
}

// --- sample rates ---

void checkSampleRates(Context& c) {
    // Each of these rates must give bounded output over 8 blocks of 512 samples. The fractional
    // ones are there because the rate is a float, and a module may not assume a whole number.
    const float ordinary[] = {1000.0f, 8000.0f, 11025.0f, 22050.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f,
                              176400.0f, 192000.0f, 384000.0f, 768000.0f, 44100.5f, 47999.9f, 22050.25f};
    for (float rate : ordinary) {
        auto m = openInstance(c, rate, 512);
        int64_t frame = 0;
        runBounded(c, *m, frame, 8, "rate " + describe(rate));
    }
    // No result is asked for at these rates, so the outputs are not tested. The module fails by
    // crashing, hanging or breaking the real-time rules.
    const float hostile[] = {0.0f, -44100.0f, std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 1e9f};
    for (float rate : hostile) {
        // The granulator at 1e9 Hz would otherwise ask for a 2 GB buffer.
        auto m = openInstance(c, rate, 512, 0, true, [&](HostedInstance& h) {
            // Set in the hook before open, since the buffer size has to be small by the time the
            // module prepares for this rate.
            if (c.shape.granulator) h.setFloat(g::kMaxBuffer, 20.0f);
        });
        for (int b = 0; b < 4; ++b) {
            feedSine(c, *m, b * 512, 0, 512);
            m->process(0, 512);
        }
    }
    c.summary = std::to_string(std::size(ordinary)) + " rates, " + std::to_string(std::size(hostile)) + " hostile";
}

// --- block sizes, ranges and guards ---

constexpr uint32_t kMarkerBits = 0x7FC0DEADu;
// The bits are those of a NaN, which equals nothing, itself included. They are therefore copied in
// and compared as an integer, and a written sample, even another NaN, is told apart from an
// untouched one.
float marker() {
    float f;
    std::memcpy(&f, &kMarkerBits, sizeof f);
    return f;
}
bool isMarker(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits == kMarkerBits;
}

// The granulator writes its Output over the whole call and its Latency only
// where grains play; any module writes nothing outside the call.
void callChecked(const Context& c, HostedInstance& m, int32_t start, int32_t count, int guard, const std::string& where) {
    const int32_t n = m.options().blockSize;
    // Each output is filled with the marker over its whole block, not just the part to be
    // processed, so that a write on either side of the range shows up too.
    for (int32_t p : c.shape.audioOutputs) std::fill(m.block(p), m.block(p) + n, marker());
    std::vector<std::vector<float>> inputs;
    // Copies are taken before the call, as the module gets pointers to the blocks themselves and
    // could write to them.
    for (int32_t p : c.shape.audioInputs) inputs.emplace_back(m.block(p), m.block(p) + n);
    m.process(start, count);
    for (int32_t p : c.shape.audioOutputs) {
        const float* out = m.block(p);
        // The granulator's outputs other than Output may leave samples alone; those still hold the
        // marker and are passed over by the limit test below, which a NaN would fail.
        const bool mustWrite = !c.shape.granulator || p == g::kOutput;
        for (int32_t i = 0; i < n; ++i) {
            // With start 1 and count 3 in a block of 8, samples 1 to 3 are inside; samples 0 and 4
            // to 7 must still hold the marker.
            const bool inside = i >= start && i < start + count;
            if (inside && mustWrite && isMarker(out[i]))
                fail(pinName(c, p) + " sample " + std::to_string(i) + " not written, " + where);
            if (!inside && !isMarker(out[i]))
                fail(pinName(c, p) + " sample " + std::to_string(i) + " outside the call written, " + where);
            if (inside && !isMarker(out[i]) && !(std::fabs(out[i]) <= kAnyOutputLimit))
                fail(pinName(c, p) + " sample " + std::to_string(i) + " is " + describe(out[i]) + ", " + where);
        }
    }
    // Compared by value, so the inputs must not hold NaN when this is called: a NaN would count as
    // changed even if nobody touched it.
    for (size_t k = 0; k < c.shape.audioInputs.size(); ++k)
        if (!std::equal(inputs[k].begin(), inputs[k].end(), m.block(c.shape.audioInputs[k])))
            fail("input block " + pinName(c, c.shape.audioInputs[k]) + " changed, " + where);
    // Skipped altogether when there are no guards. A pin without a block has no guard to return
    // and is passed over.
    for (int p = 0; p < m.declaredPins() && guard > 0; ++p) {
        const float* before = m.guardBefore(p);
        const float* after = m.guardAfter(p);
        if (!before) continue;
        // The number is the guard value that openInstance sets, so an overrun of up to the guard's
        // length on either side of a block is noticed.
        for (int i = 0; i < guard; ++i)
            if (before[i] != -12345.0f || after[i] != -12345.0f)
                fail("guard around " + pinName(c, p) + " changed, " + where);
    }
}

void checkBlockSizes(Context& c) {
    // Includes the sizes next to 64, where code that works in groups of samples has its leftovers,
    // and sizes that are not a multiple of anything convenient. The largest is tried from level 3
    // on.
    std::vector<int32_t> sizes = {1, 2, 3, 7, 17, 63, 64, 65, 1024, 2027, 4096};
    if (c.level >= 3) sizes.push_back(65536);
    int calls = 0;
    for (int32_t size : sizes) {
        for (int guard : {16, 0}) {  // guard values, then blocks of exactly their length
            auto m = openInstance(c, 44100.0f, size, guard);
            for (int16_t routine : routines(c)) {
                selectRoutine(c, *m, routine);
                // The whole block, empty calls at both ends, a single sample, and all but the
                // first or last sample. For size 1 some of these collapse into the same empty
                // range, which does no harm.
                std::vector<std::pair<int32_t, int32_t>> ranges = {{0, size}, {0, 0}, {0, 1}, {1, size - 1},
                                                                   {size, 0}, {0, size - 1}};
                for (int r = 0; r < 2 + c.level; ++r) {
                    // The start may equal the size, which leaves an empty call at the end. The
                    // count is drawn from what remains: in a block of 64 with start 60 it is 0 to
                    // 4, so a range never runs past the block.
                    const int32_t start = static_cast<int32_t>(c.random() % static_cast<uint32_t>(size + 1));
                    ranges.push_back({start, static_cast<int32_t>(c.random() % static_cast<uint32_t>(size - start + 1))});
                }
                for (auto [start, count] : ranges) {
                    if (start + count > size) continue;
                    // The call count serves as the frame number, so the signal moves on by one
                    // sample from call to call. It is not continuous, which is fine because
                    // nothing here compares the sound.
                    feedSine(c, *m, calls, 0, size);
                    callChecked(c, *m, start, count, guard,
                                "block size " + std::to_string(size) + ", start " + std::to_string(start) + ", count " +
                                    std::to_string(count) + (guard ? ", guarded" : ", exact blocks") + routineName(routine));
                    ++calls;
                }
            }
            // The signal input idle too (the granulator's silent routine).
            if (c.shape.signalInput >= 0) m->sendPinState(c.shape.signalInput, ZELK_PIN_STATE_IDLE);
            callChecked(c, *m, 0, size, guard, "input idle, block size " + std::to_string(size));
        }
    }
    c.summary = std::to_string(calls) + " calls";
}

// --- pin extremes ---

constexpr int32_t kExtremesBlock = 256;

// Every Audio input held at each hostile value, then the values switched per
// block and per sample; the cases run.
int audioInputExtremes(Context& c) {
    // Pattern 0 runs once for each of the 12 hostile values, patterns 1 and 2 once each, so a
    // module with Audio inputs gets 14 cases and one without gets none.
    int cases = 0;
    for (int pattern = 0; pattern < 3 && !c.shape.audioInputs.empty(); ++pattern) {
        for (size_t h = 0; h < (pattern == 0 ? std::size(kHostile) : 1); ++h) {
            const float held = kHostile[h];
            auto m = openInstance(c, 44100.0f, kExtremesBlock);
            for (int16_t routine : routines(c)) {
                selectRoutine(c, *m, routine);
                for (int b = 0; b < 4 * c.level; ++b) {
                    for (int32_t p : c.shape.audioInputs) {
                        float* block = m->block(p);
                        // In pattern 1 the index moves by 7 from block to block. As 7 and 12 have
                        // no common factor, twelve blocks in a row visit all values: pin 0 gets 0,
                        // 7, 2, 9 and so on. Adding the pin number gives neighbouring pins
                        // different values in the same block.
                        for (int32_t i = 0; i < kExtremesBlock; ++i)
                            block[i] = pattern == 0 ? held
                                       : pattern == 1 ? kHostile[(static_cast<size_t>(b) * 7 + static_cast<size_t>(p)) % std::size(kHostile)]
                                                      : kHostile[c.random() % std::size(kHostile)];
                    }
                    // The output is not tested while the inputs are hostile, because NaN in may
                    // well mean NaN out. What is required is that the module gets over it, which
                    // recover tests on this same instance.
                    m->process(0, kExtremesBlock);
                }
            }
            recover(c, *m, pattern == 0 ? "every Audio input at " + describe(held)
                                        : pattern == 1 ? "values switched every block" : "values switched every sample");
            ++cases;
        }
    }
    return cases;
}

// One Enum pin at its extremes, outside its list and at each choice, or one
// Float pin at extremes.
void pinValueExtremes(Context& c, int32_t pin) {
    const bool isFloat = c.shape.pins[static_cast<size_t>(pin)].datatype == ZELK_PIN_DATATYPE_FLOAT;
    // Values from the pin's own list are tried after the general extremes, so the choices the
    // module does declare are covered as well. A Float pin ignores this list.
    std::vector<int16_t> enumValues(std::begin(kEnumExtremes), std::end(kEnumExtremes));
    const auto& listed = c.shape.choices[static_cast<size_t>(pin)];
    enumValues.insert(enumValues.end(), listed.begin(), listed.end());
    // One instance takes all the values in turn, so whatever one of them leaves behind is carried
    // into the next, as in a host where a user turns a knob.
    auto m = openInstance(c, 44100.0f, kExtremesBlock);
    const size_t count = isFloat ? std::size(kFloatExtremes) : enumValues.size();
    for (size_t k = 0; k < count; ++k) {
        if (isFloat) m->setFloat(pin, kFloatExtremes[k]);
        else m->setEnum(pin, enumValues[k]);
        m->sendPinState(pin, ZELK_PIN_STATE_IDLE);
        // The streaming state is sent again after each change, so that every value is tried with
        // the input announced as active.
        if (c.shape.signalInput >= 0) m->sendPinState(c.shape.signalInput, ZELK_PIN_STATE_STREAMING);
        int64_t frame = 0;
        // Unlike hostile audio, a hostile parameter is no excuse: the output has to stay bounded
        // while the value is in place, not just after recovery.
        runBounded(c, *m, frame, 8,
                   pinName(c, pin) + " at " + (isFloat ? describe(kFloatExtremes[k]) : std::to_string(enumValues[k])));
    }
    recover(c, *m, pinName(c, pin) + " extremes");
}

void checkPinExtremes(Context& c) {
    int cases = audioInputExtremes(c);
    // Each pin gets an instance of its own, so a failure can be put down to the pin named in the
    // message.
    for (const auto& group : {c.shape.enums, c.shape.floats})
        for (int32_t pin : group) {
            pinValueExtremes(c, pin);
            ++cases;
        }
    c.summary = std::to_string(cases) + " cases";
}

// --- events ---

void checkEvents(Context& c) {
    auto m = openInstance(c, 44100.0f, 512);
    int64_t frame = 0;
    runBounded(c, *m, frame, 2, "before the events");
    const intptr_t pins = static_cast<intptr_t>(c.shape.pins.size());
    // Pin numbers just outside the declared range at both ends, then the extremes of 32 and 64
    // bits. A module that cuts the target down to 32 bits before testing it could take one of the
    // widest values for a real pin.
    const intptr_t targets[] = {-1, pins, pins + 1, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(),
                                std::numeric_limits<intptr_t>::max(), std::numeric_limits<intptr_t>::min()};
    for (intptr_t t : targets) m->sendEvent(ModuleEvent{0, ZELK_EVENT_PIN_STATE, ZELK_PIN_STATE_STREAMING, 0, t, 0});
    // Every state, and states that do not exist, on the pins that take none.
    const int32_t states[] = {ZELK_PIN_STATE_IDLE, ZELK_PIN_STATE_ONE_SHOT, ZELK_PIN_STATE_STREAMING, 3, -1,
                              std::numeric_limits<int32_t>::max()};
    for (int32_t pin = 0; pin < m->declaredPins(); ++pin)
        if (c.shape.pins[static_cast<size_t>(pin)].direction != ZELK_PIN_DIRECTION_IN)
            for (int32_t state : states) m->sendPinState(pin, state);
    if (c.shape.signalInput >= 0)
        for (int k = 0; k < 3; ++k) m->sendPinState(c.shape.signalInput, ZELK_PIN_STATE_STREAMING);  // duplicates
    for (int32_t type : {1, 3, 4, 20, 22, 100, -1, std::numeric_limits<int32_t>::min()})
        m->sendEvent(ModuleEvent{0, type, 1, 1, 0, 0});
    // The target of this event could be taken for an address. None of these values leads to
    // anything that can be called, so a module that followed it would most likely crash here.
    int dummy = 0;
    for (intptr_t t : {intptr_t{0}, intptr_t{1}, intptr_t{0x1000}, reinterpret_cast<intptr_t>(&dummy),
                       std::numeric_limits<intptr_t>::max()})
        m->sendEvent(ModuleEvent{0, ZELK_EVENT_DEFERRED_CALL, 0, 0, t, 0});
    m->sendEvent(ModuleEvent{0, ZELK_EVENT_TYPE_2, 7, 0x7FFFFFFF, 0, 0});
    const int storm = 1000 * c.level;
    // All of these events fall between two process calls, so the module has to absorb any number
    // of changes in one gap. Testing for pins first avoids a remainder by zero in a module that
    // declares none.
    for (int k = 0; k < storm && m->declaredPins() > 0; ++k)
        m->sendPinState(static_cast<int32_t>(c.random() % static_cast<uint32_t>(m->declaredPins())),
                        static_cast<int32_t>(c.random() % (ZELK_PIN_STATE_STREAMING + 1)));  // any of the three
    // The storm leaves every pin in a random state, the signal input perhaps idle. Ordinary values
    // and a final streaming state are needed before the output can be judged.
    setOrdinaryPins(c, *m);
    runBounded(c, *m, frame, 4, "after the events");
    if (c.shape.granulator) {
        float peak = 0.0f;
        // Measured over the last block, which is still in the output buffer. Only exact silence
        // fails: it would mean that the events had switched the granulator off for good.
        for (int32_t i = 0; i < 512; ++i) peak = std::max(peak, std::fabs(m->block(g::kOutput)[i]));
        if (peak == 0.0f) fail("silent after the events, with a streaming input");
    }
    c.summary = std::to_string(storm) + " state changes in one gap";
}

// --- real-time safety ---

void checkRealtime(Context& c) {
    // skip throws, so nothing below runs where violations cannot be counted, and the check is not
    // reported as passed.
    if (!realtimeGuardAvailable()) skip("not counted on this platform");
    // It needs a name to live until the function ends; an unnamed temporary would be gone after
    // this line, and the observer would again end the check before the block could be named.
    const ViolationsCountedOn here;  // reported below with the block that made them
    int64_t calls = 0;
    for (int16_t routine : routines(c)) {
        // Short runs at tiny blocks, and a long one that meets faults that
        // come once in a thousand blocks.
        for (int32_t block : {1, 64, 1024}) {
            auto m = openInstance(c, 44100.0f, block);
            selectRoutine(c, *m, routine);
            // At level 1 that is 300 blocks of 1024 samples, but 50 of the small ones, for each
            // routine.
            const int blocks = (block == 1024 ? 300 : 50) * c.level;
            for (int b = 0; b < blocks; ++b) {
                feedSine(c, *m, int64_t{b} * block, 0, block);
                // Resizes the buffer at blocks 5, 22, 39 and so on. As 17 is odd the size swaps
                // each time: 50, 800, 50. The change itself happens outside process, where the
                // guard is off, so what counts is any work the module puts off into its next
                // block.
                if (c.shape.granulator && b % 17 == 5) {
                    m->setFloat(g::kMaxBuffer, b % 2 ? 50.0f : 800.0f);
                    m->sendPinState(g::kMaxBuffer, ZELK_PIN_STATE_IDLE);
                }
                // The input alternates between idle and streaming in the same way: idle at block
                // 7, streaming at 30, idle at 53. The switch between routines is thus covered by
                // the guard too.
                if (b % 23 == 7 && c.shape.signalInput >= 0)
                    m->sendPinState(c.shape.signalInput, b % 2 ? ZELK_PIN_STATE_IDLE : ZELK_PIN_STATE_STREAMING);
                m->process(0, block);
                ++calls;
                // Read after each call instead of once at the end, so that the message can name
                // the block and its size.
                const RealtimeViolations v = realtimeViolations();
                if (v.total() > 0)
                    fail(v.describe() + ", block " + std::to_string(b) + " of size " + std::to_string(block) + routineName(routine));
            }
        }
    }
    c.summary = std::to_string(calls) + " process calls";
}

// --- floating-point environment ---

#if defined(__i386__) || defined(__x86_64__)
constexpr uint32_t kFlushToZero = 0x8000u, kDenormalsAreZero = 0x0040u;

std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X", v);
    return text;
}
std::string show(const FpControl& f) { return "x87 " + hex(f.x87) + ", SSE " + hex(f.mxcsr); }

void expectFp(const FpControl& expected, const std::string& where) {
    const FpControl now = readFpControl();
    if (!(now == expected)) fail("floating-point control " + show(now) + ", expected " + show(expected) + ", " + where);
}

// The caller's setting with flush-to-zero on or off, and a variant of it that
// rounds up, for a module to leave alone or to restore.
struct FpSettings {
    FpControl base, other;
    std::string mode;
};
// Builds both settings from the one found, so that fields the check does not care about, such as
// exception masks, keep the values they had.
FpSettings fpSettings(const FpControl& original, bool flush) {
    FpSettings s{original, original, flush ? "flush-to-zero on" : "flush-to-zero off"};
    s.base.mxcsr = flush ? (s.base.mxcsr | kFlushToZero | kDenormalsAreZero) : (s.base.mxcsr & ~(kFlushToZero | kDenormalsAreZero));
    s.other = s.base;
    // The two units keep separate rounding fields and both must change. An x87 word of 037F
    // becomes 0B7F and an MXCSR of 1F80 becomes 5F80. The field is cleared first, as setting a bit
    // alone could turn one mode into another than intended.
    s.other.x87 = (s.other.x87 & ~0x0C00u) | 0x0800u;       // round up
    s.other.mxcsr = (s.other.mxcsr & ~0x6000u) | 0x4000u;  // round up
    return s;
}

// Any module other than the granulator leaves the caller's setting as found.
void checkFpAsFound(Context& c, const FpControl& original) {
    // Each setting is in force before the module opens and is compared after every step. Two that
    // differ in rounding are needed: a module that always installs one setting of its own could
    // match one of them by chance, but not both.
    for (bool flush : {true, false}) {
        const auto [base, other, mode] = fpSettings(original, flush);
        for (const FpControl& set : {base, other}) {
            applyFpControl(set);
            auto m = openInstance(c, 44100.0f, 256);
            expectFp(set, "after open, " + mode);
            // A call of no samples is included because a module may return early from it, past the
            // point where it puts the control back.
            for (int32_t count : {256, 1, 0}) {
                feedSine(c, *m, 0, 0, 256);
                m->process(0, count);
                expectFp(set, "after a block of " + std::to_string(count) + ", " + mode);
            }
            m->close();
            expectFp(set, "after close, " + mode);
        }
    }
    // The check ran with altered rounding and flushing on this thread; whatever runs next gets the
    // setting that was found at the start.
    applyFpControl(original);
    c.summary = "left as found, flush-to-zero on and off";
}
#endif

void checkFpEnvironment(Context& c) {
#if defined(__i386__) || defined(__x86_64__)
    // Read before the first change, since all variants derive from it and it is put back at the
    // end.
    const FpControl original = readFpControl();
    if (!c.shape.granulator) return checkFpAsFound(c, original);
    for (bool flush : {true, false}) {
        const auto [base, other, mode] = fpSettings(original, flush);
        // The granulator captures the setting in force when it opens, so the order here matters:
        // apply, open, then compare.
        applyFpControl(base);
        auto a = openInstance(c, 44100.0f, 256);
        expectFp(base, "after open, " + mode);
        // The caller changes its setting after open; an active block leaves
        // the one captured at open.
        for (int16_t routine : {g::kFixedPitch, g::kVariablePitch}) {
            selectRoutine(c, *a, routine);
            // The input's state is sent again after the routine is selected, so that the blocks
            // below run with a signal announced and therefore in the active routine.
            a->sendPinState(g::kInput, ZELK_PIN_STATE_STREAMING);
            for (int32_t count : {256, 1, 0}) {
                // The caller's setting now differs from the captured one, which makes the two
                // behaviours distinguishable: a module that left things alone would end with the
                // upward rounding, one that restores its capture ends with the base. It is applied
                // anew each time, because the previous block has replaced it.
                applyFpControl(other);
                feedSine(c, *a, 0, 0, 256);
                a->process(0, count);
                expectFp(base, "after an active block of " + std::to_string(count) + ", " + mode);
            }
        }
        // A second instance opened under another setting: the most recent
        // preparation of any instance is the one restored.
        applyFpControl(other);
        // Opening the second instance replaces the captured setting for the first one too. The
        // next block of the first instance therefore ends in the setting under which the second
        // was opened, although the caller has gone back to the base by then.
        auto b = openInstance(c, 44100.0f, 256);
        applyFpControl(base);
        a->process(0, 256);
        expectFp(other, "after a block once another instance was opened, " + mode);
        // Silent routine and disabled blocks leave the caller's setting.
        applyFpControl(base);
        a->sendPinState(g::kInput, ZELK_PIN_STATE_IDLE);
        applyFpControl(other);
        a->process(0, 256);
        expectFp(other, "after a silent block, " + mode);
        a->setEnum(g::kOffOn, g::kOff);
        a->sendPinState(g::kInput, ZELK_PIN_STATE_STREAMING);  // off: silent routine
        // No pin state is sent after this, so the second instance keeps the active routine it was
        // given when opened and finds itself switched off inside the block.
        b->setEnum(g::kOffOn, g::kOff);          // off inside an active routine
        // The last capture rounds up, so finding the base after the block shows that a
        // switched-off block neither changes nor restores anything.
        applyFpControl(base);
        b->process(0, 256);
        expectFp(base, "after a switched-off block, " + mode);
        b->close();
        expectFp(base, "after close, " + mode);
        a->close();
    }
    // Puts back the thread's own setting once both modes have passed.
    applyFpControl(original);
    c.summary = "flush-to-zero on and off";
#else
    skip("not checked on this platform");
#endif
}

// --- hostile audio ---

double timeBlocks(const Context& c, HostedInstance& m, int blocks, const std::function<float(int64_t)>& input) {
    // The clock runs around process alone. Making the input goes through a function object for
    // every sample, and its cost would otherwise blur the comparison between signals. Frames count
    // from 0 in each call.
    const int32_t n = m.options().blockSize;
    double seconds = 0.0;
    for (int b = 0; b < blocks; ++b) {
        if (c.shape.signalInput >= 0) {
            float* in = m.block(c.shape.signalInput);
            for (int32_t i = 0; i < n; ++i) in[i] = input(static_cast<int64_t>(b) * n + i);
        }
        const auto t0 = std::chrono::steady_clock::now();
        m.process(0, n);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    return seconds;
}

void checkHostileAudio(Context& c) {
    const int32_t kBlock = 1024;
    const int blocks = 40 * c.level;
    // The flag says whether the output must be bounded while the signal lasts. It is unset for NaN
    // and infinity, after which recovery is all that is asked.
    struct Signal {
        const char* name;
        std::function<float(int64_t)> at;
        bool finite;
    } signals[] = {
        {"subnormal", [](int64_t i) { return (i % 2 ? 1e-40f : -3e-39f); }, true},
        {"DC", [](int64_t) { return 0.5f; }, true},
        {"full-scale square", [](int64_t i) { return (i / 50) % 2 ? 1.0f : -1.0f; }, true},
        {"impulse", [](int64_t i) { return i % 4410 == 0 ? 1.0f : 0.0f; }, true},
        {"NaN", [](int64_t) { return std::numeric_limits<float>::quiet_NaN(); }, false},
        {"infinite", [](int64_t i) { return i % 2 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity(); }, false},
    };
    for (const Signal& s : signals) {
        auto m = openInstance(c, 44100.0f, kBlock);
        timeBlocks(c, *m, blocks, s.at);
        // Tests the last block, the one still in the buffers. The limit of 4 follows the rule used
        // for the sine, four times the input's peak, here with peaks of up to 1 instead of 0.5.
        if (s.finite) expectBounded(c, *m, 0, kBlock, std::string(s.name) + " input", 4.0f);
        recover(c, *m, std::string(s.name) + " input");
    }
    if (c.shape.granulator) {  // a long silence after loud input
        // The limit of 0 asks for exact silence on the Output at the end: once the loud input has
        // left the buffer no trace may remain, not even a decaying one. Latency is not an audio
        // signal and keeps its own limit in expectBounded.
        auto m = openInstance(c, 44100.0f, kBlock);
        timeBlocks(c, *m, 20, [](int64_t) { return 1.0f; });
        timeBlocks(c, *m, blocks, [](int64_t) { return 0.0f; });
        expectBounded(c, *m, 0, kBlock, "long silence after loud input", 0.0f);
    }
    auto normal = openInstance(c, 44100.0f, kBlock);
    auto subnormal = openInstance(c, 44100.0f, kBlock);
    double tn = 0.0, ts = 0.0;
    // The two signals take turns over five rounds, so that a change in the machine's speed or load
    // falls on both and not on one side of the ratio.
    for (int round = 0; round < 5; ++round) {
        tn += timeBlocks(c, *normal, blocks, [](int64_t i) { return sine(i); });
        ts += timeBlocks(c, *subnormal, blocks, [](int64_t i) { return 1e-40f * static_cast<float>(1 + i % 5); });
    }
    // The lower bound keeps the division defined if the clock is too coarse to see any time pass.
    const double ratio = ts / std::max(tn, 1e-12);
    char text[96];
    std::snprintf(text, sizeof text, "subnormal input costs %.2fx normal input", ratio);
    c.summary = text;
    // A warning and not a failure, since times depend on the machine. More than double the cost
    // suggests that subnormal numbers reach the arithmetic without being flushed.
    if (ratio > 2.0) c.warning = text;
}

// --- soak ---

void checkSoak(Context& c) {
    const int32_t kBlock = 1024;
    // At the default level well past 3000 blocks and 10 s of audio at 44.1 kHz.
    const int64_t total = std::max(int64_t{1000} * c.level * kBlock, int64_t{1} << (16 + c.level));
    auto m = openInstance(c, 44100.0f, kBlock);
    if (c.shape.granulator) {
        // The variable-pitch routine is used throughout, and the state is sent after both values
        // are set, so the module hears of them together.
        m->setEnum(g::kGrainPitch, g::kVariablePitch);
        m->setEnum(g::kGliss, 2);
        m->sendPinState(g::kGrainPitch, ZELK_PIN_STATE_IDLE);
    }
    for (int64_t frame = 0; frame < total; frame += kBlock) {
        if (c.shape.granulator) {  // slowly wandering pins: LFOs of a few seconds
            const double t = static_cast<double>(frame) / 44100.0;
            // Every pin swings around a centre: pitch between 0.35 and 0.65, grain size between
            // 0.5 and 5.5, grain rate between 1 and 5. The speeds differ, so the pins drift
            // through ever new combinations instead of repeating one short pattern.
            m->fillBlock(g::kPitch, static_cast<float>(0.5 + 0.15 * std::sin(t * 0.7)));
            m->fillBlock(g::kGrainSize, static_cast<float>(3.0 + 2.5 * std::sin(t * 0.31)));
            m->fillBlock(g::kGrainRate, static_cast<float>(3.0 + 2.0 * std::sin(t * 0.23)));
            m->fillBlock(g::kGrainSizeVar, static_cast<float>(0.5 + 0.5 * std::sin(t * 0.13)));
            m->fillBlock(g::kGrainRateVar, static_cast<float>(0.5 + 0.5 * std::sin(t * 0.11)));
            m->fillBlock(g::kPitchVar, static_cast<float>(0.05 + 0.05 * std::sin(t * 0.17)));
            m->fillBlock(g::kPhaseShift, static_cast<float>(0.5 + 0.5 * std::sin(t * 0.05)));
            // Moves to another envelope at blocks 0, 997, 1994 and so on. As 997 is prime,
            // stepping by it reaches every entry of a shorter list: with 4 choices the indexes are
            // 0, 1, 2, 3. No pin state follows, so the value changes without an event.
            if ((frame / kBlock) % 997 == 0) m->setEnum(g::kEnvelope, nthChoice(c, g::kEnvelope, static_cast<size_t>(frame / kBlock)));
        }
        feedSine(c, *m, frame, 0, kBlock);
        m->process(0, kBlock);
        // Tested after every block, since a value that grows slowly is best reported with the
        // block and second at which it first crossed the limit.
        expectBounded(c, *m, 0, kBlock, "soak at block " + std::to_string(frame / kBlock) + " (" +
                                            describe(static_cast<double>(frame) / 44100.0) + " s)");
    }
    c.summary = std::to_string(total) + " samples";
}

// --- timing ---

struct BlockTimes {
    std::vector<double> seconds;
    size_t slowest = 0;
    // Needs at least one measured block; on an empty list the index 0 would be out of range.
    double worst() const { return seconds[slowest]; }
};

BlockTimes timeRun(Context& c, int32_t blockSize, int blocks) {
    // Each run has a fresh instance, so the second run of the timing check repeats the first from
    // the same starting point, including whatever the module does in its first blocks.
    auto m = openInstance(c, 44100.0f, blockSize);
    BlockTimes t;
    for (int b = 0; b < blocks; ++b) {
        feedSine(c, *m, static_cast<int64_t>(b) * blockSize, 0, blockSize);
        const auto t0 = std::chrono::steady_clock::now();
        m->process(0, blockSize);
        t.seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        // Keeps an index instead of the time, so that the message can say which block it was.
        // Among equal times the first one stays.
        if (t.seconds.back() > t.seconds[t.slowest]) t.slowest = t.seconds.size() - 1;
    }
    return t;
}

void checkTiming(Context& c) {
    const int32_t kBlock = 1024;
    // About 23.2 ms, the time such a block takes to play.
    const double duration = kBlock / 44100.0;
    BlockTimes run = timeRun(c, kBlock, 200 * c.level);
    // A slow block fails when a second run is slow too: a module that stalls
    // does so again, a thread that the system once held back does not.
    if (run.worst() > duration) {
        const BlockTimes again = timeRun(c, kBlock, 200 * c.level);
        char text[200];
        std::snprintf(text, sizeof text, "block %zu took %.1f ms and block %zu of a second run %.1f ms", run.slowest,
                      run.worst() * 1e3, again.slowest, again.worst() * 1e3);
        if (again.worst() > duration)
            fail("slower than real time (" + describe(duration * 1e3) + " ms per 1024-sample block): " + text);
        // The second run stayed within the limit, so its figures replace the first run's in the
        // summary and in the median below.
        run = again;
    }
    std::vector<double> sorted = run.seconds;
    std::sort(sorted.begin(), sorted.end());
    // Of 200 sorted times this is the 101st. The median is used because a few interrupted blocks
    // do not move it.
    const double median = sorted[sorted.size() / 2];
    char text[200];
    std::snprintf(text, sizeof text, "%zu 1024-sample blocks (%.1f ms each): median %.1f us, worst %.1f us (block %zu)",
                  sorted.size(), duration * 1e3, median * 1e6, run.worst() * 1e6, run.slowest);
    c.summary = text;
    // A quarter of the playing time is about 5.8 ms. A module that typically needs more leaves a
    // host little room for others, which is worth a warning but no failure.
    if (median > duration / 4) c.warning = std::string("slow: ") + text;
}

// --- open while processing ---

void checkOpenWhileProcessing(Context& c) {
    const int32_t kBlock = 256;
    std::vector<std::unique_ptr<HostedInstance>> playing;
    // Opened here, before the player thread exists; from then on that thread alone touches them
    // until it has been joined.
    for (int k = 0; k < 2; ++k) playing.push_back(openInstance(c, 44100.0f, kBlock));
    std::atomic<bool> stop{false}, playerEnded{false};
    std::atomic<int64_t> blocks{0}, opened{0};
    // A plain string is enough: the player writes it, and this thread reads it after the join.
    std::string failure;
    std::thread player([&] {
        try {
            while (!stop.load()) {
                // A few blocks ahead of the opening thread at most, so that
                // neither runs alone however the threads are scheduled.
                if (blocks.load() >= 4 * (opened.load() + 1)) {
                    // With nothing opened yet the player halts at 4 blocks, after the first open
                    // at 8, and so on.
                    std::this_thread::yield();
                    continue;
                }
                for (auto& m : playing) {
                    feedSine(c, *m, blocks.load() * kBlock, 0, kBlock);
                    m->process(0, kBlock);
                    expectBounded(c, *m, 0, kBlock, "while another thread opens and closes instances");
                }
                // Counted once both instances have been processed and tested, so a wait on this
                // number covers a complete round.
                ++blocks;
            }
        } catch (const CheckFailure& e) {
            // The failure must not leave the thread's function, which would end the program. Its
            // text is kept, and the main thread fails with it after joining.
            failure = e.what();
        }
        // Set on success and failure alike. Without it the opening thread would wait forever for a
        // block that a failed player will never finish.
        playerEnded = true;  // no one waits for a player that has stopped
    });
    // Each open and close overlaps processing: the player has moved on by at
    // least one block since the previous one.
    auto playerMovesOn = [&](int64_t seen) {
        while (blocks.load() <= seen && !playerEnded.load()) std::this_thread::yield();
    };
    const float rates[] = {22050.0f, 44100.0f, 96000.0f};
    const int cycles = 40 * c.level;
    try {
        for (int k = 0; k < cycles && !playerEnded.load(); ++k) {
            const int64_t seen = blocks.load();
            // Three rates and five block sizes, 64 to 464, pair up differently for 15 cycles
            // before a combination comes back.
            auto m = openInstance(c, rates[k % 3], 64 + 100 * (k % 5));
            m->close();
            // Must come before the wait. Say the player has halted at 4 blocks and 4 was the
            // number seen: raising the count lifts its limit to 8, it plays block 5, and the wait
            // ends. The other way round both threads would wait for each other.
            ++opened;
            playerMovesOn(seen);
        }
    } catch (...) {
        // The player has to be stopped and joined before the exception travels on. Destroying a
        // running thread object ends the program, and the thread uses variables of this function
        // by reference.
        stop = true;
        player.join();
        throw;
    }
    stop = true;
    player.join();
    // Reported after the join, on the thread that runs the check, where the exception can reach
    // the caller.
    if (!failure.empty()) fail(failure);
    c.summary = std::to_string(cycles) + " opens and closes during " + std::to_string(blocks.load()) + " blocks";
}

}  // namespace

const std::vector<Check>& checks() {
    // Built on the first call and then kept, so callers share one list. A check marked for any
    // module has to cope with one that has no signal input, which is why the functions above test
    // for it; checkNullCallback does not and is given a narrower scope.
    static const std::vector<Check> all = {
        {"load", "descriptor, pin declarations, repeated loading", checkLoad, CheckScope::AnyModule},
        {"null-callback", "makeModule with a null HostCallback, which no host passes, survives (granulator)", checkNullCallback, CheckScope::Granular},
        {"lifecycle", "create, open, process, close cycles", checkLifecycle, CheckScope::AnyModule},
        {"sample-rates", "ordinary, fractional and hostile rates", checkSampleRates, CheckScope::AnyModule},
        {"block-sizes", "block sizes, ranges, guards and untouched inputs", checkBlockSizes, CheckScope::AnyModule},
        {"aliasing", "an output given the block of each input sounds as with separate blocks", checkAliasing, CheckScope::AnyModule},
        {"split-invariance", "the same signal in calls of any length (granulator)", checkSplitInvariance, CheckScope::Granular},
        {"isolation", "two instances fed different signals, on one thread and on two, as each alone", checkIsolation, CheckScope::AnyModule},
        {"pin-extremes", "hostile values on every pin, then ordinary ones", checkPinExtremes, CheckScope::AnyModule},
        {"grain-geometry", "grain sizes, rates, pitches and buffer sizes at their limits (granulator)", checkGrainGeometry, CheckScope::Granulator},
        {"recovery", "grains resume within 10 s after one hostile block on any pin (granulator)", checkRecovery, CheckScope::Granular},
        {"events", "events naming anything", checkEvents, CheckScope::AnyModule},
        {"realtime", "no allocation, lock, stdio, memory map, file or socket call while processing", checkRealtime, CheckScope::AnyModule},
        {"fp-env", "the floating-point control around every call", checkFpEnvironment, CheckScope::AnyModule},
        {"hostile-audio", "subnormal, NaN, infinite and extreme input", checkHostileAudio, CheckScope::AnyModule},
        {"soak", "a long render, with wandering pins on the granulator", checkSoak, CheckScope::AnyModule},
        {"timing", "no block slower than real time; the median well inside it", checkTiming, CheckScope::AnyModule},
        {"open-while-processing", "instances opened and closed while others process on another thread", checkOpenWhileProcessing, CheckScope::AnyModule},
    };
    return all;
}

}  // namespace zelk::validate
