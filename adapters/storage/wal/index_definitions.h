#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"

namespace velmora {

// The content of "indexes.meta": the property indexes of a database on disk,
// in creation order. Only definitions are kept; the indexes themselves are
// built again from the graph when the database opens.
struct IndexDefinition {
  std::string label;
  std::string key;
  bool unique = false;

  friend bool operator==(const IndexDefinition&, const IndexDefinition&) = default;
};

// A count, then per index its label and key (length-prefixed texts) and
// whether it is unique (one byte), in the log's compact encoding.
std::string encode_index_definitions(std::span<const IndexDefinition> definitions);
// Refuses truncated input, names that are not UTF-8 and stray bytes.
Result<std::vector<IndexDefinition>> decode_index_definitions(std::string_view bytes);

// Reads "indexes.meta" of a database directory: none when the file does not
// exist, an error when it cannot be read or does not decode.
Result<std::vector<IndexDefinition>> read_index_definitions(const std::filesystem::path& directory);
// Replaces "indexes.meta" atomically: a temporary file, forced to disk and
// renamed over it.
Status write_index_definitions(const std::filesystem::path& directory, std::span<const IndexDefinition> definitions);

}  // namespace velmora
