#include "tools/validate/sharing_checks.h"

#include <cmath>
#include <cstdlib>
#include <functional>

#include "tools/validate/check_support.h"
#include "tools/validate/granulator_checks.h"

namespace zelk::validate {

namespace {

constexpr int32_t kBlock = 256;

// What one instance played: every Audio output's samples, block after block.
struct Played {
    std::unique_ptr<HostedInstance> instance;
    int signal = 0;  // which test signal its first Audio input gets
    std::vector<std::vector<float>> outputs;
};

// Input sample t of pin `pin`: on the first Audio input one of two distinct
// signals; on the others the declared default with a slow wobble, so that
// every input carries something an overwritten block would change.
float inputSample(const Context& c, int32_t pin, int signal, int64_t t) {
    const double x = static_cast<double>(t);
    if (pin == c.shape.signalInput) return signal == 0 ? sine(t) : static_cast<float>(0.3 * std::sin(0.0517 * x + 1.0));
    const std::string& text = c.shape.pins[static_cast<size_t>(pin)].defaultText;
    const double base = text.empty() ? 0.0 : std::strtod(text.c_str(), nullptr) / 10.0;
    if (!std::isfinite(base)) return 0.0f;
    return static_cast<float>(base * (1.0 + 0.05 * std::sin(0.002 * x + pin)));
}

// One block: inputs filled (an input's block first, so an output sharing it
// starts from the input), the call, and every output kept.
void playBlock(const Context& c, Played& p, int64_t frame) {
    HostedInstance& m = *p.instance;
    for (int32_t pin : c.shape.audioInputs) {
        float* in = m.block(pin);
        for (int32_t i = 0; i < kBlock; ++i) in[i] = inputSample(c, pin, p.signal, frame + i);
    }
    m.process(0, kBlock);
    p.outputs.resize(c.shape.audioOutputs.size());
    for (size_t k = 0; k < c.shape.audioOutputs.size(); ++k) {
        const float* out = m.block(c.shape.audioOutputs[k]);
        p.outputs[k].insert(p.outputs[k].end(), out, out + kBlock);
    }
}

void playBlocks(const Context& c, Played& p, int blocks) {
    for (int b = 0; b < blocks; ++b) playBlock(c, p, int64_t{b} * kBlock);
}

// The first output that differs between two plays, as a message; empty when
// every sample of every output has the same bits.
std::string difference(const Context& c, const Played& a, const Played& b) {
    for (size_t k = 0; k < c.shape.audioOutputs.size(); ++k)
        if (!sameBits(a.outputs[k], b.outputs[k]))
            return pinName(c, c.shape.audioOutputs[k]) + " differs at sample " +
                   std::to_string(firstDifference(a.outputs[k], b.outputs[k]));
    return {};
}

}  // namespace

// --- aliasing ---

// A host that processes in place hands an output the block of an input: the
// module must read each input sample before it writes that output sample.
void checkAliasing(Context& c) {
    const int blocks = 4 * c.level;
    int pairs = 0;
    for (int16_t routine : routines(c)) {
        std::vector<Played> plays(1);
        for (int32_t in : c.shape.audioInputs)
            for (int32_t out : c.shape.audioOutputs) {
                plays.emplace_back();
                plays.back().instance = openInstance(c, 44100.0f, kBlock, 0, true,
                                                     [&](HostedInstance& m) { m.shareBlock(out, in); });
            }
        plays[0].instance = openInstance(c, 44100.0f, kBlock);
        std::vector<std::function<void()>> work;
        for (Played& p : plays) {
            selectRoutine(c, *p.instance, routine);
            work.push_back([&c, &p, blocks] { playBlocks(c, p, blocks); });
        }
        // One at a time, each on its own fresh thread.
        for (const auto& w : work) onFreshThreads({w});
        size_t k = 1;
        for (int32_t in : c.shape.audioInputs)
            for (int32_t out : c.shape.audioOutputs) {
                const std::string d = difference(c, plays[0], plays[k++]);
                if (!d.empty())
                    fail(pinName(c, out) + " given the block of " + pinName(c, in) + ": " + d +
                         " from separate blocks" + routineName(routine));
                ++pairs;
            }
    }
    c.summary = std::to_string(pairs) + " outputs on an input's block, " + std::to_string(blocks) + " blocks each";
}

// --- isolation ---

// Two instances fed different signals play as each does alone: interleaved
// block by block on one thread, and at once on two.
void checkIsolation(Context& c) {
    const int blocks = 8 * c.level;
    auto fresh = [&](int signal) {
        Played p;
        p.instance = openInstance(c, 44100.0f, kBlock);
        p.signal = signal;
        return p;
    };
    Played alone[2] = {fresh(0), fresh(1)};
    for (Played& p : alone) onFreshThreads({[&] { playBlocks(c, p, blocks); }});

    Played interleaved[2] = {fresh(0), fresh(1)};
    onFreshThreads({[&] {
        for (int b = 0; b < blocks; ++b)
            for (Played& p : interleaved) playBlock(c, p, int64_t{b} * kBlock);
    }});
    Played concurrent[2] = {fresh(0), fresh(1)};
    onFreshThreads({[&] { playBlocks(c, concurrent[0], blocks); }, [&] { playBlocks(c, concurrent[1], blocks); }});

    for (int k = 0; k < 2; ++k) {
        const std::string name = k == 0 ? "the first instance" : "the second instance";
        if (const std::string d = difference(c, alone[k], interleaved[k]); !d.empty())
            fail("interleaved with another on one thread, " + name + "'s " + d + " from its play alone");
        if (const std::string d = difference(c, alone[k], concurrent[k]); !d.empty())
            fail("beside another on a second thread, " + name + "'s " + d + " from its play alone");
    }
    if (c.shape.granular) checkGranulatorIsolation(c);
    c.summary = "2 instances, " + std::to_string(blocks) + " blocks, on one thread and on two" +
                (c.shape.granular ? "; identical ones on two threads and among many others" : "");
}

}  // namespace zelk::validate
