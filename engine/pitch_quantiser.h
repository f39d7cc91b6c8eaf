// Playback ratios held to a musical scale: the nearest allowed number of
// semitones from no change, the scale repeating every octave.
#pragma once

#include <cmath>
#include <cstdint>

namespace zelk {

// A set of allowed pitches: bit n allows n semitones above each octave of no
// change (bit 0 the octaves themselves). 0 leaves ratios as they are.
constexpr uint16_t kPitchSetOff = 0;
constexpr uint16_t kPitchSetSemitones = 0x0FFF;
constexpr uint16_t kPitchSetMajor = 0x0AB5;       // 0 2 4 5 7 9 11
constexpr uint16_t kPitchSetMinor = 0x05AD;       // 0 2 3 5 7 8 10
constexpr uint16_t kPitchSetPentatonic = 0x0295;  // 0 2 4 7 9

// The choices a quantise control lists, in order: Off, Semitones, Major,
// Minor, Pentatonic. Any other choice is Off.
inline uint16_t pitchSetForChoice(int32_t choice) noexcept {
    constexpr uint16_t kSets[] = {kPitchSetOff, kPitchSetSemitones, kPitchSetMajor, kPitchSetMinor,
                                  kPitchSetPentatonic};
    return choice >= 0 && choice < 5 ? kSets[choice] : kPitchSetOff;
}

// The allowed ratio nearest `ratio` in pitch. Ratios that are not positive
// and finite, and an empty set, are returned unchanged. Called at grain
// starts (and by variable-pitch grains when the pitch moves), under any
// rounding mode: the nearest whole semitone is found by floor, not by the
// mode's own rounding.
inline double quantisedRatio(double ratio, uint16_t set) noexcept {
    set &= 0x0FFFu;
    if (set == 0 || !(ratio > 0.0) || !(ratio < 1e300)) return ratio;
    // 2^(n / 12) for n = 0 .. 11, to double precision.
    static constexpr double kSemitone[12] = {
        1.0,
        1.0594630943592953,
        1.122462048309373,
        1.189207115002721,
        1.2599210498948732,
        1.3348398541700344,
        1.4142135623730951,
        1.4983070768766815,
        1.5874010519681994,
        1.681792830507429,
        1.7817974362806785,
        1.8877486253633868,
    };
    const double semitones = 12.0 * std::log2(ratio);
    const double nearest = std::floor(semitones + 0.5);
    // Every set holds a member within six semitones of any pitch; look both ways.
    double best = 0.0, bestDistance = 1e9;
    for (int32_t d = -6; d <= 6; ++d) {
        const double candidate = nearest + d;
        const int32_t n = static_cast<int32_t>(candidate);
        const int32_t pitchClass = ((n % 12) + 12) % 12;
        if (((set >> pitchClass) & 1u) == 0) continue;
        const double distance = std::fabs(candidate - semitones);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = candidate;
        }
    }
    const int32_t n = static_cast<int32_t>(best);
    const int32_t pitchClass = ((n % 12) + 12) % 12;
    return std::ldexp(kSemitone[pitchClass], (n - pitchClass) / 12);
}

}  // namespace zelk
