#include "adapters/query/gql/parser.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <system_error>

namespace velmora::gql {

namespace {

// Restores the nesting depth when the construct that raised it is complete.
class NestingScope {
 public:
  explicit NestingScope(uint32_t& depth) : depth_(depth), saved_(depth) {}
  NestingScope(const NestingScope&) = delete;
  NestingScope& operator=(const NestingScope&) = delete;
  ~NestingScope() { depth_ = saved_; }

 private:
  uint32_t& depth_;
  uint32_t saved_;
};

// Binding strength of the binary operators, loosest first.
constexpr int kOrPrecedence = 1;
constexpr int kAndPrecedence = 2;
constexpr int kComparisonPrecedence = 3;
constexpr int kAdditivePrecedence = 4;
constexpr int kMultiplicativePrecedence = 5;

struct BinaryOperatorToken {
  BinaryOperator op;
  int precedence;
};

std::optional<BinaryOperatorToken> binary_operator_of(TokenKind kind) {
  switch (kind) {
    case TokenKind::Or: return BinaryOperatorToken{BinaryOperator::Or, kOrPrecedence};
    case TokenKind::And: return BinaryOperatorToken{BinaryOperator::And, kAndPrecedence};
    case TokenKind::Eq: return BinaryOperatorToken{BinaryOperator::Eq, kComparisonPrecedence};
    case TokenKind::Ne: return BinaryOperatorToken{BinaryOperator::Ne, kComparisonPrecedence};
    case TokenKind::Lt: return BinaryOperatorToken{BinaryOperator::Lt, kComparisonPrecedence};
    case TokenKind::Le: return BinaryOperatorToken{BinaryOperator::Le, kComparisonPrecedence};
    case TokenKind::Gt: return BinaryOperatorToken{BinaryOperator::Gt, kComparisonPrecedence};
    case TokenKind::Ge: return BinaryOperatorToken{BinaryOperator::Ge, kComparisonPrecedence};
    case TokenKind::Plus: return BinaryOperatorToken{BinaryOperator::Add, kAdditivePrecedence};
    case TokenKind::Minus: return BinaryOperatorToken{BinaryOperator::Sub, kAdditivePrecedence};
    case TokenKind::Star: return BinaryOperatorToken{BinaryOperator::Mul, kMultiplicativePrecedence};
    case TokenKind::Slash: return BinaryOperatorToken{BinaryOperator::Div, kMultiplicativePrecedence};
    case TokenKind::Percent: return BinaryOperatorToken{BinaryOperator::Mod, kMultiplicativePrecedence};
    default: return std::nullopt;
  }
}

bool starts_edge(TokenKind kind) {
  return kind == TokenKind::Minus || kind == TokenKind::Arrow || kind == TokenKind::LeftArrow ||
         kind == TokenKind::DoubleDash;
}

SourceSpan join_spans(const SourceSpan& first, const SourceSpan& last) {
  return SourceSpan{first.start, last.end, first.line, first.column};
}

}  // namespace

Result<Statement> GqlParser::parse(std::string_view query) {
  GqlParser parser(query);
  parser.advance();
  return parser.parse_statement();
}

void GqlParser::advance() {
  previous_end_ = current_.end;
  current_ = lexer_.next_token();
}

bool GqlParser::accept(TokenKind kind) {
  if (!at(kind)) return false;
  advance();
  return true;
}

Status GqlParser::expect(TokenKind kind) {
  if (!at(kind)) return failure(fail("Expected " + std::string(token_kind_name(kind))));
  advance();
  return {};
}

Error GqlParser::fail(std::string message) const {
  return Error::query(
      QueryError(QueryErrorKind::Syntax, std::move(message)).with_span(current_.span()).with_source(std::string(query_)));
}

SourceSpan GqlParser::span_from(const Token& first) const {
  return SourceSpan{first.start, previous_end_, first.line, first.column};
}

Status GqlParser::enter_nesting() {
  if (nesting_depth_ >= kMaxNestingDepth) {
    return failure(fail("Expression nested too deeply (maximum depth " + std::to_string(kMaxNestingDepth) + ")"));
  }
  ++nesting_depth_;
  return {};
}

// ---------------------------------------------------------------------------
// Statements and clauses

Result<Statement> GqlParser::parse_statement() {
  switch (current_.kind) {
    case TokenKind::Match: {
      auto query = parse_query_statement();
      if (!query) return failure(std::move(query.error()));
      return Statement(std::move(*query));
    }
    case TokenKind::Insert: return parse_insert_statement();
    case TokenKind::Delete: return parse_delete_statement();
    case TokenKind::Create: return parse_schema_statement();
    default: return failure(fail("Expected MATCH, INSERT, DELETE, or CREATE"));
  }
}

Result<QueryStatement> GqlParser::parse_query_statement() {
  QueryStatement query;
  if (auto status = parse_match_clauses(query.match_clauses); !status) return failure(std::move(status.error()));
  if (at(TokenKind::Where)) {
    advance();
    auto where = parse_expression();
    if (!where) return failure(std::move(where.error()));
    query.where_clause = std::move(*where);
  }
  while (true) {
    if (at(TokenKind::With)) {
      auto with = parse_with_clause();
      if (!with) return failure(std::move(with.error()));
      with->match_clauses_before = query.match_clauses.size();
      query.with_clauses.push_back(std::move(*with));
      if (auto status = parse_match_clauses(query.match_clauses); !status) return failure(std::move(status.error()));
    } else if (at(TokenKind::Return)) {
      auto return_clause = parse_return_clause();
      if (!return_clause) return failure(std::move(return_clause.error()));
      query.return_clause = std::move(*return_clause);
      return query;
    } else {
      return failure(fail("Expected RETURN"));
    }
  }
}

Status GqlParser::parse_match_clauses(std::vector<MatchClause>& clauses) {
  while (at(TokenKind::Match) || at(TokenKind::Optional)) {
    auto clause = parse_match_clause();
    if (!clause) return failure(std::move(clause.error()));
    clauses.push_back(std::move(*clause));
  }
  return {};
}

Result<MatchClause> GqlParser::parse_match_clause() {
  MatchClause clause;
  clause.optional = accept(TokenKind::Optional);
  if (auto status = expect(TokenKind::Match); !status) return failure(std::move(status.error()));
  do {
    auto pattern = parse_pattern();
    if (!pattern) return failure(std::move(pattern.error()));
    clause.patterns.push_back(std::move(*pattern));
  } while (accept(TokenKind::Comma));
  return clause;
}

Result<WithClause> GqlParser::parse_with_clause() {
  advance();
  WithClause clause;
  clause.distinct = accept(TokenKind::Distinct);
  auto items = parse_return_items();
  if (!items) return failure(std::move(items.error()));
  clause.items = std::move(*items);
  if (at(TokenKind::Where)) {
    advance();
    auto where = parse_expression();
    if (!where) return failure(std::move(where.error()));
    clause.where_clause = std::move(*where);
  }
  return clause;
}

Result<ReturnClause> GqlParser::parse_return_clause() {
  advance();
  ReturnClause clause;
  clause.distinct = accept(TokenKind::Distinct);
  auto items = parse_return_items();
  if (!items) return failure(std::move(items.error()));
  clause.items = std::move(*items);

  if (at(TokenKind::Order)) {
    advance();
    if (auto status = expect(TokenKind::By); !status) return failure(std::move(status.error()));
    std::vector<OrderItem> order_by;
    do {
      auto item = parse_order_item();
      if (!item) return failure(std::move(item.error()));
      order_by.push_back(std::move(*item));
    } while (accept(TokenKind::Comma));
    clause.order_by = std::move(order_by);
  }
  if (at(TokenKind::Skip)) {
    advance();
    auto skip = parse_expression();
    if (!skip) return failure(std::move(skip.error()));
    clause.skip = std::move(*skip);
  }
  if (at(TokenKind::Limit)) {
    advance();
    auto limit = parse_expression();
    if (!limit) return failure(std::move(limit.error()));
    clause.limit = std::move(*limit);
  }
  return clause;
}

Result<std::vector<ReturnItem>> GqlParser::parse_return_items() {
  std::vector<ReturnItem> items;
  do {
    auto item = parse_return_item();
    if (!item) return failure(std::move(item.error()));
    items.push_back(std::move(*item));
  } while (accept(TokenKind::Comma));
  return items;
}

Result<ReturnItem> GqlParser::parse_return_item() {
  auto expression = parse_expression();
  if (!expression) return failure(std::move(expression.error()));
  ReturnItem item{std::move(*expression), std::nullopt};
  if (at(TokenKind::As)) {
    advance();
    if (!at(TokenKind::Identifier)) return failure(fail("Expected alias name"));
    item.alias = std::string(current_.text);
    advance();
  }
  return item;
}

Result<OrderItem> GqlParser::parse_order_item() {
  auto expression = parse_expression();
  if (!expression) return failure(std::move(expression.error()));
  OrderItem item{std::move(*expression), false};
  item.descending = accept(TokenKind::Desc);
  if (!item.descending) accept(TokenKind::Asc);
  return item;
}

// ---------------------------------------------------------------------------
// Patterns

Result<Pattern> GqlParser::parse_pattern() {
  auto start = parse_node_pattern();
  if (!start) return failure(std::move(start.error()));
  if (!starts_edge(current_.kind)) return Pattern(std::move(*start));

  PathPattern path{std::move(*start), {}};
  while (starts_edge(current_.kind)) {
    auto edge = parse_edge_pattern();
    if (!edge) return failure(std::move(edge.error()));
    auto node = parse_node_pattern();
    if (!node) return failure(std::move(node.error()));
    path.hops.push_back(PatternHop{std::move(*edge), std::move(*node)});
  }
  return Pattern(std::move(path));
}

Result<NodePattern> GqlParser::parse_node_pattern() {
  const Token first = current_;
  if (auto status = expect(TokenKind::LParen); !status) return failure(std::move(status.error()));
  NodePattern node;
  if (at(TokenKind::Identifier)) {
    node.variable = std::string(current_.text);
    advance();
  }
  while (at(TokenKind::Colon)) {
    advance();
    if (!at(TokenKind::Identifier)) return failure(fail("Expected label name"));
    node.labels.emplace_back(current_.text);
    advance();
  }
  if (at(TokenKind::LBrace)) {
    auto properties = parse_property_map();
    if (!properties) return failure(std::move(properties.error()));
    node.properties = std::move(*properties);
  }
  if (auto status = expect(TokenKind::RParen); !status) return failure(std::move(status.error()));
  node.span = span_from(first);
  return node;
}

Result<EdgePattern> GqlParser::parse_edge_pattern() {
  const Token first = current_;
  EdgePattern edge;
  switch (current_.kind) {
    case TokenKind::Minus:
      advance();
      if (at(TokenKind::LBracket)) {
        if (auto status = parse_edge_details(edge); !status) return failure(std::move(status.error()));
      }
      if (at(TokenKind::Minus)) {
        edge.direction = EdgeDirection::Both;
      } else if (at(TokenKind::Arrow)) {
        edge.direction = EdgeDirection::Outgoing;
      } else {
        return failure(fail("Expected -> or - after edge pattern"));
      }
      advance();
      break;
    case TokenKind::Arrow:
      advance();
      edge.direction = EdgeDirection::Outgoing;
      break;
    case TokenKind::LeftArrow:
      // Both <-[r]- and <-[r] are incoming edges.
      advance();
      if (at(TokenKind::LBracket)) {
        if (auto status = parse_edge_details(edge); !status) return failure(std::move(status.error()));
      }
      if (at(TokenKind::Minus)) advance();
      edge.direction = EdgeDirection::Incoming;
      break;
    case TokenKind::DoubleDash:
      advance();
      edge.direction = EdgeDirection::Both;
      break;
    default: return failure(fail("Expected edge pattern"));
  }
  edge.span = span_from(first);
  return edge;
}

Status GqlParser::parse_edge_details(EdgePattern& edge) {
  advance();
  if (at(TokenKind::Identifier)) {
    edge.variable = std::string(current_.text);
    advance();
  }
  while (at(TokenKind::Colon)) {
    advance();
    if (!at(TokenKind::Identifier)) return failure(fail("Expected edge type"));
    edge.types.emplace_back(current_.text);
    advance();
  }
  if (at(TokenKind::LBrace)) {
    auto properties = parse_property_map();
    if (!properties) return failure(std::move(properties.error()));
    edge.properties = std::move(*properties);
  }
  return expect(TokenKind::RBracket);
}

Result<std::vector<std::pair<std::string, Expr>>> GqlParser::parse_property_map() {
  advance();
  std::vector<std::pair<std::string, Expr>> properties;
  if (!at(TokenKind::RBrace)) {
    do {
      if (!at(TokenKind::Identifier)) return failure(fail("Expected property name"));
      std::string key(current_.text);
      advance();
      if (auto status = expect(TokenKind::Colon); !status) return failure(std::move(status.error()));
      auto value = parse_expression();
      if (!value) return failure(std::move(value.error()));
      properties.emplace_back(std::move(key), std::move(*value));
    } while (accept(TokenKind::Comma));
  }
  if (auto status = expect(TokenKind::RBrace); !status) return failure(std::move(status.error()));
  return properties;
}

// ---------------------------------------------------------------------------
// Expressions

Result<Expr> GqlParser::parse_expression() { return parse_binary(kOrPrecedence); }

// Operators of one precedence are left-associative, except comparisons, of
// which at most one is taken: in a = b = c the second "=" is left for the
// enclosing rule. After an operator of precedence p only operators of
// precedence p or looser (looser than p for a comparison) may follow, as the
// tighter ones were already taken by the right operand.
Result<Expr> GqlParser::parse_binary(int min_precedence) {
  NestingScope scope(nesting_depth_);
  auto left = parse_unary();
  if (!left) return left;
  int max_precedence = kMultiplicativePrecedence;
  while (true) {
    const auto op = binary_operator_of(current_.kind);
    if (!op || op->precedence < min_precedence || op->precedence > max_precedence) return left;
    // Each operator deepens the tree by one level, as nesting does.
    if (auto status = enter_nesting(); !status) return failure(std::move(status.error()));
    advance();
    auto right = parse_binary(op->precedence + 1);
    if (!right) return right;
    const SourceSpan span = join_spans(left->span, right->span);
    left = Expr{Binary{op->op, std::make_unique<Expr>(std::move(*left)), std::make_unique<Expr>(std::move(*right))},
                span};
    max_precedence = op->precedence == kComparisonPrecedence ? op->precedence - 1 : op->precedence;
  }
}

Result<Expr> GqlParser::parse_unary() {
  NestingScope scope(nesting_depth_);
  // Prefix operators are collected first and applied innermost-last, so a
  // long run of them needs no recursion.
  std::vector<std::pair<UnaryOperator, Token>> prefixes;
  while (at(TokenKind::Not) || at(TokenKind::Minus)) {
    if (auto status = enter_nesting(); !status) return failure(std::move(status.error()));
    prefixes.emplace_back(at(TokenKind::Not) ? UnaryOperator::Not : UnaryOperator::Neg, current_);
    advance();
  }
  auto operand = parse_primary();
  if (!operand) return operand;
  for (auto prefix = prefixes.rbegin(); prefix != prefixes.rend(); ++prefix) {
    const SourceSpan span = join_spans(prefix->second.span(), operand->span);
    operand = Expr{Unary{prefix->first, std::make_unique<Expr>(std::move(*operand))}, span};
  }
  return operand;
}

Result<Expr> GqlParser::parse_primary() {
  NestingScope scope(nesting_depth_);
  const Token first = current_;
  switch (current_.kind) {
    case TokenKind::Null:
      advance();
      return Expr{Literal{std::monostate{}}, first.span()};
    case TokenKind::True:
      advance();
      return Expr{Literal{true}, first.span()};
    case TokenKind::False:
      advance();
      return Expr{Literal{false}, first.span()};
    case TokenKind::Integer: {
      int64_t value = 0;
      const char* text_end = first.text.data() + first.text.size();
      const auto [end, error] = std::from_chars(first.text.data(), text_end, value);
      if (error != std::errc() || end != text_end) return failure(fail("Invalid integer"));
      advance();
      return Expr{Literal{value}, first.span()};
    }
    case TokenKind::Float: {
      double value = 0;
      const char* text_end = first.text.data() + first.text.size();
      const auto [end, error] = std::from_chars(first.text.data(), text_end, value, std::chars_format::fixed);
      if (end != text_end) return failure(fail("Invalid float"));
      if (error == std::errc::result_out_of_range) {
        // Too small a value reads as zero; too large a one has no finite
        // double and is refused, as an out-of-range integer is.
        const bool has_integer_digits = first.text.find_first_not_of("0.") < first.text.find('.');
        if (has_integer_digits) return failure(fail("Invalid float"));
        value = 0.0;
      } else if (error != std::errc()) {
        return failure(fail("Invalid float"));
      }
      advance();
      return Expr{Literal{value}, first.span()};
    }
    case TokenKind::String:
      advance();
      return Expr{Literal{std::string(first.text.substr(1, first.text.size() - 2))}, first.span()};
    case TokenKind::Parameter:
      advance();
      return Expr{Parameter{std::string(first.text.substr(1))}, first.span()};
    case TokenKind::Identifier: return parse_identifier_expression();
    case TokenKind::LParen: {
      if (auto status = enter_nesting(); !status) return failure(std::move(status.error()));
      advance();
      auto inner = parse_expression();
      if (!inner) return inner;
      if (auto status = expect(TokenKind::RParen); !status) return failure(std::move(status.error()));
      return inner;
    }
    case TokenKind::LBracket: {
      if (auto status = enter_nesting(); !status) return failure(std::move(status.error()));
      advance();
      List list;
      if (auto status = parse_expression_list(TokenKind::RBracket, list.elements); !status) {
        return failure(std::move(status.error()));
      }
      return Expr{std::move(list), span_from(first)};
    }
    case TokenKind::Exists: return parse_exists_subquery();
    default: return failure(fail("Expected expression"));
  }
}

Result<Expr> GqlParser::parse_identifier_expression() {
  const Token first = current_;
  std::string name(first.text);
  advance();
  if (at(TokenKind::LParen)) {
    if (auto status = enter_nesting(); !status) return failure(std::move(status.error()));
    advance();
    FunctionCall call{std::move(name), {}, false};
    if (at(TokenKind::Star)) {
      // name(*): a star as the only argument.
      advance();
      call.star = true;
      if (auto status = expect(TokenKind::RParen); !status) return failure(std::move(status.error()));
    } else if (auto status = parse_expression_list(TokenKind::RParen, call.args); !status) {
      return failure(std::move(status.error()));
    }
    return Expr{std::move(call), span_from(first)};
  }
  if (at(TokenKind::Dot)) {
    advance();
    if (!at(TokenKind::Identifier)) return failure(fail("Expected property name"));
    std::string property(current_.text);
    advance();
    return Expr{PropertyAccess{std::move(name), std::move(property)}, span_from(first)};
  }
  return Expr{Variable{std::move(name)}, first.span()};
}

Result<Expr> GqlParser::parse_exists_subquery() {
  const Token first = current_;
  if (auto status = enter_nesting(); !status) return failure(std::move(status.error()));
  advance();
  if (auto status = expect(TokenKind::LBrace); !status) return failure(std::move(status.error()));
  auto query = std::make_unique<QueryStatement>();
  if (auto status = parse_match_clauses(query->match_clauses); !status) return failure(std::move(status.error()));
  if (query->match_clauses.empty()) return failure(fail("EXISTS subquery requires at least one MATCH clause"));
  if (at(TokenKind::Where)) {
    advance();
    auto where = parse_expression();
    if (!where) return where;
    query->where_clause = std::move(*where);
  }
  if (auto status = expect(TokenKind::RBrace); !status) return failure(std::move(status.error()));
  return Expr{ExistsSubquery{std::move(query)}, span_from(first)};
}

Status GqlParser::parse_expression_list(TokenKind closing, std::vector<Expr>& out) {
  if (!at(closing)) {
    do {
      auto element = parse_expression();
      if (!element) return failure(std::move(element.error()));
      out.push_back(std::move(*element));
    } while (accept(TokenKind::Comma));
  }
  return expect(closing);
}

// ---------------------------------------------------------------------------
// Data modification and schema statements

Result<Statement> GqlParser::parse_insert_statement() {
  advance();
  InsertStatement insert;
  do {
    auto pattern = parse_pattern();
    if (!pattern) return failure(std::move(pattern.error()));
    insert.patterns.push_back(std::move(*pattern));
  } while (accept(TokenKind::Comma));
  return Statement(DataModificationStatement(std::move(insert)));
}

Result<Statement> GqlParser::parse_delete_statement() {
  advance();
  DeleteStatement deletion;
  do {
    if (!at(TokenKind::Identifier)) return failure(fail("Expected variable name"));
    deletion.variables.emplace_back(current_.text);
    advance();
  } while (accept(TokenKind::Comma));
  return Statement(DataModificationStatement(std::move(deletion)));
}

Result<Statement> GqlParser::parse_schema_statement() {
  advance();
  const bool is_node_type = at(TokenKind::Node);
  if (!is_node_type && !at(TokenKind::Edge)) return failure(fail("Expected NODE or EDGE"));
  advance();
  if (auto status = expect(TokenKind::Type); !status) return failure(std::move(status.error()));
  if (!at(TokenKind::Identifier)) return failure(fail("Expected type name"));
  std::string name(current_.text);
  advance();
  std::vector<PropertyDefinition> properties;
  if (at(TokenKind::LParen)) {
    auto definitions = parse_property_definitions();
    if (!definitions) return failure(std::move(definitions.error()));
    properties = std::move(*definitions);
  }
  if (is_node_type) return Statement(SchemaStatement(CreateNodeType{std::move(name), std::move(properties)}));
  return Statement(SchemaStatement(CreateEdgeType{std::move(name), std::move(properties)}));
}

Result<std::vector<PropertyDefinition>> GqlParser::parse_property_definitions() {
  advance();
  std::vector<PropertyDefinition> definitions;
  if (!at(TokenKind::RParen)) {
    do {
      if (!at(TokenKind::Identifier)) return failure(fail("Expected property name"));
      PropertyDefinition definition{std::string(current_.text), {}, true};
      advance();
      if (!at(TokenKind::Identifier)) return failure(fail("Expected type name"));
      definition.type_name = std::string(current_.text);
      advance();
      if (at(TokenKind::Not)) {
        advance();
        if (!at(TokenKind::Null)) return failure(fail("Expected NULL after NOT"));
        advance();
        definition.nullable = false;
      }
      definitions.push_back(std::move(definition));
    } while (accept(TokenKind::Comma));
  }
  if (auto status = expect(TokenKind::RParen); !status) return failure(std::move(status.error()));
  return definitions;
}

}  // namespace velmora::gql
