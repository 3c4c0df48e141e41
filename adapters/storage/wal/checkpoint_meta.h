#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.h"
#include "core/common/ids.h"

namespace velmora {

// The content of "checkpoint.meta": where the latest checkpoint left the log.
// Log files from `sequence` on hold everything logged after it.
struct CheckpointMeta {
  EpochId epoch;
  uint64_t sequence = 0;
  uint64_t time_ms = 0;
  TxId tx;

  friend bool operator==(const CheckpointMeta&, const CheckpointMeta&) = default;
};

// Four unsigned integers in the compact encoding, nothing else.
std::string encode_checkpoint_meta(const CheckpointMeta& meta);
// Refuses anything but exactly four integers.
Result<CheckpointMeta> decode_checkpoint_meta(std::string_view bytes);

// Reads "checkpoint.meta" of a log directory: nothing when the file does not
// exist, an error when it cannot be read or does not decode.
Result<std::optional<CheckpointMeta>> read_checkpoint(const std::filesystem::path& log_directory);
// Replaces "checkpoint.meta" atomically: a temporary file, forced to disk and
// renamed over it.
Status write_checkpoint(const std::filesystem::path& log_directory, const CheckpointMeta& meta);

}  // namespace velmora
