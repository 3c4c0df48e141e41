#pragma once

#include <string>
#include <string_view>

namespace velmora {

// Appends `text` enclosed in double quotes, with backslash, double quote and
// control characters escaped as in a string literal; other characters verbatim.
void append_quoted(std::string& out, std::string_view text);
std::string quoted(std::string_view text);

// The shortest decimal text that reads back as the same double, written without
// an exponent and without a forced fractional part: 1.0 gives "1", 2.5 gives
// "2.5", 1e21 gives "1000000000000000000000". NaN gives "NaN", infinities
// "inf" and "-inf".
std::string format_double(double value);
void append_double(std::string& out, double value);

}  // namespace velmora
