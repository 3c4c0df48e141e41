/*
 * Gives each token kind a printable name by looking the kind up in a table that lists the names in
 * the enum's declaration order.
 */
#include "adapters/query/gql/token.h"

#include <iterator>

namespace velmora::gql {

namespace {

// Entry i must name the enumerator whose underlying value is i, so a new kind must be added here
// at the same place as in the enum.
constexpr std::string_view kTokenKindNames[] = {
    "Match",    "Return",    "Where",      "And",       "Or",     "Not",      "Insert",   "Delete",  "Set",
    "Create",   "Node",      "Edge",       "Type",      "As",     "Distinct", "Order",    "By",      "Asc",
    "Desc",     "Skip",      "Limit",      "Null",      "True",   "False",    "Detach",   "Call",    "Yield",
    "In",       "Like",      "Is",         "Case",      "When",   "Then",     "Else",     "End",     "Optional",
    "With",     "Exists",    "Integer",    "Float",     "String", "Identifier", "Eq",     "Ne",      "Lt",
    "Le",       "Gt",        "Ge",         "Plus",      "Minus",  "Star",     "Slash",    "Percent", "Concat",
    "LParen",   "RParen",    "LBracket",   "RBracket",  "LBrace", "RBrace",   "Colon",    "Comma",   "Dot",
    "Arrow",    "LeftArrow", "DoubleDash", "Parameter", "Eof",    "Error",
    "RegexMatch", "DotDot",
};
// Fails the build when the table and the enum differ in length, though not when two entries are
// swapped.
static_assert(std::size(kTokenKindNames) == kTokenKindCount);

}  // namespace

// The enum's underlying value is the index, so this works only for kinds below kTokenKindCount.
std::string_view token_kind_name(TokenKind kind) { return kTokenKindNames[static_cast<size_t>(kind)]; }

}  // namespace velmora::gql
