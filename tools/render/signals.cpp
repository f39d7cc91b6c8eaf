#include "tools/render/signals.h"

#include <cmath>
#include <cstdint>

#include "tools/render/pin_options.h"

namespace zelk::render {

namespace {

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

bool positiveParameter(const std::string& name, const std::string& text, double& value, std::string& error) {
    if (!parseFiniteNumber(text, value) || value <= 0.0) {
        error = "INPUT " + name + ": '" + text + "' is not a positive number";
        return false;
    }
    return true;
}

}  // namespace

bool isSignalName(const std::string& name) {
    return name == "noise" || name == "sweep" || startsWith(name, "sine:") || startsWith(name, "clicks:") ||
           startsWith(name, "sweep:") || startsWith(name, "dc:");
}

bool makeSignal(const std::string& name, double seconds, double sampleRate, Audio& audio, std::string& error) {
    const size_t frames = static_cast<size_t>(std::llround(seconds * sampleRate));
    audio.sampleRate = sampleRate;
    audio.channels.assign(1, std::vector<float>(frames, 0.0f));
    std::vector<float>& x = audio.channels[0];
    constexpr double kTwoPi = 6.283185307179586;
    if (startsWith(name, "sine:")) {
        double frequency = 0.0;
        if (!positiveParameter(name, name.substr(5), frequency, error)) return false;
        for (size_t i = 0; i < frames; ++i) x[i] = static_cast<float>(0.5 * std::sin(kTwoPi * frequency * static_cast<double>(i) / sampleRate));
    } else if (name == "noise") {
        uint32_t state = 12345;  // fixed: the same noise on every run
        for (size_t i = 0; i < frames; ++i) {
            state = state * 1664525u + 1013904223u;
            x[i] = static_cast<float>((static_cast<double>(state >> 8) / 16777216.0 - 0.5));
        }
    } else if (startsWith(name, "clicks:")) {
        double interval = 0.0;
        if (!positiveParameter(name, name.substr(7), interval, error)) return false;
        const double step = interval * 0.001 * sampleRate;
        for (double at = 0.0; at < static_cast<double>(frames); at += step) x[static_cast<size_t>(at)] = 1.0f;
    } else if (name == "sweep" || startsWith(name, "sweep:")) {
        double f0 = 20.0, f1 = 20000.0;
        if (name != "sweep") {
            const std::string rest = name.substr(6);
            const size_t colon = rest.find(':');
            if (colon == std::string::npos || !positiveParameter(name, rest.substr(0, colon), f0, error) ||
                !positiveParameter(name, rest.substr(colon + 1), f1, error)) {
                if (error.empty()) error = "INPUT " + name + ": expected sweep:F0:F1";
                return false;
            }
        }
        // Exponential sweep: equal time per octave.
        const double k = std::log(f1 / f0);
        for (size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / sampleRate;
            const double phase = kTwoPi * f0 * seconds / k * (std::exp(k * t / seconds) - 1.0);
            x[i] = static_cast<float>(0.5 * std::sin(phase));
        }
    } else if (startsWith(name, "dc:")) {
        double level = 0.0;
        if (!parseFiniteNumber(name.substr(3), level)) {
            error = "INPUT " + name + ": '" + name.substr(3) + "' is not a finite number";
            return false;
        }
        for (float& v : x) v = static_cast<float>(level);
    } else {
        error = "INPUT " + name + ": not a test signal";
        return false;
    }
    return true;
}

}  // namespace zelk::render
