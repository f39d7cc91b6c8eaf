// The envelope shapes a grain may take: their names, and the process-wide
// tables that hold them, with their lookup.
#pragma once

#include <array>
#include <cstdint>

#include "truncate.h"

namespace zelk {

enum class EnvelopeType : int32_t {
    None = 0,
    Sine = 1,
    Gaussian = 2,
    QuasiGaussian = 3,
    RectifiedSine = 4,
    Triangle = 5,
    Trapezoid = 6,
};

// The name of each type, in type order: the one list the pins, the tools and
// the plug-in descriptions take them from.
inline constexpr const char* kEnvelopeNames[] = {"None",           "Sine",     "Gaussian", "quasi-Gaussian",
                                                 "Rectified Sine", "Triangle", "Trapezoid"};
constexpr int32_t kEnvelopeTypeCount = static_cast<int32_t>(sizeof kEnvelopeNames / sizeof kEnvelopeNames[0]);
static_assert(kEnvelopeTypeCount == static_cast<int32_t>(EnvelopeType::Trapezoid) + 1,
              "a name for every envelope type");

constexpr int32_t kEnvelopeLength = 1024;
constexpr int32_t kEnvelopeTableSize = 1040;  // spare entries past 1024 keep index + 1 inside
constexpr int32_t kEnvelopeTableCount = kEnvelopeTypeCount - 1;  // every type but None

// Process-wide tables, built by the first voice and freed by the last; their
// build, user count and freeing happen under one lock, since hosts open and
// close instances on several threads.
extern float* envelopeTables[kEnvelopeTableCount];
extern int32_t envelopeTableUsers;

// Counts a user; builds the tables when they do not exist. Returns whether
// they exist afterwards (false only when memory ran out).
bool acquireEnvelopeTables() noexcept;
// Drops a user; the last one frees the tables.
void releaseEnvelopeTables() noexcept;
bool envelopeTablesReady() noexcept;

// Fills `table` (kEnvelopeTableSize entries) with the shape of `type` (1 to
// kEnvelopeTableCount).
void buildEnvelopeTable(EnvelopeType type, float* table) noexcept;

// Read by the types without a table: a table of ones yields exactly 1.0.
extern const std::array<float, kEnvelopeTableSize> envelopeOnes;

// The table that a type reads; the lookup needs no branch on the type.
inline const float* envelopeTableFor(int32_t type) noexcept {
    const uint32_t slot = static_cast<uint32_t>(type) - 1u;
    return slot < static_cast<uint32_t>(kEnvelopeTableCount) ? envelopeTables[slot] : envelopeOnes.data();
}

// The mean factor of each table over one grain, built with them; 1 for None.
extern float envelopeMeans[kEnvelopeTableCount];
inline float envelopeMeanFor(int32_t type) noexcept {
    const uint32_t slot = static_cast<uint32_t>(type) - 1u;
    return slot < static_cast<uint32_t>(kEnvelopeTableCount) ? envelopeMeans[slot] : 1.0f;
}

// Envelope factor at a position of 0 to 1024 entries over one grain.
inline float envelopeFactor(const float* table, float position) noexcept {
    const float e = position > 0.0f ? position : 0.0f;  // negative or NaN reads entry 0
    const int32_t k = truncateToInt32(e);
    float frac = e - static_cast<float>(k);
    // A position of 2^31 or more has no integer part (k is then the lowest
    // value, and frac huge); keep the factor between two neighbouring entries
    // instead of extrapolating from entry 0. Tested on k, off the FP unit.
    if (k == INT32_MIN) [[unlikely]] frac = 1.0f;
    const uint32_t index = static_cast<uint32_t>(k) & 1023u;
    const double t0 = table[index];
    const double t1 = table[index + 1];
    return static_cast<float>(t0 + (t1 - t0) * static_cast<double>(frac));
}

}  // namespace zelk
