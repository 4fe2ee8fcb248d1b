#include "allocation_hooks.h"

#include <cstdlib>
#include <limits>
#include <new>

namespace {

constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();

std::size_t allocations = 0;
// How many more allocations succeed before every further one fails; kNever while disarmed.
std::size_t succeedingBeforeFailure = kNever;
bool madeToFail = false;
// The size from which every allocation fails; kNever while disarmed.
std::size_t failingSize = kNever;

}  // namespace

namespace allocation_hooks {

std::size_t count() { return allocations; }

void failAfter(std::size_t succeeding) {
  succeedingBeforeFailure = succeeding;
  madeToFail = false;
}

void failFrom(std::size_t bytes) {
  failingSize = bytes;
  madeToFail = false;
}

void disarm() {
  succeedingBeforeFailure = kNever;
  failingSize = kNever;
}

bool failed() { return madeToFail; }

}  // namespace allocation_hooks

void* operator new(std::size_t size) {
  if (size >= failingSize) {
    madeToFail = true;
    throw std::bad_alloc{};
  }
  if (succeedingBeforeFailure != kNever) {
    if (succeedingBeforeFailure == 0) {
      madeToFail = true;
      throw std::bad_alloc{};
    }
    --succeedingBeforeFailure;
  }
  ++allocations;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc{};
}
// Not inlined: GCC would otherwise see the free of a block from operator new and warn.
[[gnu::noinline]] void operator delete(void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept { std::free(block); }
