/*
 * Turns a signal name such as sine:440 into a mono source that computes its samples as they are
 * read. makeSignal() strips the plain: prefix, checks the parameters and hands them to a
 * TestSignal, whose read() takes raw samples from next() and scales them by fadeGain(). Position,
 * noise state and next click time carry over between reads, so the result does not depend on the
 * block size; rewind() resets the three together.
 */
#include "tools/render/signals.h"

#include <algorithm>
#include <cmath>

#include "tools/render/message_text.h"
#include "tools/render/pin_options.h"

namespace zelk::render {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// The faded signals rise from and fall to silence over their first and last
// 5 ms (a raised cosine), so that a render of them neither starts nor ends
// with a step; "plain:" before a name gives the signal without them.
constexpr double kFadeSeconds = 0.005;
constexpr char kPlainPrefix[] = "plain:";

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

bool positiveParameter(const std::string& name, const std::string& text, double& value, std::string& error) {
    if (!parseFiniteNumber(text, value) || value <= 0.0) {
        error = "INPUT " + quoted(name) + ": " + quoted(text) + " is not a positive number";
        return false;
    }
    return true;
}

enum class Shape { Sine, Noise, Clicks, Sweep, Dc };

class TestSignal final : public SoundSource {
public:
    // The fade is a whole number of frames: 240 at 48000 Hz, 221 at 44100 Hz (220.5 rounded up).
    // Half the length caps it so that the two fades cannot overlap: 100 frames get 50. A single
    // frame gets 0, which read() takes as no fade.
    TestSignal(Shape shape, int64_t frames, double rate, double a, double b, bool faded)
        : shape(shape), length(frames), rate(rate), a(a), b(b),
          fadeFrames(faded ? std::min(static_cast<int64_t>(std::ceil(kFadeSeconds * rate)), frames / 2) : 0) {
        rewind();
    }
    int channels() const override { return 1; }
    double sampleRate() const override { return rate; }
    bool rewind() override {
        position = 0;
        noise = 12345;  // fixed: the same noise on every run
        nextClick = 0.0;
        return true;
    }
    int64_t read(float* out, int64_t frames) override {
        const int64_t n = std::min(frames, length - position);
        for (int64_t i = 0; i < n; ++i) {
            // next() advances position, so the frame that fadeGain() needs is noted first.
            const int64_t here = position;
            const float x = next();
            out[i] = fadeFrames > 0 ? static_cast<float>(x * fadeGain(here)) : x;
        }
        return n;
    }

private:
    // 0 at the first and the last sample, 1 from fadeFrames in.
    double fadeGain(int64_t frame) const {
        // Distance to the nearer end, so one formula serves both fades. With 240 fade frames, edge
        // 0 gives 0, edge 120 gives 0.5 and edge 240 gives 1.
        const int64_t edge = std::min(frame, length - 1 - frame);
        if (edge >= fadeFrames) return 1.0;
        const double s = std::sin(0.25 * kTwoPi * static_cast<double>(edge) / static_cast<double>(fadeFrames));
        return s * s;
    }

    float next() {
        const double t = static_cast<double>(position++) / rate;
        switch (shape) {
            case Shape::Sine:
                return static_cast<float>(0.5 * std::sin(kTwoPi * a * t));
            case Shape::Noise:
                // The generator relies on unsigned arithmetic wrapping modulo 2^32. Its upper 24
                // bits, divided by 2^24 and shifted, give values from -0.5 to just under 0.5.
                noise = noise * 1664525u + 1013904223u;
                return static_cast<float>(static_cast<double>(noise >> 8) / 16777216.0 - 0.5);
            case Shape::Clicks: {
                // A click in the sample where each multiple of the interval falls.
                const double here = static_cast<double>(position - 1);
                // nextClick is in frames and keeps its fraction, so rounding does not pile up: 0.1
                // ms at 44100 Hz is 4.41 frames, with clicks in frames 0, 4, 8, 13 and 17. An
                // interval under one frame would fall behind position, so it gives a click in
                // every sample instead.
                if (nextClick >= here + 1.0) return 0.0f;
                const double step = a * 0.001 * rate;
                nextClick = step >= 1.0 ? nextClick + step : here + 1.0;
                return 1.0f;
            }
            case Shape::Sweep: {
                // Exponential sweep from a to b: equal time per octave.
                const double seconds = static_cast<double>(length) / rate;
                // The frequency at t is a * exp(k * t / seconds), and the phase is its integral.
                // From 20 to 20000 Hz, k is about 6.91 and the halfway frequency about 632 Hz;
                // with b below a, k is negative and the sweep falls.
                const double k = std::log(b / a);
                return static_cast<float>(0.5 * std::sin(kTwoPi * a * seconds / k * (std::exp(k * t / seconds) - 1.0)));
            }
            case Shape::Dc:
                return static_cast<float>(a);
        }
        return 0.0f;
    }

    Shape shape;
    int64_t length, position = 0;
    // By shape, a is the frequency in Hz, the click interval in ms, the sweep's start or the
    // constant level; b is the sweep's end.
    double rate, a, b;
    int64_t fadeFrames;
    uint32_t noise = 12345;
    double nextClick = 0.0;
};

// `name` without the plain prefix; `given` as written, for the messages.
bool sweepRange(const std::string& name, const std::string& given, double& f0, double& f1, std::string& error) {
    f0 = 20.0;
    f1 = 20000.0;
    if (name == "sweep") return true;
    const std::string rest = name.substr(6);
    const size_t colon = rest.find(':');
    if (colon == std::string::npos) {
        error = "INPUT " + quoted(given) + ": expected sweep:F0:F1";
        return false;
    }
    return positiveParameter(given, rest.substr(0, colon), f0, error) &&
           positiveParameter(given, rest.substr(colon + 1), f1, error);
}

std::string withoutPlainPrefix(const std::string& name) {
    // sizeof counts the terminating zero, hence the - 1. One prefix is removed, so
    // plain:plain:noise becomes plain:noise, which is no signal.
    return startsWith(name, kPlainPrefix) ? name.substr(sizeof kPlainPrefix - 1) : name;
}

}  // namespace

bool isSignalName(const std::string& given) {
    const std::string name = withoutPlainPrefix(given);
    // The parameters are not looked at: sine:0 counts as a signal name here and is refused with a
    // reason by makeSignal().
    return name == "noise" || name == "sweep" || startsWith(name, "sine:") || startsWith(name, "clicks:") ||
           startsWith(name, "sweep:") || startsWith(name, "dc:");
}

std::unique_ptr<SoundSource> makeSignal(const std::string& given, int64_t frames, double sampleRate,
                                        std::string& error) {
    const std::string name = withoutPlainPrefix(given);
    double a = 0.0, b = 0.0;
    Shape shape;
    if (startsWith(name, "sine:")) {
        if (!positiveParameter(given, name.substr(5), a, error)) return nullptr;
        shape = Shape::Sine;
    } else if (name == "noise") {
        shape = Shape::Noise;
    } else if (startsWith(name, "clicks:")) {
        if (!positiveParameter(given, name.substr(7), a, error)) return nullptr;
        shape = Shape::Clicks;
    } else if (name == "sweep" || startsWith(name, "sweep:")) {
        if (!sweepRange(name, given, a, b, error)) return nullptr;
        shape = Shape::Sweep;
    } else if (startsWith(name, "dc:")) {
        // Unlike the other parameters, a level may be zero or negative.
        if (!parseFiniteNumber(name.substr(3), a)) {
            error = "INPUT " + quoted(given) + ": " + quoted(name.substr(3)) + " is not a finite number";
            return nullptr;
        }
        shape = Shape::Dc;
    } else {
        error = "INPUT " + quoted(given) + ": not a test signal";
        return nullptr;
    }
    // A constant stays one: faded, it would stream.
    const bool faded = name == given && shape != Shape::Dc;
    return std::make_unique<TestSignal>(shape, frames, sampleRate, a, b, faded);
}

}  // namespace zelk::render
