// The circular record of one or two input channels that every grain stream
// reads: one power-of-two length, mask and write head for both channels.
#pragma once

#include <algorithm>
#include <cstdint>

#include "array_allocation.h"
#include "granulator_engine.h"

namespace zelk {

struct StereoRecord {
    StereoRecord() noexcept = default;
    ~StereoRecord() { release(); }
    StereoRecord(const StereoRecord&) = delete;
    StereoRecord& operator=(const StereoRecord&) = delete;

    // Sizes and clears the channels for a sample rate and Max Buffer (ms), as
    // the granulator sizes its record; keeps the write head inside. Returns
    // false (and holds no memory) when memory runs out. Not on the audio thread.
    bool resize(float sampleRate, float maxBufferMs, int32_t channelCount) noexcept {
        const int32_t size = recordBufferSize(sampleRate, maxBufferMs);
        const int32_t count = channelCount == 2 ? 2 : 1;
        if (size != bufferSize || count != channels) {
            release();
            for (int32_t c = 0; c < count; ++c) {
                channel[c] = newArray<float>(size);
                if (!channel[c]) {
                    release();
                    return false;
                }
            }
            bufferSize = size;
            bufferMask = size - 1;
            channels = count;
        }
        for (int32_t c = 0; c < channels; ++c) std::fill_n(channel[c], bufferSize, 0.0f);
        writeIndex &= bufferMask;
        return true;
    }

    void release() noexcept {
        for (float*& c : channel) {
            delete[] c;
            c = nullptr;
        }
        channels = 0;
        bufferSize = 0;
        bufferMask = 0;
    }

    bool ready() const noexcept { return channels > 0; }

    float* channel[2] = {nullptr, nullptr};  // the second is null with one channel
    int32_t channels = 0;
    int32_t bufferSize = 0;
    int32_t bufferMask = 0;
    int32_t writeIndex = 0;  // the slot the next recorded sample goes to
};

}  // namespace zelk
