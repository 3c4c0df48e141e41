/*
 * Hands libFuzzer's input to the log-frames fuzz target.
 */
#include "adapters/storage/wal/fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return velmora::fuzz_log_frames(data, size); }
