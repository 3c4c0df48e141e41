#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

// The bodies of the fuzz targets, callable from libFuzzer's entry point and
// from the test that replays the corpus. Each returns 0; an input that breaks
// one of the properties they check aborts the process.

// The bytes as a log (read to its end), as one record payload (which, when it
// decodes, must re-encode stably and read back the same inside a frame).
int fuzz_log_frames(const uint8_t* data, size_t size);

// The bytes as a snapshot file, again with every section's checksum repaired
// so that decoding is reached, and as the payload of one entity section.
int fuzz_snapshot(const uint8_t* data, size_t size);

}  // namespace velmora
