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
// It stops at the first failure, a Query error of kind Syntax located at the
// token where parsing failed and carrying a copy of the query text. Tokens
// after a complete statement are ignored.
//
// Nesting (parentheses, lists, calls, EXISTS, unary operators and chained
// binary operators) is bounded by kMaxNestingDepth, so no input can exhaust
// the stack of the parser or of the code that later walks the tree.
class GqlParser {
 public:
  static constexpr uint32_t kMaxNestingDepth = 1000;

  static Result<Statement> parse(std::string_view query);

 private:
  explicit GqlParser(std::string_view query) : query_(query), lexer_(query) {}

  // Replaces the current token by the next one.
  void advance();
  bool at(TokenKind kind) const { return current_.kind == kind; }
  // Advances past a token of `kind` if the current token is one.
  bool accept(TokenKind kind);
  // Advances past a token of `kind`, or fails with "Expected <kind>".
  Status expect(TokenKind kind);
  // The syntax error `message`, located at the current token.
  Error fail(std::string message) const;
  // A span from `first` to the end of the last consumed token.
  SourceSpan span_from(const Token& first) const;
  // Counts one more level of nesting; fails once the bound is passed.
  Status enter_nesting();

  Result<Statement> parse_statement();
  Result<QueryStatement> parse_query_statement();
  Result<MatchClause> parse_match_clause();
  // Appends MATCH clauses while the current token starts one.
  Status parse_match_clauses(std::vector<MatchClause>& clauses);
  Result<WithClause> parse_with_clause();
  Result<ReturnClause> parse_return_clause();
  Result<std::vector<ReturnItem>> parse_return_items();
  Result<ReturnItem> parse_return_item();
  Result<OrderItem> parse_order_item();

  Result<Pattern> parse_pattern();
  Result<NodePattern> parse_node_pattern();
  Result<EdgePattern> parse_edge_pattern();
  // The bracket part of an edge: "[" [variable] (":" type)* [map] "]".
  Status parse_edge_details(EdgePattern& edge);
  // "{" [key ":" expression ("," key ":" expression)*] "}".
  Result<std::vector<std::pair<std::string, Expr>>> parse_property_map();

  Result<Expr> parse_expression();
  // Binary operators of at least `min_precedence`, by precedence climbing.
  Result<Expr> parse_binary(int min_precedence);
  Result<Expr> parse_unary();
  Result<Expr> parse_primary();
  Result<Expr> parse_identifier_expression();
  Result<Expr> parse_exists_subquery();
  // Parses expressions separated by "," up to `closing`, then expects it.
  Status parse_expression_list(TokenKind closing, std::vector<Expr>& out);

  Result<Statement> parse_insert_statement();
  Result<Statement> parse_delete_statement();
  Result<Statement> parse_schema_statement();
  Result<std::vector<PropertyDefinition>> parse_property_definitions();

  std::string_view query_;
  GqlLexer lexer_;
  Token current_;
  size_t previous_end_ = 0;
  uint32_t nesting_depth_ = 0;
};

}  // namespace velmora::gql
