#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "adapters/query/gql/token.h"

namespace velmora::gql {

// Splits the text of one GQL query into tokens, one per call. The lexer never
// fails: a character that starts no token becomes an Error token, which the
// parser then reports. Any byte sequence is accepted; a byte that is not part
// of well-formed UTF-8 is taken as one character of its own (a truncated
// sequence as one character), so tokens always hold whole characters.
//
// "input" must remain live while this lexer and the tokens it returns are in use.
class GqlLexer {
 public:
  explicit GqlLexer(std::string_view input) : input_(input) {}

  // Skips whitespace and returns the next token; at the end of the input,
  // Eof (empty, at the input's length) on this and every later call.
  Token next_token();

 private:
  // Consumes one character (column + 1) and returns its encoded length.
  size_t consume_character();
  // Consumes ASCII letters, digits and underscores.
  void consume_word_characters();
  // Consumes whitespace and comments (// to the end of the line, /* to */),
  // counting lines at line feeds.
  void skip_whitespace();
  // Consumes one character, counting a line feed as a new line.
  void consume_counting_lines();
  void scan_string_literal(Token& token);
  void scan_parameter(Token& token);
  void scan_number(Token& token);
  void scan_word(Token& token);
  // The kind of the operator or punctuation starting here, consuming it.
  TokenKind scan_symbol();

  std::string_view input_;
  size_t position_ = 0;
  uint32_t line_ = 1;
  uint32_t column_ = 1;
};

}  // namespace velmora::gql
