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
// Every allocation of `bytes` or more fails, and the others succeed, until disarm(): for a path
// whose one large allocation is to fail while its small ones (an error's text) are made.
void failFrom(std::size_t bytes);
void disarm();

// Whether an allocation was made to fail since the last failAfter.
bool failed();

}  // namespace allocation_hooks
