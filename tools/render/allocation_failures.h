// zelk-render's own operator new: the standard one, counting the allocations
// that fail. A module that cannot get its buffers may fall back to silence
// (its `new (std::nothrow)` returning null); its allocations reach this
// operator through the dynamic linker, so the tool finds out and says "out of
// memory" instead of writing the silence. Linked into the program alone.
#pragma once

#include <cstdint>

namespace zelk::render {

// Allocations through operator new that have failed in this process.
uint64_t failedAllocations();

}  // namespace zelk::render
