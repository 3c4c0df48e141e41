#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/query/gql/ast.h"
#include "adapters/query/gql/lexer.h"
#include "adapters/query/gql/token.h"
#include "core/common/error.h"

namespace velmora::gql {

// A recursive-descent parser for GQL statements with one token of look-ahead.
// It stops at the first failure: a Query error of kind Syntax, located at the
// token where parsing failed and carrying a copy of the query text. Tokens
// after a complete statement are ignored.
//
// Nesting is bounded, so that no input can exhaust the stack, neither of the
// parser nor of the code that later walks the tree. Every parenthesis, list,
// function call and prefix operator deepens the tree by one level while it is
// being parsed, and so does the right operand of a binary operator; an EXISTS
// subquery counts as kSubqueryNestingLevels, as planning and running one per
// row takes several times the stack of any other level. A flat chain of
// operators (a AND b AND c ...) does not nest: it is parsed in a loop, and
// every later walk over it iterates.
class GqlParser {
 public:
  static constexpr uint32_t kMaxNestingDepth = 1000;
  static constexpr uint32_t kSubqueryNestingLevels = 8;

  // `max_nesting` (at most kMaxNestingDepth) lowers the bound for a caller
  // whose stack has less room.
  static Result<Statement> parse(std::string_view query, uint32_t max_nesting = kMaxNestingDepth);

 private:
  GqlParser(std::string_view query, uint32_t max_nesting)
      : query_(query), lexer_(query), max_nesting_(max_nesting) {}

  // The rules below return true on success. On failure they return false
  // after recording the syntax error in error_; parsing then unwinds without
  // looking at further tokens. Keeping the error out of the return values
  // keeps the frames of the recursive rules small.

  // Replaces the current token by the next one. Out of line, as the token
  // temporary would otherwise sit in the frame of every rule.
  [[gnu::noinline]] void advance();
  bool at(TokenKind kind) const { return current_.kind == kind; }
  // Advances past a token of `kind` if the current token is one.
  bool accept(TokenKind kind);
  // Advances past a token of `kind`, or fails with "Expected <kind>".
  bool expect(TokenKind kind);
  // Record the syntax error `message` at the current token and return false.
  // Kept out of line: failing is rare, and the message's temporaries must not
  // enlarge the frames of the recursive rules.
  [[gnu::noinline, gnu::cold]] bool fail(std::string_view message);
  [[gnu::noinline, gnu::cold]] bool fail_expecting(TokenKind kind);
  [[gnu::noinline, gnu::cold]] bool fail_too_deep();
  // From `first` to the end of the last consumed token.
  SourceSpan span_from(const SourceSpan& first) const;
  // Counts `levels` more levels of nesting; fails once the bound is passed.
  // They are given back when the rule's NestingScope ends.
  bool enter_nesting(uint32_t levels = 1);

  bool parse_statement(Statement& out);
  bool parse_query_statement(QueryStatement& out);
  // Appends MATCH clauses while the current token starts one, and a WHERE
  // after them (to the last) when `where_allowed`.
  bool parse_match_clauses(std::vector<Clause>& out, bool where_allowed);
  bool parse_match_clause(MatchClause& out);
  bool parse_with_clause(WithClause& out);
  bool parse_return_clause(ReturnClause& out);
  bool parse_return_items(std::vector<ReturnItem>& out);
  bool parse_order_items(std::vector<OrderItem>& out);

  bool parse_pattern(Pattern& out);
  bool parse_node_pattern(NodePattern& out);
  bool parse_edge_pattern(EdgePattern& out);
  // The bracket part of an edge: "[" [variable] (":" type)* [property map] "]".
  bool parse_edge_details(EdgePattern& out);
  // "{" [key ":" expression ("," key ":" expression)*] "}".
  bool parse_property_map(std::vector<std::pair<std::string, Expr>>& out);

  bool parse_expression(Expr& out);
  // Binary operators binding at least as tightly as `min_precedence`.
  bool parse_binary(int min_precedence, Expr& out);
  bool parse_unary(Expr& out);
  bool parse_primary(Expr& out);
  // A literal or a parameter.
  [[gnu::noinline]] bool parse_literal(Expr& out);
  bool parse_parenthesized(Expr& out);
  bool parse_list(Expr& out);
  bool parse_identifier_expression(Expr& out);
  bool parse_exists_subquery(Expr& out);
  // Expressions separated by "," up to `closing`, which is then expected.
  bool parse_expression_list(TokenKind closing, std::vector<Expr>& out);

  bool parse_insert_statement(InsertStatement& out);
  bool parse_delete_statement(DeleteStatement& out);
  bool parse_schema_statement(SchemaStatement& out);
  // After CREATE [UNIQUE] or DROP, at INDEX.
  bool parse_index_definition(IndexDefinition& out);
  // Whether the current token is the identifier `word`, in any case.
  bool at_word(std::string_view word) const;
  bool parse_property_definitions(std::vector<PropertyDefinition>& out);

  std::string_view query_;
  GqlLexer lexer_;
  Token current_;
  size_t previous_end_ = 0;
  uint32_t max_nesting_;
  uint32_t nesting_depth_ = 0;
  std::optional<Error> error_;
};

}  // namespace velmora::gql
