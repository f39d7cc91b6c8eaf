#include "grain_voice.h"

namespace zelk {

GrainVoice::GrainVoice(float* buffer, int32_t mask) noexcept : buffer(buffer), mask(mask) {
    acquireEnvelopeTables();
}

GrainVoice::~GrainVoice() { releaseEnvelopeTables(); }

}  // namespace zelk
