// zelk-render on a stereo file through Zelk_Multigrain.sem: the file's two
// channels feed Input L and Input R, and OUTPUT's two channels are Output L
// and Output R, bit for bit as the host library renders them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "hostlib/choice_list.h"
#include "module_host.h"
#include "render_tool_rig.h"

namespace zelk {
namespace {

using hostlib::HostedInstance;
using test::Audio;

// The same settings through the host library, in zelk-render's blocks.
std::vector<std::vector<float>> hostRender(const Audio& in) {
    HostedInstance::Options options;
    options.sampleRate = static_cast<float>(in.sampleRate);
    options.blockSize = 1024;
    auto m = test::hostedInstance(options, test::kMultigrainFileName);
    m->setUp();
    // Picks the stored value by its label, so the test does not depend on how the list numbers its
    // choices. If no label is "6", Streams keeps its default.
    for (const hostlib::Choice& c : hostlib::parseChoiceList(m->pin(m->findPin("Streams")).datatypeExtra))
        if (c.label == "6") m->setEnum(m->findPin("Streams"), c.value);
    m->setFloat(m->findPin("Seed"), 3.0f);
    m->open();
    const int32_t inputs[] = {m->findPin("Input L"), m->findPin("Input R")};
    for (int32_t p : inputs) m->sendPinState(p, ZELK_PIN_STATE_STREAMING);
    // A volt is 0.1 in the pin's signal, so 0.7 and 0.3 match --spread 7 and --grain-size-var 3.
    // The loop below writes only the two input blocks, so one fill has to serve the whole render.
    m->fillBlock(m->findPin("Spread"), 0.7f);
    m->fillBlock(m->findPin("Grain Size Var"), 0.3f);
    std::vector<std::vector<float>> out(3);
    const int32_t outputs[] = {m->findPin("Output L"), m->findPin("Output R"), m->findPin("Latency (ms)")};
    for (size_t at = 0; at < in.frames(); at += 1024) {
        // 30000 frames make 29 full blocks and a last one of 304. Appending only n samples keeps
        // each output as long as the input, to match --tail 0 in the tool.
        const int32_t n = static_cast<int32_t>(std::min<size_t>(1024, in.frames() - at));
        for (int c = 0; c < 2; ++c) std::memcpy(m->block(inputs[c]), in.channels[c].data() + at, n * sizeof(float));
        m->process(0, n);
        for (int k = 0; k < 3; ++k) out[k].insert(out[k].end(), m->block(outputs[k]), m->block(outputs[k]) + n);
    }
    return out;
}

using RenderMultigrain = test::RenderTool;

TEST_F(RenderMultigrain, AStereoFileRendersAsThroughTheHostLibrary) {
    Audio in;
    in.sampleRate = 44100.0;
    in.channels.assign(2, std::vector<float>(30000));
    // The channels differ in shape, a sine and a 101-sample ramp from -0.25 to 0.25, so swapping
    // them or feeding one to both inputs changes what the module receives.
    for (size_t i = 0; i < 30000; ++i) {
        in.channels[0][i] = 0.4f * std::sin(0.031f * static_cast<float>(i));
        in.channels[1][i] = static_cast<float>(i % 101) / 200.0f - 0.25f;
    }
    write("in.wav", in);
    renderOk({path("in.wav"), path("out.wav"), "--module", hostlib::besideExecutable(test::kMultigrainFileName),
              "--streams", "6", "--spread", "7", "--grain-size-var", "3", "--seed", "3", "--tail", "0",
              "--latency", path("latency.wav")});
    const Audio out = read("out.wav");
    const Audio latency = read("latency.wav");
    ASSERT_EQ(out.channels.size(), 2u);
    ASSERT_EQ(latency.channels.size(), 1u);
    const auto expected = hostRender(in);
    const std::vector<float>* rendered[] = {&out.channels[0], &out.channels[1], &latency.channels[0]};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        // memcmp reads the expected length from both buffers, so the sizes must agree first. It
        // compares bits, so even 0.0 and -0.0 count as different.
        ASSERT_EQ(rendered[k]->size(), expected[k].size());
        EXPECT_EQ(std::memcmp(rendered[k]->data(), expected[k].data(), expected[k].size() * sizeof(float)), 0);
    }
    // Spread 7 V mixed the channels: both outputs carry grains.
    EXPECT_GT(test::peakOf(out.channels[0]), 0.05f);
    EXPECT_GT(test::peakOf(out.channels[1]), 0.05f);
}

}  // namespace
}  // namespace zelk
