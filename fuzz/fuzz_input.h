// Reads typed values off a fuzzer's input bytes; past the end every read is 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace zelk::fuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data(data), size(size) {}

    bool empty() const { return at >= size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16); }
    int32_t i32() { return static_cast<int32_t>(u32()); }

    // A float from raw bits, or one of the values that break arithmetic.
    float value() {
        static const float special[] = {0.0f, -0.0f, 0.5f, 2.0f, 1.0f, -1.0f, 1e-40f, -1e-40f, 1e30f, -1e30f,
                                        3.4e38f, -3.4e38f, 2147483648.0f, std::numeric_limits<float>::quiet_NaN(),
                                        std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
        const uint8_t kind = byte();
        if (kind < 128) return special[kind % (sizeof special / sizeof special[0])];
        if (kind < 192) return static_cast<float>(static_cast<int8_t>(byte())) / 16.0f;
        const uint32_t bits = u32();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }

    // A sample rate a host may set: ordinary, fractional or hostile, but never
    // so large that ten seconds of it exhaust memory.
    float sampleRate() {
        static const float rates[] = {44100.0f, 48000.0f, 8000.0f, 96000.0f, 768000.0f, 1000.0f, 22050.5f, 0.0f,
                                      -44100.0f, std::numeric_limits<float>::quiet_NaN(),
                                      std::numeric_limits<float>::infinity()};
        const uint8_t kind = byte();
        if (kind < 200) return rates[kind % (sizeof rates / sizeof rates[0])];
        float f = value();
        if (f > 768000.0f && f < std::numeric_limits<float>::infinity()) f = 768000.0f;
        return f;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

}  // namespace zelk::fuzz
