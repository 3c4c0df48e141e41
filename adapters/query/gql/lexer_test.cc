#include "adapters/query/gql/lexer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::gql {
namespace {

// The tokens of `query` up to and including Eof, as kind names separated by
// spaces; tokens whose text varies show it in parentheses.
std::string describe_tokens(std::string_view query) {
  GqlLexer lexer(query);
  std::string out;
  while (true) {
    const Token token = lexer.next_token();
    if (!out.empty()) out += ' ';
    out += token_kind_name(token.kind);
    switch (token.kind) {
      case TokenKind::Integer:
      case TokenKind::Float:
      case TokenKind::String:
      case TokenKind::Identifier:
      case TokenKind::Parameter:
      case TokenKind::Error:
        out += "(" + std::string(token.text) + ")";
        break;
      default: break;
    }
    if (token.kind == TokenKind::Eof) return out;
  }
}

std::vector<Token> all_tokens(std::string_view query) {
  GqlLexer lexer(query);
  std::vector<Token> tokens;
  do {
    tokens.push_back(lexer.next_token());
  } while (tokens.back().kind != TokenKind::Eof);
  return tokens;
}

TEST(GqlLexerTest, TokenSequences) {
  const struct {
    std::string_view query;
    std::string_view tokens;
  } cases[] = {
      {"match (N:Person) return N",
       "Match LParen Identifier(N) Colon Identifier(Person) RParen Return Identifier(N) Eof"},
      {"n.age>=18", "Identifier(n) Dot Identifier(age) Ge Integer(18) Eof"},
      {"(a)-[:KNOWS]->(b)",
       "LParen Identifier(a) RParen Minus LBracket Colon Identifier(KNOWS) RBracket Arrow LParen Identifier(b) RParen "
       "Eof"},
      // The left arrow is matched before the double dash.
      {"(a)<--(b)", "LParen Identifier(a) RParen LeftArrow Minus LParen Identifier(b) RParen Eof"},
      {"a<-1", "Identifier(a) LeftArrow Integer(1) Eof"},
      {"a<>b", "Identifier(a) Ne Identifier(b) Eof"},
      {"a!=b", "Identifier(a) Error(!) Eq Identifier(b) Eof"},
      {"= <> < <= > >= + - * / % || ( ) [ ] { } : , . -> <- --",
       "Eq Ne Lt Le Gt Ge Plus Minus Star Slash Percent Concat LParen RParen LBracket RBracket LBrace RBrace Colon "
       "Comma Dot Arrow LeftArrow DoubleDash Eof"},
      {"a | b |||", "Identifier(a) Error(|) Identifier(b) Concat Error(|) Eof"},
      {"# ; @ ? \\", "Error(#) Error(;) Error(@) Error(?) Error(\\) Eof"},
      // Comments: // to the end of the line, /* to */; an unclosed one is an Error token.
      {"a // b /* c */ -- d", "Identifier(a) Eof"},
      {"a /* b\n c */ d -- e", "Identifier(a) Identifier(d) DoubleDash Identifier(e) Eof"},
      {"a / /b /* c", "Identifier(a) Slash Slash Identifier(b) Error(/* c) Eof"},
      {"a //\nb", "Identifier(a) Identifier(b) Eof"},
      // String literals keep their quotes and escapes.
      {R"('it\'s' "say \"hi\"")", R"(String('it\'s') String("say \"hi\"") Eof)"},
      {R"('a"b' "a'b")", R"(String('a"b') String("a'b") Eof)"},
      {"'unterminated \\' rest", "Error('unterminated \\' rest) Eof"},
      {"'ends in a backslash\\", "Error('ends in a backslash\\) Eof"},
      {"'line\nbreak'", "String('line\nbreak') Eof"},
      // Parameters.
      {"$_name1 $x", "Parameter($_name1) Parameter($x) Eof"},
      {"$1", "Error($) Integer(1) Eof"},
      {"$ $", "Error($) Error($) Eof"},
      // Numbers may have an exponent; no sign or hexadecimal form. A range
      // (1..3) is no fraction.
      {"3.14 3. .5 007", "Float(3.14) Float(3.) Dot Integer(5) Integer(007) Eof"},
      {"1e5 -7 0x1F", "Float(1e5) Minus Integer(7) Integer(0) Identifier(x1F) Eof"},
      {"2.5E-4 1e+3 1e 1e- 1.e2", "Float(2.5E-4) Float(1e+3) Integer(1) Identifier(e) Integer(1) Identifier(e) Minus "
                                  "Float(1.e2) Eof"},
      {"1..3 *..2 x.y", "Integer(1) DotDot Integer(3) Star DotDot Integer(2) Identifier(x) Dot Identifier(y) Eof"},
      {"a =~ 'x' = ~", "Identifier(a) RegexMatch String('x') Eq Error(~) Eof"},
      {"1.2.3", "Float(1.2) Dot Integer(3) Eof"},
      // Keywords are case-insensitive and reserved; other words are identifiers.
      {"Optional OPTIONAL optional type _x count UNWIND xor",
       "Optional Optional Optional Type Identifier(_x) Identifier(count) Identifier(UNWIND) Identifier(xor) Eof"},
      {"matches MATCH_ m4tch", "Identifier(matches) Identifier(MATCH_) Identifier(m4tch) Eof"},
      // Non-ASCII characters: one Error token each outside a literal, part of the literal inside.
      {"caf\xC3\xA9 'caf\xC3\xA9'", "Identifier(caf) Error(\xC3\xA9) String('caf\xC3\xA9') Eof"},
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", "Error(\xE2\x82\xAC) Error(\xF0\x9F\x98\x80) Eof"},
      // Ill-formed UTF-8 gives an Error token per unusable byte sequence, never a partial character.
      {"\xFF\xC0\xAF", "Error(\xFF) Error(\xC0) Error(\xAF) Eof"},
      {"\xE2\x82x", "Error(\xE2\x82) Identifier(x) Eof"},
      {"\xED\xA0\x80", "Error(\xED) Error(\xA0) Error(\x80) Eof"},
      {"\xF0\x9F\x98", "Error(\xF0\x9F\x98) Eof"},
      {"'\xFF' '\\\xE2\x82\xAC'", "String('\xFF') String('\\\xE2\x82\xAC') Eof"},
      // Whitespace is every White_Space character, ASCII or not.
      {"\t\v\f\r\n a\xC2\xA0" "b\xE3\x80\x80" "c\xE2\x80\xA8" "d\xC2\x85" "e",
       "Identifier(a) Identifier(b) Identifier(c) Identifier(d) Identifier(e) Eof"},
      // Not White_Space: ZERO WIDTH SPACE.
      {"a\xE2\x80\x8B" "b", "Identifier(a) Error(\xE2\x80\x8B) Identifier(b) Eof"},
      {"", "Eof"},
  };
  for (const auto& test_case : cases) {
    EXPECT_EQ(describe_tokens(test_case.query), test_case.tokens) << test_case.query;
  }
}

TEST(GqlLexerTest, KeywordsFollowTheTokenKindOrder) {
  const std::string_view keywords[] = {
      "match", "return", "where", "and",   "or",     "not",  "insert", "delete", "set",   "create",
      "node",  "edge",   "type",  "as",    "distinct", "order", "by",   "asc",    "desc",  "skip",
      "limit", "null",   "true",  "false", "detach", "call", "yield",  "in",     "like",  "is",
      "case",  "when",   "then",  "else",  "end",    "optional", "with", "exists",
  };
  ASSERT_EQ(std::size(keywords), static_cast<size_t>(TokenKind::Exists) + 1);
  for (size_t index = 0; index < std::size(keywords); ++index) {
    std::string upper(keywords[index]);
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    for (const std::string& word : {std::string(keywords[index]), upper}) {
      GqlLexer lexer(word);
      const Token token = lexer.next_token();
      EXPECT_EQ(token.kind, static_cast<TokenKind>(index)) << word;
      EXPECT_EQ(token.text, word);
    }
  }
}

TEST(GqlLexerTest, PositionsCountCharactersAndLines) {
  const struct {
    std::string_view query;
    size_t token_index;
    TokenKind kind;
    size_t start;
    size_t end;
    uint32_t line;
    uint32_t column;
  } cases[] = {
      {"match (n)", 0, TokenKind::Match, 0, 5, 1, 1},
      {"a\n  b", 1, TokenKind::Identifier, 4, 5, 2, 3},
      {"\r\na", 0, TokenKind::Identifier, 2, 3, 2, 1},
      {"\ta", 0, TokenKind::Identifier, 1, 2, 1, 2},
      // A non-ASCII character advances the column by one.
      {"\xC3\xA9 b", 1, TokenKind::Identifier, 3, 4, 1, 3},
      {"\xE3\x80\x80" "b", 0, TokenKind::Identifier, 3, 4, 1, 2},
      {"\xFF\xFE a", 2, TokenKind::Identifier, 3, 4, 1, 4},
      // A line feed inside a literal advances the column, not the line.
      {"'x\ny' z", 1, TokenKind::Identifier, 6, 7, 1, 7},
      // Only the line feed starts a line; LINE SEPARATOR does not.
      {"a\xE2\x80\xA8" "b", 1, TokenKind::Identifier, 4, 5, 1, 3},
      {"a <= b", 1, TokenKind::Le, 2, 4, 1, 3},
      {"x\n\n  'ab", 1, TokenKind::Error, 5, 8, 3, 3},
      {"   ", 0, TokenKind::Eof, 3, 3, 1, 4},
      {"a\n", 1, TokenKind::Eof, 2, 2, 2, 1},
      // Comments count their lines and characters.
      {"/* a\n b\xC3\xA9 */ c", 0, TokenKind::Identifier, 13, 14, 2, 8},
      {"// x\n  y", 0, TokenKind::Identifier, 7, 8, 2, 3},
  };
  for (const auto& test_case : cases) {
    const std::vector<Token> tokens = all_tokens(test_case.query);
    ASSERT_LT(test_case.token_index, tokens.size()) << test_case.query;
    const Token& token = tokens[test_case.token_index];
    EXPECT_EQ(token.kind, test_case.kind) << test_case.query;
    EXPECT_EQ(token.start, test_case.start) << test_case.query;
    EXPECT_EQ(token.end, test_case.end) << test_case.query;
    EXPECT_EQ(token.line, test_case.line) << test_case.query;
    EXPECT_EQ(token.column, test_case.column) << test_case.query;
    EXPECT_EQ(token.text, test_case.query.substr(token.start, token.end - token.start)) << test_case.query;
  }
}

TEST(GqlLexerTest, EofRepeats) {
  GqlLexer lexer(" x ");
  EXPECT_EQ(lexer.next_token().kind, TokenKind::Identifier);
  for (int call = 0; call < 3; ++call) {
    const Token token = lexer.next_token();
    EXPECT_EQ(token.kind, TokenKind::Eof);
    EXPECT_EQ(token.start, 3u);
    EXPECT_EQ(token.end, 3u);
    EXPECT_TRUE(token.text.empty());
  }
}

// Every byte sequence lexes to tokens that follow each other in order, cover
// only whitespace between them, and end in Eof at the input's length.
TEST(GqlLexerTest, RandomBytesLexCleanly) {
  std::mt19937_64 generator(20240601);
  std::string input(1 << 20, '\0');
  for (char& byte : input) byte = static_cast<char>(generator());

  GqlLexer lexer(input);
  size_t previous_end = 0;
  while (true) {
    const Token token = lexer.next_token();
    ASSERT_GE(token.start, previous_end);
    ASSERT_LE(token.end, input.size());
    ASSERT_EQ(token.text.data(), input.data() + token.start);
    ASSERT_EQ(token.text.size(), token.end - token.start);
    if (token.kind == TokenKind::Eof) {
      EXPECT_EQ(token.start, input.size());
      break;
    }
    ASSERT_GT(token.end, token.start);
    previous_end = token.end;
  }
}

}  // namespace
}  // namespace velmora::gql
