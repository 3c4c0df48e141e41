/*
 * Names, parses and lists the numbered log and snapshot files of a database directory. Sequence
 * numbers are zero-padded to a fixed number of digits between a prefix and a suffix, and parsing
 * accepts only digits between the expected prefix and suffix. Listing skips entries that are not
 * regular files, treats a missing directory as empty, and sorts by sequence number: logs ascending
 * and snapshots descending.
 */
#include "adapters/storage/wal/log_files.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "adapters/storage/wal/log_format.h"
#include "adapters/storage/wal/posix_file.h"

namespace velmora {
namespace {

std::string numbered_name(std::string_view prefix, uint64_t sequence, std::string_view suffix) {
  std::string digits = std::to_string(sequence);
  // Numbers shorter than kSequenceDigits get leading zeros, while longer ones are kept whole,
  // which is why listing sorts by number rather than by name.
  if (digits.size() < log_format::kSequenceDigits) {
    digits.insert(0, log_format::kSequenceDigits - digits.size(), '0');
  }
  return std::string(prefix) + digits + std::string(suffix);
}

std::optional<uint64_t> parse_numbered_name(std::string_view name, std::string_view prefix,
                                            std::string_view suffix) {
  // At least one character must lie between the prefix and the suffix.
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return std::nullopt;
  }
  std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // A single leading plus is dropped here because from_chars does not accept one; the digit check
  // that follows refuses any other sign.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  uint64_t sequence = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), sequence);
  // from_chars reports a number too large for uint64_t as an error, so a name that overflows has
  // no sequence.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return sequence;
}

// Calls visit(entry path, file name) for every regular file of `directory`.
template <typename Visitor>
Status for_each_file(const std::filesystem::path& directory, Visitor&& visit) {
  std::error_code code;
  std::filesystem::directory_iterator entries(directory, code);
  // A directory that does not exist has no files, which is not an error.
  if (code == std::errc::no_such_file_or_directory) return {};
  if (code) return failure(os_error("list", directory, code.value()));
  // increment with an error code is used instead of operator++, so a failure partway through is
  // returned as an error rather than thrown.
  for (const std::filesystem::directory_iterator end; entries != end; entries.increment(code)) {
    if (code) return failure(os_error("list", directory, code.value()));
    std::error_code type_code;
    // An entry whose type cannot be read is skipped like any other entry that is not a regular
    // file.
    if (!entries->is_regular_file(type_code)) continue;
    visit(entries->path(), entries->path().filename().string());
  }
  if (code) return failure(os_error("list", directory, code.value()));
  return {};
}

}  // namespace

std::string log_file_name(uint64_t sequence) {
  return numbered_name(log_format::kLogFilePrefix, sequence, log_format::kLogFileSuffix);
}

std::string snapshot_file_name(uint64_t sequence) {
  return numbered_name(log_format::kSnapshotFilePrefix, sequence, log_format::kSnapshotFileSuffix);
}

std::optional<uint64_t> parse_log_file_name(std::string_view name) {
  return parse_numbered_name(name, log_format::kLogFilePrefix, log_format::kLogFileSuffix);
}

std::optional<uint64_t> parse_snapshot_file_name(std::string_view name) {
  return parse_numbered_name(name, log_format::kSnapshotFilePrefix, log_format::kSnapshotFileSuffix);
}

Result<std::vector<LogFile>> list_log_files(const std::filesystem::path& directory) {
  std::vector<LogFile> files;
  Status listed = for_each_file(directory, [&](const std::filesystem::path& path, const std::string& name) {
    // Every file with the log suffix is kept, even when its name is not a sequence; such a file
    // sorts as sequence 0 and has named_by_sequence false.
    if (path.extension() != log_format::kLogFileSuffix) return;
    const std::optional<uint64_t> sequence = parse_log_file_name(name);
    files.push_back({path, sequence.value_or(0), sequence.has_value()});
  });
  if (!listed) return failure(std::move(listed.error()));
  // By number, not by name: "wal_100000000.log" comes after "wal_99999999.log".
  std::sort(files.begin(), files.end(), [](const LogFile& a, const LogFile& b) {
    return a.sequence != b.sequence ? a.sequence < b.sequence : a.path < b.path;
  });
  return files;
}

// A listing error gives 0, the same as a directory without numbered logs, and files not named by
// sequence are ignored.
uint64_t highest_log_sequence(const std::filesystem::path& directory) {
  auto files = list_log_files(directory);
  uint64_t highest = 0;
  if (!files) return highest;
  for (const LogFile& file : *files) {
    if (file.named_by_sequence) highest = std::max(highest, file.sequence);
  }
  return highest;
}

Result<std::vector<SnapshotFile>> list_snapshot_files(const std::filesystem::path& directory) {
  std::vector<SnapshotFile> files;
  Status listed = for_each_file(directory, [&](const std::filesystem::path& path, const std::string& name) {
    if (const std::optional<uint64_t> sequence = parse_snapshot_file_name(name)) files.push_back({path, *sequence});
  });
  if (!listed) return failure(std::move(listed.error()));
  // Newest first: the highest sequence comes first.
  std::sort(files.begin(), files.end(),
            [](const SnapshotFile& a, const SnapshotFile& b) { return a.sequence > b.sequence; });
  return files;
}

}  // namespace velmora
