// Replaces every form of operator new in the test program, so that a test can
// make allocations fail on demand.
#pragma once

namespace zelk::test {

// The next `count` allocations succeed, the one after fails, and so on until
// this is called with -1 (never fail).
void failAllocationsAfter(int count);

}  // namespace zelk::test
