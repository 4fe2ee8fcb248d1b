// The operator new and delete of a test binary that links allocation_hooks.cpp: every
// allocation is counted, and a test can make allocations fail from a chosen one on. Array and
// nothrow forms reach these through the standard library's defaults.
#pragma once

#include <cstddef>

namespace allocation_hooks {

// Allocations made so far.
std::size_t count();

// The next `succeeding` allocations succeed and every one after them throws std::bad_alloc,
// until disarm().
void failAfter(std::size_t succeeding);
void disarm();

// Whether an allocation was made to fail since the last failAfter.
bool failed();

}  // namespace allocation_hooks
