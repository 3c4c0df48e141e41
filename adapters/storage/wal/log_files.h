#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"

namespace velmora {

// "wal_00000001.log": the sequence in decimal, zero-padded to eight digits
// (larger numbers simply take more).
std::string log_file_name(uint64_t sequence);
// "snapshot_00000003.snap".
std::string snapshot_file_name(uint64_t sequence);

// The sequence of a name "wal_" + digits + ".log" (a leading "+" is
// accepted), or nothing for any other name or a number beyond 64 bits.
std::optional<uint64_t> parse_log_file_name(std::string_view name);
std::optional<uint64_t> parse_snapshot_file_name(std::string_view name);

struct LogFile {
  std::filesystem::path path;
  uint64_t sequence = 0;
  // False for a file with the extension .log but another name, which counts
  // as sequence 0 and is never deleted.
  bool named_by_sequence = false;
};

// The regular files of `directory` whose name has the extension .log, in
// sequence order (names break ties). A missing directory has none; any other
// failure to list it is an Io error.
Result<std::vector<LogFile>> list_log_files(const std::filesystem::path& directory);

// The largest sequence among the "wal_" names of `directory`; 0 when there is
// none or the directory cannot be listed.
uint64_t highest_log_sequence(const std::filesystem::path& directory);

struct SnapshotFile {
  std::filesystem::path path;
  uint64_t sequence = 0;
};

// The snapshot files of `directory`, newest (highest sequence) first.
Result<std::vector<SnapshotFile>> list_snapshot_files(const std::filesystem::path& directory);

}  // namespace velmora
