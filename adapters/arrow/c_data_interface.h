#pragma once

// The Arrow C data and C stream interfaces: the ABI through which Arrow
// implementations in one process hand each other columnar data without
// copying it. The definitions are the standard ones, guarded by the standard
// macros so that they coexist with any other copy of them.

#include <cstdint>

extern "C" {

#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE

#define ARROW_FLAG_DICTIONARY_ORDERED 1
#define ARROW_FLAG_NULLABLE 2
#define ARROW_FLAG_MAP_KEYS_SORTED 4

struct ArrowSchema {
  // Array type description.
  const char* format;
  const char* name;
  const char* metadata;
  int64_t flags;
  int64_t n_children;
  struct ArrowSchema** children;
  struct ArrowSchema* dictionary;

  // Release callback; null once released.
  void (*release)(struct ArrowSchema*);
  // Opaque producer-specific data.
  void* private_data;
};

struct ArrowArray {
  // Array data description.
  int64_t length;
  int64_t null_count;
  int64_t offset;
  int64_t n_buffers;
  int64_t n_children;
  const void** buffers;
  struct ArrowArray** children;
  struct ArrowArray* dictionary;

  // Release callback; null once released.
  void (*release)(struct ArrowArray*);
  // Opaque producer-specific data.
  void* private_data;
};

#endif  // ARROW_C_DATA_INTERFACE

#ifndef ARROW_C_STREAM_INTERFACE
#define ARROW_C_STREAM_INTERFACE

struct ArrowArrayStream {
  // The schema of every array of the stream. Returns 0 or an errno code.
  int (*get_schema)(struct ArrowArrayStream*, struct ArrowSchema* out);
  // The next array; a released array (release null) marks the end. Returns 0
  // or an errno code.
  int (*get_next)(struct ArrowArrayStream*, struct ArrowArray* out);
  // A description of the last error, valid until the next call on the stream.
  const char* (*get_last_error)(struct ArrowArrayStream*);

  // Release callback; null once released.
  void (*release)(struct ArrowArrayStream*);
  // Opaque producer-specific data.
  void* private_data;
};

#endif  // ARROW_C_STREAM_INTERFACE

}  // extern "C"
