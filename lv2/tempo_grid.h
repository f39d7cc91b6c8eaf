// The host's transport as a grid of note divisions: from its tempo, speed,
// meter and bar position, the samples on which each division starts, and the
// division's length. A plug-in turns these into Sync triggers and a grain
// rate. Plain arithmetic on the audio thread: no allocation, no call out.
#pragma once

#include <cmath>
#include <cstdint>
#include <iterator>

#include "module/pin_table.h"

namespace zelk::lv2 {

// The divisions a Sync port offers; the stored value indexes kDivisionWholes.
inline constexpr PinChoice kDivisionChoices[] = {
    {"Off", 0},   {"1/1", 1},          {"1/2", 2},         {"1/4", 3},           {"1/8", 4},           {"1/16", 5},
    {"1/32", 6},  {"1/8 dotted", 7},   {"1/8 triplet", 8}, {"1/16 dotted", 9},   {"1/16 triplet", 10},
};
// Each division's length in whole notes; Off has none.
inline constexpr double kDivisionWholes[] = {0.0,   1.0,        0.5,          0.25,          0.125,     0.0625,
                                             0.03125, 0.1875, 0.125 * 2 / 3, 0.0625 * 1.5, 0.0625 * 2 / 3};
static_assert(std::size(kDivisionChoices) == std::size(kDivisionWholes));

// What one time:Position event says; a field the host left out is NaN.
struct TransportUpdate {
    double beatsPerMinute = NAN;
    double speed = NAN;        // 0 stopped, 1 playing at tempo
    double barBeat = NAN;      // beats since the bar began
    double beatsPerBar = NAN;
    double beatUnit = NAN;     // the note value of a beat: 4 = a quarter
};

class TempoGrid {
public:
    // Tempos the grid follows; outside them (0, NaN, negative) it stands.
    static constexpr double kLowestTempo = 1.0;
    static constexpr double kHighestTempo = 1000.0;

    // Audio thread. A choice outside the list is Off.
    void setDivision(int32_t value) noexcept {
        const double wholes =
            value >= 0 && value < static_cast<int32_t>(std::size(kDivisionWholes)) ? kDivisionWholes[value] : 0.0;
        if (wholes != division) located = true;  // the next start is found afresh
        division = wholes;
    }

    // Audio thread, at the sample the event belongs to (the next one fill
    // writes). Fields present replace the last ones; a new position starts a
    // division on this sample only if it lies on the division's start.
    void update(const TransportUpdate& u, double sampleRate) noexcept {
        if (u.beatsPerMinute == u.beatsPerMinute) tempo = u.beatsPerMinute;
        if (u.speed == u.speed) speed = u.speed;
        if (u.beatsPerBar == u.beatsPerBar) beatsPerBar = u.beatsPerBar;
        if (u.beatUnit == u.beatUnit) beatUnit = u.beatUnit;
        if (u.barBeat == u.barBeat) beat = u.barBeat;
        // A new position or meter: the next start is found afresh.
        if (u.barBeat == u.barBeat || u.beatsPerBar == u.beatsPerBar || u.beatUnit == u.beatUnit) located = true;
        rate = sampleRate;
    }

    // True while the host's transport rolls at a tempo the grid follows,
    // its bar position is known and a division is chosen.
    bool following() const noexcept {
        const double length = divisionBeats();
        return rolling() && length > 0.0 && length >= 2.0 * beatStep();
    }

    // The division's length at the host's tempo and speed, in ms; 0 while
    // the grid does not follow.
    double periodMs() const noexcept {
        return following() ? divisionBeats() / beatStep() / rate * 1000.0 : 0.0;
    }

    // Audio thread: the Sync signal of the next `count` samples, 1 on the
    // sample nearest each division's start (a bar's start is one)
    // and 0 elsewhere, and the position moved on by them.
    void fill(float* sync, int32_t count) noexcept {
        for (int32_t i = 0; i < count; ++i) sync[i] = 0.0f;
        if (count <= 0) return;
        const double step = beatStep();
        const double bar = beatsPerBar;
        if (!rolling()) {
            since += count;
            located = false;
            return;
        }
        if (!following()) {
            // No division, or one too short to follow: the position moves on,
            // and the next start is found once there is one.
            beat = std::fmod(beat + count * step, bar);
            since += count;
            located = true;
            return;
        }
        const double length = divisionBeats();
        if (located) {
            // A position outside the bar (a pre-roll, say): taken into it.
            if (!(beat >= 0.0 && beat < bar)) beat = std::fmod(std::fmod(beat, bar) + bar, bar);
            // A locate or a resent position: the first start at or after it,
            // unless that is the start made moments ago, sent again.
            pending = std::fmin(std::ceil((beat - 0.5 * step) / length) * length, bar);
            if ((pending - beat) / step < 0.5 && since < length / step / 2.0) passStart(length, bar);
            located = false;
        }
        int32_t i = 0;
        for (;;) {
            const double ahead = std::fmax(std::floor((pending - beat) / step + 0.5), 0.0);
            if (!(ahead <= static_cast<double>(count - 1 - i))) {
                const int32_t left = count - i;
                beat += left * step;
                since += left;
                return;
            }
            // Sample i + ahead is the one nearest the start.
            const auto n = static_cast<int32_t>(ahead);
            i += n;
            beat += n * step;
            sync[i] = 1.0f;
            since = 0;
            passStart(length, bar);
        }
    }

private:
    bool meterKnown() const noexcept {
        return std::isfinite(beatsPerBar) && beatsPerBar > 0.0 && beatsPerBar <= 256.0 && std::isfinite(beatUnit) &&
               beatUnit >= 1.0 && beatUnit <= 256.0;
    }
    // The transport moves at a tempo the grid follows, from a known position.
    bool rolling() const noexcept { return beatStep() > 0.0 && meterKnown() && std::isfinite(beat); }
    double divisionBeats() const noexcept { return meterKnown() ? division * beatUnit : 0.0; }
    // Beats per sample; 0 when stopped or at a tempo the grid does not follow.
    double beatStep() const noexcept {
        const bool playing = tempo >= kLowestTempo && tempo <= kHighestTempo && speed > 0.0 && speed <= 16.0;
        return playing && rate > 0.0 ? tempo * speed / 60.0 / rate : 0.0;
    }
    // The start `pending` is reached: the next one is a division on, or the
    // next bar's start; a bar's start takes the position into the next bar.
    void passStart(double length, double bar) noexcept {
        if (pending >= bar) {
            beat -= bar;  // up to half a sample before the bar's start
            pending = 0.0;
        }
        pending = std::fmin(pending + length, bar);
    }

    double division = 0.0;   // whole notes
    double tempo = NAN;
    double speed = 0.0;
    double beat = NAN;       // the bar position of the next sample
    double pending = 0.0;    // the bar position of the next division start, the bar's end at most
    double beatsPerBar = 4.0;
    double beatUnit = 4.0;
    double rate = 0.0;
    double since = 1e300;    // samples since the last start
    bool located = false;
};

}  // namespace zelk::lv2
