#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/planning/parameters.h"

namespace velmora::fuzz {

// Reads choices from the fuzzer's bytes; once they run out every choice is
// the first option, so that any input decodes to a finite query.
class Choices {
 public:
  explicit Choices(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // A number in [0, count).
  size_t below(size_t count);
  bool chance(size_t one_in) { return below(one_in) == 0; }
  int64_t integer();
  bool exhausted() const { return position_ >= bytes_.size(); }
  // The bytes not read yet.
  std::span<const uint8_t> rest() const { return bytes_.subspan(std::min(position_, bytes_.size())); }

 private:
  uint8_t byte();

  std::span<const uint8_t> bytes_;
  size_t position_ = 0;
};

// A query with its parameters.
struct GeneratedQuery {
  std::string text;
  Parameters parameters;
};

// Writes a GQL statement from the choices: the grammar the parser accepts
// (patterns, MATCH, OPTIONAL MATCH, WHERE, WITH, RETURN with ORDER BY, SKIP
// and LIMIT, INSERT, DELETE, EXISTS, every operator and function), with
// variables mostly in scope, literals near the edges of their ranges, long
// flat chains and deep nesting now and then, and values for the parameters it
// names.
GeneratedQuery generate_query(Choices& choices);

// A parameter value of any kind, nested lists and maps included.
Value generate_value(Choices& choices, int depth = 0);

}  // namespace velmora::fuzz
