/*
 * Encodes index definitions as a count followed by each definition's label, key and uniqueness
 * flag, and decodes them with full validation. It also reads them from, and writes them to, a file
 * in a database directory. Reading caps the file size before decoding, and writing replaces the
 * file through write_file_atomically.
 */
#include "adapters/storage/wal/index_definitions.h"

#include <fcntl.h>

#include "adapters/storage/wal/encoding.h"
#include "adapters/storage/wal/log_format.h"
#include "adapters/storage/wal/posix_file.h"

namespace velmora {
namespace {

// Far more than anyone defines; a larger file is not index definitions.
constexpr size_t kMaxDefinitionsSize = size_t{16} << 20;
// Two empty texts and the flag.
constexpr size_t kMinDefinitionSize = 3;

}  // namespace

// Definitions are written in the order given, so decoding returns them in that order.
std::string encode_index_definitions(std::span<const IndexDefinition> definitions) {
  std::string bytes;
  Encoder encoder(bytes);
  encoder.put_varint(definitions.size());
  for (const IndexDefinition& definition : definitions) {
    encoder.put_text(definition.label);
    encoder.put_text(definition.key);
    encoder.put_bool(definition.unique);
  }
  return bytes;
}

Result<std::vector<IndexDefinition>> decode_index_definitions(std::string_view bytes) {
  Decoder in(bytes);
  // A count that the remaining bytes could not hold at three bytes per definition is refused
  // before reserve allocates for it.
  auto count = in.count("index definition count", kMinDefinitionSize);
  if (!count) return failure(std::move(count.error()));
  std::vector<IndexDefinition> definitions;
  definitions.reserve(*count);
  for (uint64_t i = 0; i < *count; ++i) {
    auto label = in.text("index label");
    if (!label) return failure(std::move(label.error()));
    auto key = in.text("index property key");
    if (!key) return failure(std::move(key.error()));
    auto unique = in.boolean("index uniqueness");
    if (!unique) return failure(std::move(unique.error()));
    definitions.push_back({std::string(*label), std::string(*key), *unique});
  }
  // Trailing bytes fail the whole read instead of being ignored.
  if (!in.at_end()) {
    return failure(Error::serialization(std::to_string(in.remaining()) + " stray bytes after index definitions"));
  }
  return definitions;
}

Result<std::vector<IndexDefinition>> read_index_definitions(const std::filesystem::path& directory) {
  const std::filesystem::path path = directory / log_format::kIndexDefinitionsName;
  auto opened = PosixFile::open_if_exists(path, O_RDONLY);
  if (!opened) return failure(std::move(opened.error()));
  // A missing file means no indexes, not an error.
  if (!*opened) return std::vector<IndexDefinition>();
  PosixFile& file = **opened;
  std::string bytes;
  char buffer[4096];
  while (true) {
    auto count = file.read_some(buffer, sizeof buffer);
    if (!count) return failure(std::move(count.error()));
    if (*count == 0) break;
    // The check comes before appending, so no more than 16 MiB is ever held, and a larger file
    // fails as a Serialization error rather than being read in full.
    if (bytes.size() + *count > kMaxDefinitionsSize) return failure(Error::serialization("Index definitions are too large"));
    bytes.append(buffer, *count);
  }
  return decode_index_definitions(bytes);
}

Status write_index_definitions(const std::filesystem::path& directory, std::span<const IndexDefinition> definitions) {
  return write_file_atomically(directory / log_format::kIndexDefinitionsName, encode_index_definitions(definitions));
}

}  // namespace velmora
