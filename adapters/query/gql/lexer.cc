/*
 * Turns a query string into tokens, one per next_token call. next_token skips whitespace and
 * comments, records where the token starts, then dispatches on the first byte to a scanner for
 * strings, parameters, numbers, words or symbols. All scanners advance the shared position_, line_
 * and column_: column_ counts characters rather than bytes, with a multi-byte or malformed UTF-8
 * sequence counting as one. line_ grows only at a line feed outside a literal. Words are
 * classified against keyword tables grouped by length; non-ASCII whitespace is recognised through
 * decode_utf8.
 */
#include "adapters/query/gql/lexer.h"

#include <span>

namespace velmora::gql {

namespace {

// A keyword in its upper-case spelling. Input words are compared with it case-insensitively.
struct Keyword {
  std::string_view upper_case;
  TokenKind kind;
};

// Grouped by length, so a word is compared only with keywords as long as itself.
constexpr Keyword kKeywordsOfLength2[] = {
    {"OR", TokenKind::Or}, {"AS", TokenKind::As}, {"BY", TokenKind::By},
    {"IN", TokenKind::In}, {"IS", TokenKind::Is},
};
constexpr Keyword kKeywordsOfLength3[] = {
    {"AND", TokenKind::And}, {"NOT", TokenKind::Not}, {"SET", TokenKind::Set},
    {"ASC", TokenKind::Asc}, {"END", TokenKind::End},
};
constexpr Keyword kKeywordsOfLength4[] = {
    {"NODE", TokenKind::Node}, {"EDGE", TokenKind::Edge}, {"TYPE", TokenKind::Type}, {"DESC", TokenKind::Desc},
    {"SKIP", TokenKind::Skip}, {"NULL", TokenKind::Null}, {"TRUE", TokenKind::True}, {"CALL", TokenKind::Call},
    {"LIKE", TokenKind::Like}, {"CASE", TokenKind::Case}, {"WHEN", TokenKind::When}, {"THEN", TokenKind::Then},
    {"ELSE", TokenKind::Else}, {"WITH", TokenKind::With},
};
constexpr Keyword kKeywordsOfLength5[] = {
    {"MATCH", TokenKind::Match}, {"WHERE", TokenKind::Where}, {"ORDER", TokenKind::Order},
    {"LIMIT", TokenKind::Limit}, {"FALSE", TokenKind::False}, {"YIELD", TokenKind::Yield},
};
constexpr Keyword kKeywordsOfLength6[] = {
    {"RETURN", TokenKind::Return}, {"INSERT", TokenKind::Insert}, {"DELETE", TokenKind::Delete},
    {"CREATE", TokenKind::Create}, {"DETACH", TokenKind::Detach}, {"EXISTS", TokenKind::Exists},
};
constexpr Keyword kKeywordsOfLength8[] = {
    {"DISTINCT", TokenKind::Distinct},
    {"OPTIONAL", TokenKind::Optional},
};

// No keyword has length 7 or more than 8, so such words, e.g. UNWIND, get an empty span and become
// identifiers.
std::span<const Keyword> keywords_of_length(size_t length) {
  switch (length) {
    case 2: return kKeywordsOfLength2;
    case 3: return kKeywordsOfLength3;
    case 4: return kKeywordsOfLength4;
    case 5: return kKeywordsOfLength5;
    case 6: return kKeywordsOfLength6;
    case 8: return kKeywordsOfLength8;
    default: return {};
  }
}

// Converts only ASCII letters; every other byte is returned unchanged.
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Compares an ASCII word with an upper-case keyword of the same length.
bool equals_ignoring_case(std::string_view word, std::string_view upper_case) {
  // Relies on the caller passing two strings of equal length, because upper_case is indexed by
  // word's positions.
  for (size_t index = 0; index < word.size(); ++index) {
    if (ascii_upper(word[index]) != upper_case[index]) return false;
  }
  return true;
}

// For example, "Match" has length 5, is looked up in kKeywordsOfLength5 and yields
// TokenKind::Match. A word that matches no keyword stays an Identifier.
TokenKind word_kind(std::string_view word) {
  for (const Keyword& keyword : keywords_of_length(word.size())) {
    if (equals_ignoring_case(word, keyword.upper_case)) return keyword.kind;
  }
  return TokenKind::Identifier;
}

// These take unsigned char so that bytes of 0x80 and above are never letters or digits; words are
// therefore pure ASCII.
bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_word_start(unsigned char c) { return is_ascii_letter(c) || c == '_'; }
bool is_word_character(unsigned char c) { return is_word_start(c) || is_ascii_digit(c); }

// The result of decode_utf8 for one character.
struct DecodedCharacter {
  char32_t code_point = 0;
  // Encoded length in bytes, at least 1.
  size_t length = 1;
  // False for a byte sequence that is not well-formed UTF-8; `length` then
  // covers the longest prefix of a well-formed sequence (at least one byte).
  bool well_formed = false;
};

// Decodes the character starting at `position`, which must be inside `input`.
DecodedCharacter decode_utf8(std::string_view input, size_t position) {
  // ASCII is a complete one-byte character.
  const auto lead = static_cast<unsigned char>(input[position]);
  if (lead < 0x80) return {lead, 1, true};

  size_t continuation_count = 0;
  // These bounds apply to the second byte only. Later continuation bytes use the full range 0x80
  // to 0xBF.
  unsigned char second_min = 0x80;
  unsigned char second_max = 0xBF;
  char32_t code_point = 0;
  // Leads 0xC0 and 0xC1 could only start overlong forms, so they fall through to the one-byte
  // error, as do 0x80 to 0xBF and 0xF5 to 0xFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation_count = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation_count = 2;
    code_point = lead & 0x0F;
    // Excludes overlong forms (E0) and surrogates (ED).
    if (lead == 0xE0) second_min = 0xA0;
    if (lead == 0xED) second_max = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation_count = 3;
    code_point = lead & 0x07;
    // Excludes overlong forms (F0) and code points above U+10FFFF (F4).
    if (lead == 0xF0) second_min = 0x90;
    if (lead == 0xF4) second_max = 0x8F;
  } else {
    return {0, 1, false};
  }

  size_t length = 1;
  for (size_t index = 0; index < continuation_count; ++index) {
    // A sequence cut off by the end of input reports the bytes read so far. For example, F0 9F 98
    // at the end gives length 3.
    if (position + length >= input.size()) return {0, length, false};
    const auto byte = static_cast<unsigned char>(input[position + length]);
    const unsigned char min = index == 0 ? second_min : 0x80;
    const unsigned char max = index == 0 ? second_max : 0xBF;
    // Stops before a byte that cannot continue the sequence. E2 82 followed by 'x' gives length 2,
    // and ED A0 gives length 1 because A0 is above 9F.
    if (byte < min || byte > max) return {0, length, false};
    // Appends the six payload bits of the continuation byte.
    code_point = (code_point << 6) | (byte & 0x3F);
    ++length;
  }
  return {code_point, length, true};
}

// The non-ASCII characters with the Unicode White_Space property.
bool is_non_ascii_white_space(char32_t code_point) {
  return code_point == 0x85 || code_point == 0xA0 || code_point == 0x1680 ||
         (code_point >= 0x2000 && code_point <= 0x200A) || code_point == 0x2028 || code_point == 0x2029 ||
         code_point == 0x202F || code_point == 0x205F || code_point == 0x3000;
}

}  // namespace

// Requires position_ inside the input. It always advances at least one byte, because even a
// malformed sequence has length 1 or more.
size_t GqlLexer::consume_character() {
  const size_t length =
      static_cast<unsigned char>(input_[position_]) < 0x80 ? 1 : decode_utf8(input_, position_).length;
  position_ += length;
  ++column_;
  return length;
}

// Advances byte by byte, since word characters are single-byte ASCII.
void GqlLexer::consume_word_characters() {
  while (position_ < input_.size() && is_word_character(static_cast<unsigned char>(input_[position_]))) {
    ++position_;
    ++column_;
  }
}

// Stops at the first byte that could start a token, or at the end of the input.
void GqlLexer::skip_whitespace() {
  while (position_ < input_.size()) {
    const auto c = static_cast<unsigned char>(input_[position_]);
    if (c == '\n') {
      ++position_;
      ++line_;
      column_ = 1;
    } else if (c == ' ' || (c >= '\t' && c <= '\r')) {
      ++position_;
      ++column_;
    } else if (c == '/' && position_ + 1 < input_.size() && input_[position_ + 1] == '/') {
      // A line comment runs to the end of the line.
      while (position_ < input_.size() && input_[position_] != '\n') consume_character();
    } else if (c == '/' && position_ + 1 < input_.size() && input_[position_ + 1] == '*') {
      // A block comment; one without its end is left for next_token, which
      // makes it an Error token.
      if (input_.find("*/", position_ + 2) == std::string_view::npos) return;
      consume_character();
      consume_character();
      while (!(input_[position_] == '*' && input_[position_ + 1] == '/')) consume_counting_lines();
      consume_character();
      consume_character();
    } else if (c < 0x80) {
      return;
    } else {
      // A non-ASCII character that is not whitespace, or is malformed, is left for next_token to
      // scan.
      const DecodedCharacter decoded = decode_utf8(input_, position_);
      if (!decoded.well_formed || !is_non_ascii_white_space(decoded.code_point)) return;
      position_ += decoded.length;
      ++column_;
    }
  }
}

// Used only inside comments. String literals use consume_character, so a line feed inside a
// literal advances the column and not the line.
void GqlLexer::consume_counting_lines() {
  if (input_[position_] == '\n') {
    ++position_;
    ++line_;
    column_ = 1;
    return;
  }
  consume_character();
}

// At the end of input, position_ no longer moves, so each later call returns the same empty Eof
// token.
Token GqlLexer::next_token() {
  skip_whitespace();
  Token token;
  token.start = position_;
  token.line = line_;
  token.column = column_;
  if (position_ >= input_.size()) {
    token.kind = TokenKind::Eof;
    token.end = position_;
    // An empty view into the input at its end, rather than a default view, so the token's text
    // still points into the input.
    token.text = input_.substr(position_, 0);
    return token;
  }

  const auto first = static_cast<unsigned char>(input_[position_]);
  if (first == '"' || first == '\'') {
    scan_string_literal(token);
  } else if (first == '/' && position_ + 1 < input_.size() && input_[position_ + 1] == '*') {
    // A block comment without its end (skip_whitespace consumed every other).
    while (position_ < input_.size()) consume_counting_lines();
    token.kind = TokenKind::Error;
  } else if (first == '$') {
    scan_parameter(token);
  } else if (is_ascii_digit(first)) {
    scan_number(token);
  } else if (is_word_start(first)) {
    scan_word(token);
  } else {
    // Non-ASCII bytes also arrive here. scan_symbol consumes the whole character and returns
    // Error, so "é" becomes a single Error token.
    token.kind = scan_symbol();
  }
  token.end = position_;
  token.text = input_.substr(token.start, token.end - token.start);
  return token;
}

// Either quote may open a literal. Only the same quote closes it, so 'a"b' is one string.
void GqlLexer::scan_string_literal(Token& token) {
  const char quote = input_[position_];
  consume_character();
  while (position_ < input_.size()) {
    const char c = input_[position_];
    if (c == '\\') {
      // An escape takes the next character whatever it is, so an escaped
      // quote does not end the literal.
      consume_character();
      // A backslash as the last byte leaves the literal unterminated, which makes it an Error.
      if (position_ >= input_.size()) break;
      consume_character();
    } else if (c == quote) {
      consume_character();
      token.kind = TokenKind::String;
      return;
    } else {
      consume_character();
    }
  }
  // With no closing quote, the whole rest of the input becomes one Error token.
  token.kind = TokenKind::Error;
}

void GqlLexer::scan_parameter(Token& token) {
  consume_character();
  // A "$" not followed by a word start is an Error by itself. "$1" gives Error($) and then
  // Integer(1).
  if (position_ >= input_.size() || !is_word_start(static_cast<unsigned char>(input_[position_]))) {
    token.kind = TokenKind::Error;
    return;
  }
  consume_word_characters();
  token.kind = TokenKind::Parameter;
}

// Only decimal digits are accepted, with no sign. "0x1F" lexes as Integer(0) followed by
// Identifier(x1F).
void GqlLexer::scan_number(Token& token) {
  auto digit_at = [this](size_t position) {
    return position < input_.size() && is_ascii_digit(static_cast<unsigned char>(input_[position]));
  };
  auto consume_digits = [&] {
    while (digit_at(position_)) {
      ++position_;
      ++column_;
    }
  };
  consume_digits();
  token.kind = TokenKind::Integer;
  // A dot followed by another dot is a range (1..3), not a fraction.
  if (position_ < input_.size() && input_[position_] == '.' &&
      !(position_ + 1 < input_.size() && input_[position_ + 1] == '.')) {
    ++position_;
    ++column_;
    consume_digits();
    token.kind = TokenKind::Float;
  }
  // An exponent: e or E, an optional sign and at least one digit.
  if (position_ < input_.size() && (input_[position_] == 'e' || input_[position_] == 'E')) {
    // Looks ahead without consuming anything. "1e" and "1e-" leave Integer(1), so the "e" is lexed
    // next as an identifier.
    size_t digits = position_ + 1;
    if (digits < input_.size() && (input_[digits] == '+' || input_[digits] == '-')) ++digits;
    if (digit_at(digits)) {
      // Skips the "e" and any sign in one step, adding their count to the column.
      column_ += static_cast<uint32_t>(digits - position_);
      position_ = digits;
      consume_digits();
      token.kind = TokenKind::Float;
    }
  }
}

// The whole word is taken before the keyword lookup, so "MATCH_" and "matches" remain identifiers.
void GqlLexer::scan_word(Token& token) {
  const size_t start = position_;
  consume_word_characters();
  token.kind = word_kind(input_.substr(start, position_ - start));
}

TokenKind GqlLexer::scan_symbol() {
  const char first = input_[position_];
  consume_character();
  // Two-character operators are matched greedily on the very next character.
  const auto next_is = [this](char expected) {
    if (position_ < input_.size() && input_[position_] == expected) {
      ++position_;
      ++column_;
      return true;
    }
    return false;
  };
  switch (first) {
    case '-':
      // "->" is tried before "--", so "-->" lexes as DoubleDash followed by Gt.
      if (next_is('>')) return TokenKind::Arrow;
      if (next_is('-')) return TokenKind::DoubleDash;
      return TokenKind::Minus;
    case '<':
      if (next_is('>')) return TokenKind::Ne;
      if (next_is('=')) return TokenKind::Le;
      // Because "<-" wins, "<--" lexes as LeftArrow followed by Minus.
      if (next_is('-')) return TokenKind::LeftArrow;
      return TokenKind::Lt;
    case '>':
      if (next_is('=')) return TokenKind::Ge;
      return TokenKind::Gt;
    case '|':
      if (next_is('|')) return TokenKind::Concat;
      // A lone "|" is not an operator.
      return TokenKind::Error;
    case '=':
      // "=~" is the regex match operator. A lone "~" reaches the default case and becomes an
      // Error.
      if (next_is('~')) return TokenKind::RegexMatch;
      return TokenKind::Eq;
    case '+': return TokenKind::Plus;
    case '*': return TokenKind::Star;
    case '/': return TokenKind::Slash;
    case '%': return TokenKind::Percent;
    case '(': return TokenKind::LParen;
    case ')': return TokenKind::RParen;
    case '[': return TokenKind::LBracket;
    case ']': return TokenKind::RBracket;
    case '{': return TokenKind::LBrace;
    case '}': return TokenKind::RBrace;
    case ':': return TokenKind::Colon;
    case ',': return TokenKind::Comma;
    case '.':
      // Two dots always form DotDot, as in "*..2".
      if (next_is('.')) return TokenKind::DotDot;
      return TokenKind::Dot;
    // Unknown ASCII punctuation and every non-ASCII character end up here.
    default: return TokenKind::Error;
  }
}

}  // namespace velmora::gql
