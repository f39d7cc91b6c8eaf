/*
 * Ties one counted use of the shared envelope tables to each voice's lifetime.
 */
#include "grain_voice.h"

namespace zelk {

GrainVoice::GrainVoice(const RecordBuffer& record) noexcept : record(record) {
    acquireEnvelopeTables();
}

GrainVoice::~GrainVoice() { releaseEnvelopeTables(); }

}  // namespace zelk
