#include "tools/render/signals.h"

#include <algorithm>
#include <cmath>

#include "tools/render/message_text.h"
#include "tools/render/pin_options.h"

namespace zelk::render {

namespace {

constexpr double kTwoPi = 6.283185307179586;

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
    TestSignal(Shape shape, int64_t frames, double rate, double a, double b)
        : shape(shape), length(frames), rate(rate), a(a), b(b) { rewind(); }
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
        for (int64_t i = 0; i < n; ++i) out[i] = next();
        return n;
    }

private:
    float next() {
        const double t = static_cast<double>(position++) / rate;
        switch (shape) {
            case Shape::Sine:
                return static_cast<float>(0.5 * std::sin(kTwoPi * a * t));
            case Shape::Noise:
                noise = noise * 1664525u + 1013904223u;
                return static_cast<float>(static_cast<double>(noise >> 8) / 16777216.0 - 0.5);
            case Shape::Clicks: {
                // A click in the sample where each multiple of the interval falls.
                const double here = static_cast<double>(position - 1);
                if (nextClick >= here + 1.0) return 0.0f;
                const double step = a * 0.001 * rate;
                nextClick = step >= 1.0 ? nextClick + step : here + 1.0;
                return 1.0f;
            }
            case Shape::Sweep: {
                // Exponential sweep from a to b: equal time per octave.
                const double seconds = static_cast<double>(length) / rate;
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
    double rate, a, b;
    uint32_t noise = 12345;
    double nextClick = 0.0;
};

bool sweepRange(const std::string& name, double& f0, double& f1, std::string& error) {
    f0 = 20.0;
    f1 = 20000.0;
    if (name == "sweep") return true;
    const std::string rest = name.substr(6);
    const size_t colon = rest.find(':');
    if (colon == std::string::npos) {
        error = "INPUT " + quoted(name) + ": expected sweep:F0:F1";
        return false;
    }
    return positiveParameter(name, rest.substr(0, colon), f0, error) &&
           positiveParameter(name, rest.substr(colon + 1), f1, error);
}

}  // namespace

bool isSignalName(const std::string& name) {
    return name == "noise" || name == "sweep" || startsWith(name, "sine:") || startsWith(name, "clicks:") ||
           startsWith(name, "sweep:") || startsWith(name, "dc:");
}

std::unique_ptr<SoundSource> makeSignal(const std::string& name, int64_t frames, double sampleRate,
                                        std::string& error) {
    double a = 0.0, b = 0.0;
    Shape shape;
    if (startsWith(name, "sine:")) {
        if (!positiveParameter(name, name.substr(5), a, error)) return nullptr;
        shape = Shape::Sine;
    } else if (name == "noise") {
        shape = Shape::Noise;
    } else if (startsWith(name, "clicks:")) {
        if (!positiveParameter(name, name.substr(7), a, error)) return nullptr;
        shape = Shape::Clicks;
    } else if (name == "sweep" || startsWith(name, "sweep:")) {
        if (!sweepRange(name, a, b, error)) return nullptr;
        shape = Shape::Sweep;
    } else if (startsWith(name, "dc:")) {
        if (!parseFiniteNumber(name.substr(3), a)) {
            error = "INPUT " + quoted(name) + ": " + quoted(name.substr(3)) + " is not a finite number";
            return nullptr;
        }
        shape = Shape::Dc;
    } else {
        error = "INPUT " + quoted(name) + ": not a test signal";
        return nullptr;
    }
    return std::make_unique<TestSignal>(shape, frames, sampleRate, a, b);
}

}  // namespace zelk::render
