// A progress bar on standard error, drawn once a render has taken a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zelk::render {

// Draws a text bar that overwrites itself on one line. update() expects `done` between 0 and the
// total, since the bar's two string lengths come from it.
class ProgressBar {
public:
    ProgressBar(int64_t total, bool shown) : total(total), shown(shown), start(std::chrono::steady_clock::now()) {}
    void update(int64_t done) {
        if (!shown || total <= 0 || std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) return;
        constexpr int kWidth = 40;
        const int percent = static_cast<int>(100.0 * static_cast<double>(done) / static_cast<double>(total));
        // Redraws only when the whole percentage changes, so frequent calls cost little output.
        if (percent == drawnPercent) return;
        // Integer division rounds down: 37% fills 14 of 40 places.
        const int filled = kWidth * percent / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<size_t>(filled), '#').c_str(),
                     std::string(static_cast<size_t>(kWidth - filled), ' ').c_str(), percent);
        drawnPercent = percent;
    }
    void finish() {
        // Overwrites the 47-column bar with 60 spaces, and writes nothing if no bar was drawn.
        if (drawnPercent >= 0) std::fprintf(stderr, "\r%60s\r", "");
        drawnPercent = -1;
    }

private:
    int64_t total;
    bool shown;
    std::chrono::steady_clock::time_point start;
    int drawnPercent = -1;
};

}  // namespace zelk::render
