#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/common/error.h"

namespace velmora::gql {

// The kinds of GQL tokens, in their fixed order. The member names double as the
// texts of the parser's "Expected <kind>" messages.
enum class TokenKind : uint8_t {
  // Keywords.
  Match,
  Return,
  Where,
  And,
  Or,
  Not,
  Insert,
  Delete,
  Set,
  Create,
  Node,
  Edge,
  Type,
  As,
  Distinct,
  Order,
  By,
  Asc,
  Desc,
  Skip,
  Limit,
  Null,
  True,
  False,
  Detach,
  Call,
  Yield,
  In,
  Like,
  Is,
  Case,
  When,
  Then,
  Else,
  End,
  Optional,
  With,
  Exists,
  // Literals and names.
  Integer,
  Float,
  String,
  Identifier,
  // Comparison operators.
  Eq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  // Arithmetic operators.
  Plus,
  Minus,
  Star,
  Slash,
  Percent,
  Concat,
  // Punctuation.
  LParen,
  RParen,
  LBracket,
  RBracket,
  LBrace,
  RBrace,
  Colon,
  Comma,
  Dot,
  // Edge arrows, parameters and the end of the text.
  Arrow,
  LeftArrow,
  DoubleDash,
  Parameter,
  Eof,
  Error,
  // =~, the regular expression match.
  RegexMatch,
  // .., the range of a slice or of a variable-length edge.
  DotDot,
};

inline constexpr size_t kTokenKindCount = static_cast<size_t>(TokenKind::DotDot) + 1;

// The member name of `kind`: "Match", "RParen", "Eof", ...
std::string_view token_kind_name(TokenKind kind);

// One token of a query. `text` is the token exactly as written (quotes and
// backslashes of a string literal included, the "$" of a parameter included,
// empty for Eof); it views the lexer's input and lives as long as that text.
struct Token {
  TokenKind kind = TokenKind::Eof;
  std::string_view text;
  // Byte offsets into the query text, `end` exclusive.
  size_t start = 0;
  size_t end = 0;
  // 1-based position of the first character; columns count characters.
  uint32_t line = 1;
  uint32_t column = 1;

  SourceSpan span() const { return SourceSpan{start, end, line, column}; }
};

}  // namespace velmora::gql
