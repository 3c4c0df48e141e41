#pragma once

#include <cstddef>

namespace velmora {

// How many bytes of the calling thread's stack lie below the caller's frame,
// that is, how deep the caller may still recurse. Work whose recursion grows
// with its input (a parser on nested brackets, an operator tree pulling its
// inputs) compares its need with this before it starts, so that a thread with
// a small stack gets an error instead of a crash. The bounds of the thread's
// stack are read once per thread; later calls cost a subtraction. When the
// bounds cannot be read the answer is kUnknownStackRoom, a size that callers
// treat as ample.
size_t stack_room();

inline constexpr size_t kUnknownStackRoom = size_t{8} << 20;

}  // namespace velmora
