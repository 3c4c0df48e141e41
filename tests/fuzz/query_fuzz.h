#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace velmora::fuzz {

// Runs one fuzz input through the whole query pipeline (parsing, planning,
// execution) on a small graph: the input decodes to a generated statement, to
// raw query text, or to a generated statement with bytes spliced into it, and
// to parameter values. Returns a description of what went wrong when the
// engine broke a promise that is checked here: a diagnostic located outside
// the query text, an internal error for a statement the generator wrote, a
// failed statement that left changes behind, or a result whose rows do not
// match its columns. Crashes, leaks and undefined behaviour are the
// sanitizers' to report.
std::optional<std::string> run_query_case(std::span<const uint8_t> input);

}  // namespace velmora::fuzz
