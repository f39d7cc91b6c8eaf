// The transport's grid of divisions: on which samples the Sync triggers fall.
#include "lv2/tempo_grid.h"

#include <gtest/gtest.h>

#include <vector>

namespace zelk::lv2 {
namespace {

constexpr double kRate = 48000.0;

TransportUpdate rolling(double bpm, double barBeat, double beatsPerBar = 4.0, double beatUnit = 4.0) {
    return {bpm, 1.0, barBeat, beatsPerBar, beatUnit};
}

// The samples of `total` that carry a trigger, filled in runs of `run`;
// `updates` are sent at the start of the runs that hold their sample.
std::vector<int64_t> triggers(TempoGrid& grid, int64_t total, int32_t run,
                              const std::vector<std::pair<int64_t, TransportUpdate>>& updates = {}) {
    std::vector<int64_t> at;
    std::vector<float> sync(static_cast<size_t>(run));
    size_t next = 0;
    for (int64_t t = 0; t < total;) {
        int32_t n = static_cast<int32_t>(std::min<int64_t>(run, total - t));
        if (next < updates.size() && updates[next].first < t + n && updates[next].first > t)
            n = static_cast<int32_t>(updates[next].first - t);  // a run ends where an event falls
        if (next < updates.size() && updates[next].first == t) grid.update(updates[next++].second, kRate);
        grid.fill(sync.data(), n);
        for (int32_t i = 0; i < n; ++i) {
            if (sync[i] == 1.0f) at.push_back(t + i);
            else EXPECT_EQ(sync[i], 0.0f);
        }
        t += n;
    }
    return at;
}

TEST(TempoGrid, DivisionsFallOnTheirSamplesAtAnyRunLength) {
    struct Case {
        int32_t division;
        double bpm, beatsPerBar, beatUnit;
        std::vector<int64_t> expected;  // the first triggers
    };
    // 120 BPM at 48 kHz: 24000 samples a beat.
    const Case cases[] = {
        {3, 120, 4, 4, {0, 24000, 48000, 72000, 96000}},                  // 1/4
        {1, 120, 4, 4, {0, 96000}},                                       // 1/1 of a 4/4 bar
        {6, 120, 4, 4, {0, 3000, 6000, 9000}},                            // 1/32
        {8, 120, 4, 4, {0, 8000, 16000, 24000}},                          // 1/8 triplet
        {7, 120, 4, 4, {0, 18000, 36000, 54000, 72000, 90000, 96000}},  // 1/8 dotted: the bar starts afresh
        {10, 90, 4, 4, {0, 5333, 10667, 16000}},                          // 1/16 triplet: the nearest samples
        {3, 120, 6, 8, {0, 48000, 96000, 144000}},                        // 1/4 in 6/8: two eighth beats
        {1, 120, 3, 4, {0, 72000, 144000}},                               // 1/1 in 3/4: every bar
    };
    for (const Case& c : cases) {
        for (int32_t run : {1, 97, 4096}) {
            TempoGrid grid;
            grid.setDivision(c.division);
            const int64_t total = c.expected.back() + 1;
            const auto at = triggers(grid, total, run, {{0, rolling(c.bpm, 0.0, c.beatsPerBar, c.beatUnit)}});
            EXPECT_EQ(at, c.expected) << "division " << c.division << " run " << run;
        }
    }
}

TEST(TempoGrid, PeriodIsTheDivisionAtTheHostsTempoAndSpeed) {
    TempoGrid grid;
    grid.setDivision(5);  // 1/16
    grid.update(rolling(120, 0.0), kRate);
    EXPECT_DOUBLE_EQ(grid.periodMs(), 125.0);
    grid.update({NAN, 2.0, NAN, NAN, NAN}, kRate);  // double speed
    EXPECT_DOUBLE_EQ(grid.periodMs(), 62.5);
    grid.setDivision(0);
    EXPECT_EQ(grid.periodMs(), 0.0);
    EXPECT_FALSE(grid.following());
}

TEST(TempoGrid, NoTriggersWithoutARollingTransportAtATempo) {
    const TransportUpdate standing[] = {
        {120, 0.0, 0.0, 4, 4},      // stopped
        {0, 1.0, 0.0, 4, 4},        // tempo 0
        {NAN, 1.0, 0.0, 4, 4},      // no tempo
        {INFINITY, 1.0, 0.0, 4, 4},
        {-120, 1.0, 0.0, 4, 4},
        {120, 1.0, NAN, 4, 4},      // no position
        {120, 1.0, 0.0, 0, 4},      // no meter
        {120, 1.0, 0.0, 4, 0.5},
        {120, -1.0, 0.0, 4, 4},     // backwards
    };
    for (const TransportUpdate& u : standing) {
        TempoGrid grid;
        grid.setDivision(3);
        EXPECT_TRUE(triggers(grid, 100000, 512, {{0, u}}).empty());
        EXPECT_FALSE(grid.following());
        EXPECT_EQ(grid.periodMs(), 0.0);
    }
    TempoGrid never;  // no transport at all
    never.setDivision(3);
    EXPECT_TRUE(triggers(never, 100000, 512).empty());
    TempoGrid off;  // transport, but Sync Off or a choice outside the list
    for (int32_t division : {0, 11, -1, 32767}) {
        off.setDivision(division);
        EXPECT_TRUE(triggers(off, 100000, 512, {{0, rolling(120, 0.0)}}).empty());
    }
}

TEST(TempoGrid, StopsJumpsAndResentPositions) {
    // Stopped at 30000, started again at 40000 from the bar's start.
    TempoGrid a;
    a.setDivision(3);
    EXPECT_EQ(triggers(a, 90000, 256,
                       {{0, rolling(120, 0.0)}, {30000, {120, 0.0, 1.25, 4, 4}}, {40000, rolling(120, 0.0)}}),
              (std::vector<int64_t>{0, 24000, 40000, 64000, 88000}));
    // A locate into the middle of a beat waits for the next one.
    TempoGrid b;
    b.setDivision(3);
    EXPECT_EQ(triggers(b, 60000, 256, {{0, rolling(120, 2.5)}}), (std::vector<int64_t>{12000, 36000}));
    // A position that wraps past the bar, and a negative one (a pre-roll).
    TempoGrid c;
    c.setDivision(3);
    EXPECT_EQ(triggers(c, 30000, 256, {{0, rolling(120, -0.5)}}), (std::vector<int64_t>{12000}));
    // A host that sends the position with every run, as far as its own
    // clock has it (rounded), gives the triggers of one that sent it once.
    TempoGrid once, every;
    once.setDivision(5);
    every.setDivision(5);
    std::vector<std::pair<int64_t, TransportUpdate>> updates;
    for (int64_t t = 0; t < 200000; t += 1000)
        updates.push_back({t, rolling(120, std::fmod(static_cast<float>(t / 24000.0), 4.0f))});
    EXPECT_EQ(triggers(every, 200000, 1000, updates), triggers(once, 200000, 1000, {{0, rolling(120, 0.0)}}));
    // A host whose clock lags a few samples resends the start just made:
    // it does not start again (a second edge would restart the grains).
    TempoGrid lagging;
    lagging.setDivision(5);
    const double step = 120.0 / 60.0 / kRate;
    EXPECT_EQ(triggers(lagging, 7000, 1, {{0, rolling(120, 0.0)}, {3, rolling(120, 0.2 * step)}}),
              (std::vector<int64_t>{0, 6003}));
    // A tempo change moves the next starts.
    TempoGrid d;
    d.setDivision(3);
    EXPECT_EQ(triggers(d, 73000, 512, {{0, rolling(120, 0.0)}, {24000, rolling(60, 1.0)}}),
              (std::vector<int64_t>{0, 24000, 72000}));
}

}  // namespace
}  // namespace zelk::lv2
