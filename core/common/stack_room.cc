#include "core/common/stack_room.h"

#include <pthread.h>

#include <cstdint>

namespace velmora {
namespace {

// The lowest address of the calling thread's stack (stacks grow down on every
// platform this builds for), or 0 when it cannot be read.
uintptr_t read_stack_floor() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  void* address = nullptr;
  size_t size = 0;
  const bool known = pthread_attr_getstack(&attributes, &address, &size) == 0;
  pthread_attr_destroy(&attributes);
  return known ? reinterpret_cast<uintptr_t>(address) : 0;
}

}  // namespace

size_t stack_room() {
  thread_local const uintptr_t floor = read_stack_floor();
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (floor == 0) return kUnknownStackRoom;
  return here > floor ? here - floor : 0;
}

}  // namespace velmora
