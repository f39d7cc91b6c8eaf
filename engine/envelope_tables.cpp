/*
 * Builds, shares and frees one heap table per envelope shape, with the mean of each.
 * acquireEnvelopeTables counts a user and, when a table is absent, allocates the whole set, has
 * buildEnvelopeTable fill it and averages each table; releaseEnvelopeTables frees the set when the
 * count returns to zero. Pointers, means and count are process-wide, so a voice must acquire
 * before it looks a table up and release only after its last read.
 */
#include "envelope_tables.h"

#include <array>
#include <cmath>
#include <mutex>
#include <new>

namespace zelk {

float* envelopeTables[kEnvelopeTableCount] = {};
float envelopeMeans[kEnvelopeTableCount] = {};
int32_t envelopeTableUsers = 0;

namespace {
constexpr std::array<float, kEnvelopeTableSize> makeOnes() {
    std::array<float, kEnvelopeTableSize> ones{};
    for (float& v : ones) v = 1.0f;
    return ones;
}
}  // namespace

// Constant-initialized and never allocated, so it can be read before any acquire and after the
// last release.
extern const std::array<float, kEnvelopeTableSize> envelopeOnes = makeOnes();

namespace {

// Float constants of the table formulas, fixed at load time (docs/exactness.md).
const float kLength = 1024.0f;
const float kInverseLength = 1.0f / kLength;
const float kPi = 3.141593f;  // one unit in the last place above the float nearest to pi
const float kTwoPi = kPi + kPi;
const float kThreePiOverTwo = kPi * 3.0f / 2.0f;

// Nulling each slot makes tablesExist report false, so the next acquire builds again.
// envelopeMeans keeps its old values.
void freeTables() noexcept {
    for (float*& table : envelopeTables) {
        delete[] table;
        table = nullptr;
    }
}

// Allocates every table before filling one; a failed allocation frees those already obtained,
// which leaves the full set or none.
bool allocateAndBuild() noexcept {
    for (int32_t t = 0; t < kEnvelopeTableCount; ++t) {
        delete[] envelopeTables[t];
        envelopeTables[t] = new (std::nothrow) float[kEnvelopeTableSize];
        if (!envelopeTables[t]) {
            freeTables();
            return false;
        }
    }
    for (int32_t t = 0; t < kEnvelopeTableCount; ++t) {
        // Slot t holds type t + 1, as None has no table; envelopeTableFor subtracts the same 1.
        buildEnvelopeTable(static_cast<EnvelopeType>(t + 1), envelopeTables[t]);
        double sum = 0.0;
        // Leaves out the spare entries from 1024 on; Triangle gives 512 / 1024 = 0.5.
        for (int32_t i = 0; i < kEnvelopeLength; ++i) sum += envelopeTables[t][i];
        envelopeMeans[t] = static_cast<float>(sum / kEnvelopeLength);
    }
    return true;
}

double gaussianOfSquare(double square, float variance) noexcept {
    return std::exp(-0.5 * (square / static_cast<double>(variance)));
}

}  // namespace

void buildEnvelopeTable(EnvelopeType type, float* table) noexcept {
    const float half = kLength / 2.0f;
    const float halfSquared = half * half;
    // The standard deviation is 512 / 3, so the bell falls to exp(-4.5), about 0.011, at both ends
    // and not to 0.
    const float variance = halfSquared / 9.0f;
    const float edgeLow = kLength * 0.3f;
    const float edgeHigh = kLength - edgeLow;
    const double steep = 3.3333333f;     // 3.33333325
    const double shallow = 1.6666666f;   // 1.66666663
    for (int32_t i = 0; i < kEnvelopeTableSize; ++i) {
        const float x = static_cast<float>(i);
        const float h = x * kInverseLength;
        const double xd = x;
        const double hd = h;
        float entry = 1.0f;
        switch (type) {
            case EnvelopeType::Sine: {
                // Starting at three quarters of a turn gives a raised sine: 0 at entry 0, 1 at
                // entry 512.
                const float a = static_cast<float>(static_cast<double>(kTwoPi) * hd +
                                                   static_cast<double>(kThreePiOverTwo));
                const float s = static_cast<float>(std::sin(static_cast<double>(a)));
                entry = static_cast<float>((static_cast<double>(s) + 1.0) * 0.5);
                break;
            }
            case EnvelopeType::Gaussian:
                // The polynomial is (x - 512) squared, which puts the peak of 1 at entry 512.
                entry = static_cast<float>(gaussianOfSquare(xd * xd - 1024.0 * xd + 262144.0, variance));
                break;
            case EnvelopeType::RectifiedSine: {
                const float a = static_cast<float>(static_cast<double>(kPi) * hd);
                entry = static_cast<float>(std::sin(static_cast<double>(a)));
                break;
            }
            case EnvelopeType::Triangle:
                entry = x < 512.0f ? 2.0f * h : 2.0f - 2.0f * h;
                break;
            case EnvelopeType::QuasiGaussian:
            case EnvelopeType::Trapezoid: {
                const bool gaussian = type == EnvelopeType::QuasiGaussian;
                if (x <= edgeLow) {
                    // Squeezes the bell's first half into the rising edge: 307.2 * 3.3333 / 2 =
                    // 512, the peak, where the plateau takes over.
                    const double g = static_cast<float>(xd * steep / 2.0);
                    entry = gaussian ? static_cast<float>(gaussianOfSquare(g * g - 1024.0 * g + 262144.0, variance))
                                     : static_cast<float>(hd * steep);
                } else if (x < edgeHigh) {
                    entry = 1.0f;
                } else {
                    // Maps 716.8 to 1024 onto the bell's second half, 512 to 1024.
                    const double g = static_cast<float>(
                        (xd - static_cast<double>(edgeHigh)) * shallow + 512.0);
                    entry = gaussian ? static_cast<float>(gaussianOfSquare(g * g - 1024.0 * g + 262144.0, variance))
                                     : static_cast<float>((1.0 - hd) * steep);
                }
                break;
            }
            case EnvelopeType::None:
                break;
        }
        table[i] = entry;
    }
}

namespace {
// Guards the tables' build, their user count and their freeing: instances may
// be opened and closed on several host threads at once. Never taken by the
// per-sample path, which reads only tables that its own voice keeps alive.
std::mutex envelopeTableLock;

// Call with envelopeTableLock held.
bool tablesExist() noexcept {
    for (const float* table : envelopeTables)
        if (!table) return false;
    return true;
}
}  // namespace

bool acquireEnvelopeTables() noexcept {
    const std::lock_guard<std::mutex> hold(envelopeTableLock);
    // Counted before the build and kept when it fails, so an acquire that returned false needs its
    // release too.
    ++envelopeTableUsers;
    if (tablesExist()) return true;
    return allocateAndBuild();
}

void releaseEnvelopeTables() noexcept {
    const std::lock_guard<std::mutex> hold(envelopeTableLock);
    --envelopeTableUsers;
    if (envelopeTableUsers == 0) freeTables();
}

bool envelopeTablesReady() noexcept {
    const std::lock_guard<std::mutex> hold(envelopeTableLock);
    return tablesExist();
}

}  // namespace zelk
