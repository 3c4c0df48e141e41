#include "adapters/query/gql/parser.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <system_error>

namespace velmora::gql {

namespace {

// Gives back the nesting levels a rule took when the rule ends.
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
  BinaryOperator op = BinaryOperator::Eq;
  // 0 for a token that is no binary operator.
  int precedence = 0;
};

BinaryOperatorToken binary_operator_of(TokenKind kind) {
  switch (kind) {
    case TokenKind::Or: return {BinaryOperator::Or, kOrPrecedence};
    case TokenKind::And: return {BinaryOperator::And, kAndPrecedence};
    case TokenKind::Eq: return {BinaryOperator::Eq, kComparisonPrecedence};
    case TokenKind::Ne: return {BinaryOperator::Ne, kComparisonPrecedence};
    case TokenKind::Lt: return {BinaryOperator::Lt, kComparisonPrecedence};
    case TokenKind::Le: return {BinaryOperator::Le, kComparisonPrecedence};
    case TokenKind::Gt: return {BinaryOperator::Gt, kComparisonPrecedence};
    case TokenKind::Ge: return {BinaryOperator::Ge, kComparisonPrecedence};
    case TokenKind::Plus: return {BinaryOperator::Add, kAdditivePrecedence};
    case TokenKind::Minus: return {BinaryOperator::Sub, kAdditivePrecedence};
    case TokenKind::Star: return {BinaryOperator::Mul, kMultiplicativePrecedence};
    case TokenKind::Slash: return {BinaryOperator::Div, kMultiplicativePrecedence};
    case TokenKind::Percent: return {BinaryOperator::Mod, kMultiplicativePrecedence};
    default: return {};
  }
}

bool starts_edge(TokenKind kind) {
  return kind == TokenKind::Minus || kind == TokenKind::Arrow || kind == TokenKind::LeftArrow ||
         kind == TokenKind::DoubleDash;
}

SourceSpan join_spans(const SourceSpan& first, const SourceSpan& last) {
  return SourceSpan{first.start, last.end, first.line, first.column};
}

// The helpers below build tree nodes out of line, so that their temporaries
// stay out of the frames of the recursive rules: a frame of those rules is
// live for every level of nesting.

// Replaces `left` by (left op right).
[[gnu::noinline]] void make_binary(BinaryOperator op, Expr& left, std::unique_ptr<Expr> right) {
  const SourceSpan span = join_spans(left.span, right->span);
  auto boxed_left = std::make_unique<Expr>(std::move(left));
  left.node.emplace<Binary>(Binary{op, std::move(boxed_left), std::move(right)});
  left.span = span;
}

// Makes `expression` the operator `op`, starting at `start`, applied to an
// operand still to be parsed, and returns that operand.
[[gnu::noinline]] Expr& make_unary(Expr& expression, UnaryOperator op, const SourceSpan& start) {
  expression.span = start;
  return *expression.node.emplace<Unary>(Unary{op, std::make_unique<Expr>()}).operand;
}

// Turns the variable `expression` into a call of the function of that name.
[[gnu::noinline]] FunctionCall& make_call(Expr& expression) {
  std::string name = std::move(std::get<Variable>(expression.node).name);
  FunctionCall& call = expression.node.emplace<FunctionCall>();
  call.name = std::move(name);
  return call;
}

// Turns the variable `expression` into the access of its `property`.
[[gnu::noinline]] void make_property_access(Expr& expression, std::string_view property) {
  std::string variable = std::move(std::get<Variable>(expression.node).name);
  expression.node = PropertyAccess{std::move(variable), std::string(property)};
}

// Appends a default element to `items` and returns it.
template <typename Item>
[[gnu::noinline]] Item& append_new(std::vector<Item>& items) {
  return items.emplace_back();
}

// Turns the lone node of `pattern` into the start of a path.
[[gnu::noinline]] PathPattern& make_path(Pattern& pattern) {
  NodePattern start = std::move(std::get<NodePattern>(pattern));
  PathPattern& path = pattern.emplace<PathPattern>();
  path.start = std::move(start);
  return path;
}

}  // namespace

Result<Statement> GqlParser::parse(std::string_view query, uint32_t max_nesting) {
  GqlParser parser(query, std::min(max_nesting, kMaxNestingDepth));
  parser.advance();
  Statement statement;
  if (!parser.parse_statement(statement)) return failure(std::move(*parser.error_));
  return statement;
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

bool GqlParser::expect(TokenKind kind) { return accept(kind) || fail_expecting(kind); }

bool GqlParser::fail_expecting(TokenKind kind) { return fail("Expected " + std::string(token_kind_name(kind))); }

bool GqlParser::fail(std::string_view message) {
  error_ = Error::query(QueryError(QueryErrorKind::Syntax, std::string(message))
                            .with_span(current_.span())
                            .with_source(std::string(query_)));
  return false;
}

SourceSpan GqlParser::span_from(const SourceSpan& first) const {
  return SourceSpan{first.start, previous_end_, first.line, first.column};
}

bool GqlParser::enter_nesting(uint32_t levels) {
  if (nesting_depth_ + levels > max_nesting_) return fail_too_deep();
  nesting_depth_ += levels;
  return true;
}

bool GqlParser::fail_too_deep() {
  // A bound below the fixed maximum is what the caller's stack has room for.
  const bool stack_bound = max_nesting_ < kMaxNestingDepth;
  QueryError error(QueryErrorKind::Syntax, std::string("Expression nested too deeply") +
                                               (stack_bound ? " for the stack of this thread" : "") + " (maximum depth " +
                                               std::to_string(max_nesting_) + ")");
  error.with_span(current_.span()).with_source(std::string(query_));
  if (stack_bound) error.with_help("run it on a thread with a larger stack, or split it into several queries");
  error_ = Error::query(std::move(error));
  return false;
}

// ---------------------------------------------------------------------------
// Statements and clauses

bool GqlParser::parse_statement(Statement& out) {
  switch (current_.kind) {
    case TokenKind::Match: return parse_query_statement(out.emplace<QueryStatement>());
    case TokenKind::Insert:
      return parse_insert_statement(out.emplace<DataModificationStatement>().emplace<InsertStatement>());
    case TokenKind::Delete:
      return parse_delete_statement(out.emplace<DataModificationStatement>().emplace<DeleteStatement>());
    case TokenKind::Create: return parse_schema_statement(out.emplace<SchemaStatement>());
    default:
      if (at_word("DROP")) {
        advance();
        IndexDefinition& definition = out.emplace<SchemaStatement>().emplace<IndexDefinition>();
        definition.drop = true;
        return parse_index_definition(definition);
      }
      return fail("Expected MATCH, INSERT, DELETE, or CREATE");
  }
}

bool GqlParser::parse_query_statement(QueryStatement& out) {
  // A WHERE may follow only the MATCH clauses that open the query; after a
  // WITH, filtering is written in the WITH clause itself.
  if (!parse_match_clauses(out.clauses, true)) return false;
  while (true) {
    if (at(TokenKind::With)) {
      if (!parse_with_clause(out.clauses.emplace_back().emplace<WithClause>()) ||
          !parse_match_clauses(out.clauses, false)) {
        return false;
      }
    } else if (at(TokenKind::Return)) {
      return parse_return_clause(out.clauses.emplace_back().emplace<ReturnClause>());
    } else {
      return fail("Expected RETURN");
    }
  }
}

bool GqlParser::parse_match_clauses(std::vector<Clause>& out, bool where_allowed) {
  MatchClause* last = nullptr;
  while (at(TokenKind::Match) || at(TokenKind::Optional)) {
    last = &out.emplace_back().emplace<MatchClause>();
    if (!parse_match_clause(*last)) return false;
  }
  if (last != nullptr && where_allowed && accept(TokenKind::Where)) {
    if (!parse_expression(last->where_clause.emplace())) return false;
  }
  return true;
}

bool GqlParser::parse_match_clause(MatchClause& out) {
  const SourceSpan first = current_.span();
  out.optional = accept(TokenKind::Optional);
  if (!expect(TokenKind::Match)) return false;
  do {
    if (!parse_pattern(append_new(out.patterns))) return false;
  } while (accept(TokenKind::Comma));
  out.span = span_from(first);
  return true;
}

bool GqlParser::parse_with_clause(WithClause& out) {
  const SourceSpan first = current_.span();
  advance();
  out.distinct = accept(TokenKind::Distinct);
  if (!parse_return_items(out.items)) return false;
  if (accept(TokenKind::Where) && !parse_expression(out.where_clause.emplace())) return false;
  out.span = span_from(first);
  return true;
}

bool GqlParser::parse_return_clause(ReturnClause& out) {
  const SourceSpan first = current_.span();
  advance();
  out.distinct = accept(TokenKind::Distinct);
  if (!parse_return_items(out.items)) return false;
  if (accept(TokenKind::Order)) {
    if (!expect(TokenKind::By) || !parse_order_items(out.order_by.emplace())) return false;
  }
  if (accept(TokenKind::Skip) && !parse_expression(out.skip.emplace())) return false;
  if (accept(TokenKind::Limit) && !parse_expression(out.limit.emplace())) return false;
  out.span = span_from(first);
  return true;
}

bool GqlParser::parse_return_items(std::vector<ReturnItem>& out) {
  do {
    ReturnItem& item = out.emplace_back();
    if (!parse_expression(item.expression)) return false;
    if (accept(TokenKind::As)) {
      if (!at(TokenKind::Identifier)) return fail("Expected alias name");
      item.alias = std::string(current_.text);
      advance();
    }
  } while (accept(TokenKind::Comma));
  return true;
}

bool GqlParser::parse_order_items(std::vector<OrderItem>& out) {
  do {
    OrderItem& item = out.emplace_back();
    if (!parse_expression(item.expression)) return false;
    item.descending = accept(TokenKind::Desc);
    if (!item.descending) accept(TokenKind::Asc);
  } while (accept(TokenKind::Comma));
  return true;
}

// ---------------------------------------------------------------------------
// Patterns

bool GqlParser::parse_pattern(Pattern& out) {
  if (!parse_node_pattern(out.emplace<NodePattern>())) return false;
  if (!starts_edge(current_.kind)) return true;
  PathPattern& path = make_path(out);
  while (starts_edge(current_.kind)) {
    PatternHop& hop = append_new(path.hops);
    if (!parse_edge_pattern(hop.edge) || !parse_node_pattern(hop.node)) return false;
  }
  return true;
}

bool GqlParser::parse_node_pattern(NodePattern& out) {
  const SourceSpan first = current_.span();
  if (!expect(TokenKind::LParen)) return false;
  if (at(TokenKind::Identifier)) {
    out.variable.emplace(current_.text);
    advance();
  }
  while (accept(TokenKind::Colon)) {
    if (!at(TokenKind::Identifier)) return fail("Expected label name");
    out.labels.emplace_back(current_.text);
    advance();
  }
  if (at(TokenKind::LBrace) && !parse_property_map(out.properties)) return false;
  if (!expect(TokenKind::RParen)) return false;
  out.span = span_from(first);
  return true;
}

bool GqlParser::parse_edge_pattern(EdgePattern& out) {
  const SourceSpan first = current_.span();
  switch (current_.kind) {
    case TokenKind::Minus:
      advance();
      if (at(TokenKind::LBracket) && !parse_edge_details(out)) return false;
      if (accept(TokenKind::Minus)) {
        out.direction = EdgeDirection::Both;
      } else if (accept(TokenKind::Arrow)) {
        out.direction = EdgeDirection::Outgoing;
      } else {
        return fail("Expected -> or - after edge pattern");
      }
      break;
    case TokenKind::Arrow:
      advance();
      out.direction = EdgeDirection::Outgoing;
      break;
    case TokenKind::LeftArrow:
      // Both <-[r]- and <-[r] are incoming edges.
      advance();
      if (at(TokenKind::LBracket) && !parse_edge_details(out)) return false;
      accept(TokenKind::Minus);
      out.direction = EdgeDirection::Incoming;
      break;
    case TokenKind::DoubleDash:
      advance();
      out.direction = EdgeDirection::Both;
      break;
    default: return fail("Expected edge pattern");
  }
  out.span = span_from(first);
  return true;
}

bool GqlParser::parse_edge_details(EdgePattern& out) {
  advance();
  if (at(TokenKind::Identifier)) {
    out.variable.emplace(current_.text);
    advance();
  }
  while (accept(TokenKind::Colon)) {
    if (!at(TokenKind::Identifier)) return fail("Expected edge type");
    out.types.emplace_back(current_.text);
    advance();
  }
  if (at(TokenKind::LBrace) && !parse_property_map(out.properties)) return false;
  return expect(TokenKind::RBracket);
}

bool GqlParser::parse_property_map(std::vector<std::pair<std::string, Expr>>& out) {
  advance();
  if (!at(TokenKind::RBrace)) {
    do {
      if (!at(TokenKind::Identifier)) return fail("Expected property name");
      auto& [key, value] = append_new(out);
      key.assign(current_.text);
      advance();
      if (!expect(TokenKind::Colon) || !parse_expression(value)) return false;
    } while (accept(TokenKind::Comma));
  }
  return expect(TokenKind::RBrace);
}

// ---------------------------------------------------------------------------
// Expressions

bool GqlParser::parse_expression(Expr& out) { return parse_binary(kOrPrecedence, out); }

// Precedence climbing. Operators of one precedence are left-associative,
// except comparisons, of which at most one is taken: in a = b = c the second
// "=" is left for the enclosing rule. After an operator of precedence p only
// operators of precedence p or looser (looser than p after a comparison) may
// follow, as the right operand has taken the tighter ones. The operands of a
// chain are parsed one after the other, each one level deeper than the
// chain, so that the chain's length does not count as nesting.
bool GqlParser::parse_binary(int min_precedence, Expr& out) {
  if (!parse_unary(out)) return false;
  int max_precedence = kMultiplicativePrecedence;
  while (true) {
    const auto [op, precedence] = binary_operator_of(current_.kind);
    if (precedence == 0 || precedence < min_precedence || precedence > max_precedence) return true;
    auto right = std::make_unique<Expr>();
    {
      NestingScope scope(nesting_depth_);
      if (!enter_nesting()) return false;
      advance();
      if (!parse_binary(precedence + 1, *right)) return false;
    }
    make_binary(op, out, std::move(right));
    max_precedence = precedence == kComparisonPrecedence ? precedence - 1 : precedence;
  }
}

// A run of prefix operators is built top-down as a chain of Unary nodes, so
// it needs no recursion; every node of the chain ends where the operand does.
bool GqlParser::parse_unary(Expr& out) {
  NestingScope scope(nesting_depth_);
  Expr* operand = &out;
  while (at(TokenKind::Not) || at(TokenKind::Minus)) {
    if (!enter_nesting()) return false;
    operand = &make_unary(*operand, at(TokenKind::Not) ? UnaryOperator::Not : UnaryOperator::Neg, current_.span());
    advance();
  }
  if (!parse_primary(*operand)) return false;
  for (Expr* node = &out; node != operand; node = std::get<Unary>(node->node).operand.get()) {
    node->span.end = previous_end_;
  }
  return true;
}

bool GqlParser::parse_primary(Expr& out) {
  switch (current_.kind) {
    case TokenKind::Null:
    case TokenKind::True:
    case TokenKind::False:
    case TokenKind::Integer:
    case TokenKind::Float:
    case TokenKind::String:
    case TokenKind::Parameter: return parse_literal(out);
    case TokenKind::Identifier: return parse_identifier_expression(out);
    case TokenKind::LParen: return parse_parenthesized(out);
    case TokenKind::LBracket: return parse_list(out);
    case TokenKind::Exists: return parse_exists_subquery(out);
    default: return fail("Expected expression");
  }
}

bool GqlParser::parse_literal(Expr& out) {
  const std::string_view text = current_.text;
  Literal literal;
  switch (current_.kind) {
    case TokenKind::Parameter:
      out.node.emplace<Parameter>().name.assign(text.substr(1));
      out.span = current_.span();
      advance();
      return true;
    case TokenKind::True: literal.value = true; break;
    case TokenKind::False: literal.value = false; break;
    case TokenKind::Integer: {
      int64_t value = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (error != std::errc() || end != text.data() + text.size()) return fail("Invalid integer");
      literal.value = value;
      break;
    }
    case TokenKind::Float: {
      double value = 0;
      const auto [end, error] =
          std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
      if (end != text.data() + text.size()) return fail("Invalid float");
      if (error == std::errc::result_out_of_range) {
        // A value too small for a double reads as zero; one too large has no
        // finite double and is refused, as an out-of-range integer is.
        const bool has_integer_digits = text.find_first_not_of("0.") < text.find('.');
        if (has_integer_digits) return fail("Invalid float");
        value = 0.0;
      } else if (error != std::errc()) {
        return fail("Invalid float");
      }
      literal.value = value;
      break;
    }
    case TokenKind::String: literal.value = std::string(text.substr(1, text.size() - 2)); break;
    default: break;
  }
  out = Expr(std::move(literal), current_.span());
  advance();
  return true;
}

bool GqlParser::parse_parenthesized(Expr& out) {
  NestingScope scope(nesting_depth_);
  const SourceSpan first = current_.span();
  if (!enter_nesting()) return false;
  advance();
  if (!parse_expression(out) || !expect(TokenKind::RParen)) return false;
  out.span = span_from(first);
  return true;
}

bool GqlParser::parse_list(Expr& out) {
  NestingScope scope(nesting_depth_);
  const SourceSpan first = current_.span();
  if (!enter_nesting()) return false;
  advance();
  List& list = out.node.emplace<List>();
  if (!parse_expression_list(TokenKind::RBracket, list.elements)) return false;
  out.span = span_from(first);
  return true;
}

bool GqlParser::parse_identifier_expression(Expr& out) {
  NestingScope scope(nesting_depth_);
  const SourceSpan first = current_.span();
  out.node.emplace<Variable>().name.assign(current_.text);
  advance();
  if (at(TokenKind::LParen)) {
    if (!enter_nesting()) return false;
    advance();
    FunctionCall& call = make_call(out);
    // name(*): a star as the only argument.
    if (accept(TokenKind::Star)) {
      call.star = true;
      if (!expect(TokenKind::RParen)) return false;
    } else if (!parse_expression_list(TokenKind::RParen, call.args)) {
      return false;
    }
  } else if (accept(TokenKind::Dot)) {
    if (!at(TokenKind::Identifier)) return fail("Expected property name");
    make_property_access(out, current_.text);
    advance();
  }
  out.span = span_from(first);
  return true;
}

bool GqlParser::parse_exists_subquery(Expr& out) {
  NestingScope scope(nesting_depth_);
  const SourceSpan first = current_.span();
  if (!enter_nesting(kSubqueryNestingLevels)) return false;
  advance();
  if (!expect(TokenKind::LBrace)) return false;
  auto& query = out.node.emplace<ExistsSubquery>().query;
  query = std::make_unique<QueryStatement>();
  if (!at(TokenKind::Match) && !at(TokenKind::Optional)) {
    return fail("EXISTS subquery requires at least one MATCH clause");
  }
  if (!parse_match_clauses(query->clauses, true)) return false;
  if (!expect(TokenKind::RBrace)) return false;
  out.span = span_from(first);
  return true;
}

bool GqlParser::parse_expression_list(TokenKind closing, std::vector<Expr>& out) {
  if (!at(closing)) {
    do {
      if (!parse_expression(append_new(out))) return false;
    } while (accept(TokenKind::Comma));
  }
  return expect(closing);
}

// ---------------------------------------------------------------------------
// Data modification and schema statements

bool GqlParser::parse_insert_statement(InsertStatement& out) {
  advance();
  do {
    if (!parse_pattern(out.patterns.emplace_back())) return false;
  } while (accept(TokenKind::Comma));
  return true;
}

bool GqlParser::parse_delete_statement(DeleteStatement& out) {
  advance();
  do {
    if (!at(TokenKind::Identifier)) return fail("Expected variable name");
    out.variables.emplace_back(current_.text);
    advance();
  } while (accept(TokenKind::Comma));
  return true;
}

bool GqlParser::at_word(std::string_view word) const {
  if (!at(TokenKind::Identifier) || current_.text.size() != word.size()) return false;
  for (size_t index = 0; index < word.size(); ++index) {
    if (std::toupper(static_cast<unsigned char>(current_.text[index])) != word[index]) return false;
  }
  return true;
}

bool GqlParser::parse_index_definition(IndexDefinition& out) {
  if (!at_word("INDEX")) return fail("Expected INDEX");
  advance();
  if (!at_word("ON")) return fail("Expected ON");
  advance();
  if (!expect(TokenKind::Colon)) return false;
  if (!at(TokenKind::Identifier)) return fail("Expected label name");
  out.label = std::string(current_.text);
  advance();
  if (!expect(TokenKind::LParen)) return false;
  if (!at(TokenKind::Identifier)) return fail("Expected property name");
  out.key = std::string(current_.text);
  advance();
  return expect(TokenKind::RParen);
}

bool GqlParser::parse_schema_statement(SchemaStatement& out) {
  advance();
  if (at_word("UNIQUE") || at_word("INDEX")) {
    IndexDefinition& definition = out.emplace<IndexDefinition>();
    if (at_word("UNIQUE")) {
      definition.unique = true;
      advance();
    }
    return parse_index_definition(definition);
  }
  const bool is_node_type = at(TokenKind::Node);
  if (!is_node_type && !at(TokenKind::Edge)) return fail("Expected NODE or EDGE");
  advance();
  if (!expect(TokenKind::Type)) return false;
  if (!at(TokenKind::Identifier)) return fail("Expected type name");
  std::string name(current_.text);
  advance();
  std::vector<PropertyDefinition> properties;
  if (at(TokenKind::LParen) && !parse_property_definitions(properties)) return false;
  if (is_node_type) {
    out = CreateNodeType{std::move(name), std::move(properties)};
  } else {
    out = CreateEdgeType{std::move(name), std::move(properties)};
  }
  return true;
}

bool GqlParser::parse_property_definitions(std::vector<PropertyDefinition>& out) {
  advance();
  if (!at(TokenKind::RParen)) {
    do {
      if (!at(TokenKind::Identifier)) return fail("Expected property name");
      PropertyDefinition& definition = out.emplace_back();
      definition.name = std::string(current_.text);
      advance();
      if (!at(TokenKind::Identifier)) return fail("Expected type name");
      definition.type_name = std::string(current_.text);
      advance();
      if (accept(TokenKind::Not)) {
        if (!at(TokenKind::Null)) return fail("Expected NULL after NOT");
        advance();
        definition.nullable = false;
      }
    } while (accept(TokenKind::Comma));
  }
  return expect(TokenKind::RParen);
}

}  // namespace velmora::gql
