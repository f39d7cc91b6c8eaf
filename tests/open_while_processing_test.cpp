// Instances opened and closed on several threads while other instances play
// on theirs: what is shared between instances must survive it, and every
// playing instance must sound exactly as it does alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "module_host.h"
#include "tools/validate/granulator_pins.h"

namespace zelk {
namespace {

using hostlib::HostedInstance;

using namespace validate::granulator;  // the pin indexes
constexpr int32_t kBlock = 256;
constexpr int kBlocksPerRender = 48;
constexpr auto kStressTime = std::chrono::milliseconds(1500);

std::unique_ptr<HostedInstance> openedInstance() {
    HostedInstance::Options options;
    options.blockSize = kBlock;
    auto m = std::make_unique<HostedInstance>(test::builtModule().entryPoints(), options);
    if (!m->valid()) return nullptr;
    m->setUp();
    m->open();
    m->sendPinState(kInput, ZELK_PIN_STATE_STREAMING);
    return m;
}

// Opens an instance here, then plays it on a new thread, whose random
// sequence starts from the unseeded state: the result is the same every time.
std::vector<float> renderOnFreshThread(int16_t envelope) {
    std::vector<float> out;
    auto m = openedInstance();
    if (!m) return out;
    m->setEnum(kEnvelope, envelope);
    m->fillBlock(kGrainSizeVar, 0.3f);
    std::thread audio([&] {
        for (int b = 0; b < kBlocksPerRender; ++b) {
            float* in = m->block(kInput);
            float* pitch = m->block(kPitch);
            for (int32_t i = 0; i < kBlock; ++i) {
                const float t = static_cast<float>(b * kBlock + i);
                in[i] = 0.5f * std::sin(0.02f * t);
                pitch[i] = 0.5f + 0.02f * std::sin(0.001f * t);
            }
            m->process(0, kBlock);
            out.insert(out.end(), m->block(kOutput), m->block(kOutput) + kBlock);
        }
    });
    audio.join();
    return out;
}

TEST(OpenWhileProcessing, PlayingInstancesSoundAsAloneWhileOthersOpenAndClose) {
    const std::vector<std::vector<float>> reference = {renderOnFreshThread(1), renderOnFreshThread(3)};
    for (const auto& r : reference) ASSERT_EQ(r.size(), size_t{kBlock} * kBlocksPerRender);

    std::atomic<bool> stop{false};
    std::atomic<int> opened{0}, renders{0}, mismatches{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                auto m = openedInstance();
                if (!m) {
                    ++failures;
                    continue;
                }
                m->fillBlock(kInput, 0.25f);
                m->process(0, kBlock);
                m->close();
                ++opened;
            }
        });
    }
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            while (!stop.load()) {
                const std::vector<float> out = renderOnFreshThread(t == 0 ? 1 : 3);
                if (out.size() != reference[t].size() ||
                    std::memcmp(out.data(), reference[t].data(), out.size() * sizeof(float)) != 0)
                    ++mismatches;
                ++renders;
            }
        });
    }
    std::this_thread::sleep_for(kStressTime);
    stop = true;
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(mismatches.load(), 0) << "of " << renders.load() << " renders";
    EXPECT_GT(opened.load(), 10);
    EXPECT_GT(renders.load(), 2);
}

}  // namespace
}  // namespace zelk
