/*
 * Turns query text into a Statement tree by recursive descent, reading tokens from lexer_ with one
 * token of lookahead held in current_. parse primes the first token and calls parse_statement,
 * which picks a query, data modification or schema statement. Query clauses call the pattern rules
 * and, for values, parse_expression, which climbs precedence over binary_operator_of above the
 * unary, postfix and primary rules. nesting_depth_ is shared by all rules: enter_nesting adds
 * levels up to max_nesting_ and NestingScope gives them back, while node-building helpers stay out
 * of line to keep recursive frames small. The rules return false on failure, with error_ holding a
 * syntax error located by span and carrying the query source.
 */
#include "adapters/query/gql/parser.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <system_error>
#include <cmath>

#include "core/execution/scalar_functions.h"

namespace velmora::gql {

namespace {

// Gives back the nesting levels a rule took when the rule ends.
class NestingScope {
 public:
  // Saves the depth as it is at the start of the rule; the destructor writes it back, so levels
  // added by enter_nesting inside the rule are undone on every return, failures included.
  explicit NestingScope(uint32_t& depth) : depth_(depth), saved_(depth) {}
  NestingScope(const NestingScope&) = delete;
  NestingScope& operator=(const NestingScope&) = delete;
  ~NestingScope() { depth_ = saved_; }

 private:
  uint32_t& depth_;
  uint32_t saved_;
};

// Binding strength of the operators, loosest first. NOT binds looser than
// comparisons and tighter than AND, as in SQL: NOT a = b is NOT (a = b).
constexpr int kOrPrecedence = 1;
constexpr int kXorPrecedence = 2;
constexpr int kAndPrecedence = 3;
constexpr int kNotPrecedence = 4;
constexpr int kComparisonPrecedence = 5;
// IS [NOT] NULL, IN and the text tests bind tighter than comparisons and
// chain: a = b IS NULL is a = (b IS NULL), x IN l IS NULL is (x IN l) IS NULL.
constexpr int kPredicatePrecedence = 6;
// Arithmetic binds tighter than every test above, so a + 1 = b compares the sum.
constexpr int kAdditivePrecedence = 7;
constexpr int kMultiplicativePrecedence = 8;

// Pairs an operator with its precedence; op carries no meaning when precedence is 0, which
// parse_binary reads as the end of the operator chain.
struct BinaryOperatorToken {
  BinaryOperator op = BinaryOperator::Eq;
  // 0 for a token that is no binary operator.
  int precedence = 0;
};

// Whether `token` is the word `upper_case` (a word that is no keyword, such
// as XOR or CONTAINS, which stays usable as a name), in any letter case.
bool is_word(const Token& token, std::string_view upper_case) {
  // Only identifier tokens qualify, and a length mismatch rules the word out before any letter is
  // compared.
  if (token.kind != TokenKind::Identifier || token.text.size() != upper_case.size()) return false;
  for (size_t index = 0; index < upper_case.size(); ++index) {
    char character = token.text[index];
    // ASCII lower-case letters are raised, so Xor, xor and XOR all match; upper_case must itself
    // be given in upper case.
    if (character >= 'a' && character <= 'z') character = static_cast<char>(character - 'a' + 'A');
    if (character != upper_case[index]) return false;
  }
  return true;
}

BinaryOperatorToken binary_operator_of(const Token& token) {
  // The word operators reach the parser as plain identifiers, so they are recognised by spelling;
  // any other identifier ends the chain.
  if (token.kind == TokenKind::Identifier) {
    if (is_word(token, "XOR")) return {BinaryOperator::Xor, kXorPrecedence};
    if (is_word(token, "CONTAINS")) return {BinaryOperator::Contains, kPredicatePrecedence};
    // STARTS and ENDS are the first words of STARTS WITH and ENDS WITH; parse_binary requires the
    // WITH after them.
    if (is_word(token, "STARTS")) return {BinaryOperator::StartsWith, kPredicatePrecedence};
    if (is_word(token, "ENDS")) return {BinaryOperator::EndsWith, kPredicatePrecedence};
    return {};
  }
  switch (token.kind) {
    case TokenKind::Or: return {BinaryOperator::Or, kOrPrecedence};
    case TokenKind::And: return {BinaryOperator::And, kAndPrecedence};
    case TokenKind::In: return {BinaryOperator::In, kPredicatePrecedence};
    case TokenKind::RegexMatch: return {BinaryOperator::Regex, kComparisonPrecedence};
    // IS [NOT] NULL: a postfix test at the level of predicates.
    case TokenKind::Is: return {BinaryOperator::Eq, kPredicatePrecedence};
    case TokenKind::Concat: return {BinaryOperator::Concat, kAdditivePrecedence};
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
    // Precedence 0 tells parse_binary that no binary operator follows.
    default: return {};
  }
}

// Whether `kind` is a word: a name or a keyword, which serve as labels, edge
// types, property names and map keys.
bool is_name(TokenKind kind) {
  // Keywords are taken to be the token kinds whose ordinal is at most that of Exists, so a keyword
  // such as MATCH can still serve as a label or key.
  return kind == TokenKind::Identifier || static_cast<size_t>(kind) <= static_cast<size_t>(TokenKind::Exists);
}

bool starts_edge(TokenKind kind) {
  // Each of these kinds can open the edge of a hop, so parse_pattern keeps reading hops while one
  // follows a node.
  return kind == TokenKind::Minus || kind == TokenKind::Arrow || kind == TokenKind::LeftArrow ||
         kind == TokenKind::DoubleDash;
}

SourceSpan join_spans(const SourceSpan& first, const SourceSpan& last) {
  // The joined span takes line and column from the first span, as they mark where it begins.
  return SourceSpan{first.start, last.end, first.line, first.column};
}

// The helpers below build tree nodes out of line, so that their temporaries
// stay out of the frames of the recursive rules: a frame of those rules is
// live for every level of nesting.

// Replaces `left` by (left op right).
[[gnu::noinline]] void make_binary(BinaryOperator op, Expr& left, std::unique_ptr<Expr> right) {
  // The span is read before left is moved from, and covers both operands.
  const SourceSpan span = join_spans(left.span, right->span);
  // The old left is boxed first and left is then reused as the Binary node, so the caller's
  // reference now names the whole (left op right).
  auto boxed_left = std::make_unique<Expr>(std::move(left));
  left.node.emplace<Binary>(Binary{op, std::move(boxed_left), std::move(right)});
  left.span = span;
}

// Makes `expression` the operator `op`, starting at `start`, applied to an
// operand still to be parsed, and returns that operand.
[[gnu::noinline]] Expr& make_unary(Expr& expression, UnaryOperator op, const SourceSpan& start) {
  // Only the start is known here; parse_not and parse_unary set the end once the operand is
  // parsed.
  expression.span = start;
  // The operand is an empty Expr for the caller to parse into, which lets runs of NOT or minus be
  // built without recursion.
  return *expression.node.emplace<Unary>(Unary{op, std::make_unique<Expr>()}).operand;
}

// Turns the variable `expression` into a call of the function of that name.
[[gnu::noinline]] FunctionCall& make_call(Expr& expression) {
  // Precondition: expression holds a Variable, as std::get throws otherwise. The name is moved out
  // before emplace destroys the Variable it lives in.
  std::string name = std::move(std::get<Variable>(expression.node).name);
  FunctionCall& call = expression.node.emplace<FunctionCall>();
  call.name = std::move(name);
  return call;
}

// Turns the variable `expression` into the access of its `property`.
[[gnu::noinline]] void make_property_access(Expr& expression, std::string_view property) {
  // The name is taken out before the node is overwritten, since the assignment destroys the
  // Variable holding it.
  std::string variable = std::move(std::get<Variable>(expression.node).name);
  expression.node = PropertyAccess{std::move(variable), std::string(property)};
}

// Makes `expression` the postfix operation `Member` over what it was, which
// becomes the first of the member's parts, and returns the member.
template <typename Member>
[[gnu::noinline]] Member& make_postfix(Expr& expression) {
  // The old expression is boxed before the node is replaced, then moved into parts, so a[i] ends
  // with parts a, i once the caller appends the index.
  auto base = std::make_unique<Expr>(std::move(expression));
  Member& member = expression.node.emplace<Member>();
  member.parts.push_back(std::move(*base));
  return member;
}

// Replaces `operand` by (operand IS [NOT] NULL), ending at `end`.
[[gnu::noinline]] void make_null_test(Expr& operand, bool negated, size_t end) {
  // The span keeps the operand's start, line and column, and ends at end, the position after NULL.
  const SourceSpan span{operand.span.start, end, operand.span.line, operand.span.column};
  auto boxed = std::make_unique<Expr>(std::move(operand));
  operand.node.emplace<Unary>(Unary{negated ? UnaryOperator::IsNotNull : UnaryOperator::IsNull, std::move(boxed)});
  operand.span = span;
}

// The value of a hexadecimal digit, or -1.
int hex_digit(char character) {
  if (character >= '0' && character <= '9') return character - '0';
  if (character >= 'a' && character <= 'f') return character - 'a' + 10;
  if (character >= 'A' && character <= 'F') return character - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// Decodes the escapes of a string literal's body (\', \", \\, \n, \t, \r and
// \uXXXX) into `out`; on an unknown or malformed escape, returns its byte
// offset in `body`.
std::optional<size_t> decode_escapes(std::string_view body, std::string& out) {
  // Each escape decodes to fewer bytes than it is written with, so the output never outgrows
  // body.size() and the reservation avoids regrowth.
  out.reserve(body.size());
  for (size_t index = 0; index < body.size(); ++index) {
    if (body[index] != '\\') {
      out += body[index];
      continue;
    }
    const size_t escape = index;
    // A backslash at the very end has nothing to escape and is reported at its own offset.
    if (index + 1 >= body.size()) return escape;
    switch (body[++index]) {
      case '\'': out += '\''; break;
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'u': {
        uint32_t code_point = 0;
        for (size_t digit = 1; digit <= 4; ++digit) {
          const int value = index + digit < body.size() ? hex_digit(body[index + digit]) : -1;
          if (value < 0) return escape;
          code_point = code_point * 16 + static_cast<uint32_t>(value);
        }
        // A lone surrogate is no character.
        if (code_point >= 0xD800 && code_point <= 0xDFFF) return escape;
        append_utf8(out, code_point);
        // Skips the four digits; the loop's own increment then moves past the last one.
        index += 4;
        break;
      }
      default: return escape;
    }
  }
  // No offset means every escape decoded.
  return std::nullopt;
}

// Appends a default element to `items` and returns it.
template <typename Item>
[[gnu::noinline]] Item& append_new(std::vector<Item>& items) {
  // Out of line so the default element's temporary stays out of the recursive frames; the returned
  // reference lasts until items grows again.
  return items.emplace_back();
}

// Turns the lone node of `pattern` into the start of a path.
[[gnu::noinline]] PathPattern& make_path(Pattern& pattern) {
  // Precondition: pattern holds a NodePattern. The node is moved out, the variant switched to a
  // path, and the node becomes its start.
  NodePattern start = std::move(std::get<NodePattern>(pattern));
  PathPattern& path = pattern.emplace<PathPattern>();
  path.start = std::move(start);
  return path;
}

// Whether `clause` changes the graph, so that a query may end with it.
bool writes(const Clause& clause) {
  // parse_query_statement accepts the end of input without RETURN only when the last clause is one
  // of these five kinds.
  return std::holds_alternative<InsertClause>(clause) || std::holds_alternative<SetClause>(clause) ||
         std::holds_alternative<RemoveClause>(clause) || std::holds_alternative<DeleteClause>(clause) ||
         std::holds_alternative<MergeClause>(clause);
}

}  // namespace

Result<Statement> GqlParser::parse(std::string_view query, uint32_t max_nesting) {
  // The caller's bound is clamped to kMaxNestingDepth, so a larger request still stops at the
  // fixed maximum.
  GqlParser parser(query, std::min(max_nesting, kMaxNestingDepth));
  // Primes the lookahead: no rule may run before current_ holds the first token.
  parser.advance();
  Statement statement;
  // On failure the error recorded in error_ is moved into the result.
  if (!parser.parse_statement(statement)) return failure(std::move(*parser.error_));
  return statement;
}

void GqlParser::advance() {
  // previous_end_ keeps where the consumed token ended, so span_from closes a span at the last
  // consumed token rather than at the lookahead.
  previous_end_ = current_.end;
  current_ = lexer_.next_token();
}

bool GqlParser::accept(TokenKind kind) {
  if (!at(kind)) return false;
  advance();
  return true;
}

// Succeeds by consuming the token, or fails naming the token kind that was wanted.
bool GqlParser::expect(TokenKind kind) { return accept(kind) || fail_expecting(kind); }

bool GqlParser::fail_expecting(TokenKind kind) { return fail("Expected " + std::string(token_kind_name(kind))); }

bool GqlParser::fail(std::string_view message) {
  // The error points at the lookahead token and carries the whole query text for display.
  error_ = Error::query(QueryError(QueryErrorKind::Syntax, std::string(message))
                            .with_span(current_.span())
                            .with_source(std::string(query_)));
  // Returns false so a rule can write return fail(...).
  return false;
}

SourceSpan GqlParser::span_from(const SourceSpan& first) const {
  return SourceSpan{first.start, previous_end_, first.line, first.column};
}

bool GqlParser::enter_nesting(uint32_t levels) {
  // Example: with max_nesting_ 3 and depth 3, one more level gives 4 > 3 and fails; the depth is
  // left untouched on failure.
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

bool GqlParser::at_word(std::string_view upper_case) const { return is_word(current_, upper_case); }

bool GqlParser::parse_statement(Statement& out) {
  // EXPLAIN is an unreserved word; it is consumed here, and only a query statement may follow it.
  const bool explain = at_word("EXPLAIN");
  if (explain) advance();
  switch (current_.kind) {
    case TokenKind::Match:
    case TokenKind::Optional:
    case TokenKind::With:
    case TokenKind::Return: {
      QueryStatement& query = out.emplace<QueryStatement>();
      query.explain = explain;
      if (!parse_query_statement(query)) return false;
      break;
    }
    case TokenKind::Insert:
      if (explain) return fail("Expected MATCH, OPTIONAL MATCH, WITH, or RETURN");
      // INSERT is consumed here, as parse_insert_or_query starts at the first pattern.
      advance();
      if (!parse_insert_or_query(out)) return false;
      break;
    case TokenKind::Delete:
      if (explain) return fail("Expected MATCH, OPTIONAL MATCH, WITH, or RETURN");
      // A DELETE at the start is a statement of its own holding names only; DELETE after other
      // clauses goes through parse_delete_clause.
      if (!parse_delete_statement(out.emplace<DataModificationStatement>().emplace<DeleteStatement>())) return false;
      break;
    case TokenKind::Create:
      if (explain) return fail("Expected MATCH, OPTIONAL MATCH, WITH, or RETURN");
      advance();
      // CREATE ( is INSERT; CREATE NODE TYPE, CREATE INDEX and the like are
      // schema statements.
      if (at(TokenKind::LParen)) {
        if (!parse_insert_or_query(out)) return false;
      } else if (!parse_schema_statement(out.emplace<SchemaStatement>())) {
        return false;
      }
      break;
    case TokenKind::Set:
    // SET and DETACH DELETE at the start open a query rather than a data modification statement.
    case TokenKind::Detach: {
      QueryStatement& query = out.emplace<QueryStatement>();
      query.explain = explain;
      if (!parse_query_statement(query)) return false;
      break;
    }
    default: {
      // UNWIND and MERGE are unreserved words, so they reach this default branch as identifiers.
      if (at_word("UNWIND") || at_word("MERGE")) {
        QueryStatement& query = out.emplace<QueryStatement>();
        query.explain = explain;
        if (!parse_query_statement(query)) return false;
        break;
      }
      if (explain || !at_word("DROP")) {
        return fail(explain ? "Expected MATCH, OPTIONAL MATCH, WITH, or RETURN"
                            : "Expected MATCH, OPTIONAL MATCH, WITH, UNWIND, RETURN, INSERT, MERGE, DELETE, CREATE, or "
                              "DROP");
      }
      // DROP is consumed and the rest read as INDEX ON :label(key) with drop set, sharing the rule
      // used by CREATE INDEX.
      advance();
      IndexDefinition& definition = out.emplace<SchemaStatement>().emplace<IndexDefinition>();
      definition.drop = true;
      if (!parse_index_definition(definition)) return false;
      break;
    }
  }
  // Nothing may follow a complete statement.
  if (!at(TokenKind::Eof)) return fail("Expected end of query");
  return true;
}

bool GqlParser::parse_query_statement(QueryStatement& out) {
  // The clauses in the order written; each WHERE belongs to the MATCH or WITH
  // it follows. The RETURN ends the query; without one, a query that writes
  // ends after its last clause.
  while (true) {
    // Each case appends a clause and loops; only RETURN and the end of input leave the loop with
    // success.
    switch (current_.kind) {
      case TokenKind::Match:
      case TokenKind::Optional:
        // Takes the whole run of MATCH and OPTIONAL MATCH clauses with their WHERE parts.
        if (!parse_match_clauses(out.clauses)) return false;
        break;
      case TokenKind::With:
        if (!parse_with_clause(out.clauses.emplace_back().emplace<WithClause>())) return false;
        break;
      // RETURN is the last clause; whatever follows it is left to parse_statement, which demands
      // the end of input.
      case TokenKind::Return: return parse_return_clause(out.clauses.emplace_back().emplace<ReturnClause>());
      case TokenKind::Insert:
      case TokenKind::Create: {
        // Inside a query, INSERT and CREATE both add an insert clause, and the keyword is part of
        // its span.
        InsertClause& clause = out.clauses.emplace_back().emplace<InsertClause>();
        const SourceSpan first = current_.span();
        advance();
        if (!parse_insert_patterns(clause.patterns)) return false;
        clause.span = span_from(first);
        break;
      }
      case TokenKind::Set:
        if (!parse_set_clause(out.clauses.emplace_back().emplace<SetClause>())) return false;
        break;
      case TokenKind::Delete:
      case TokenKind::Detach:
        if (!parse_delete_clause(out.clauses.emplace_back().emplace<DeleteClause>())) return false;
        break;
      case TokenKind::Eof:
        // A query may omit RETURN only if its last clause writes, as in MATCH (n) SET n.x = 1;
        // MATCH (n) alone fails here.
        if (!out.clauses.empty() && writes(out.clauses.back())) return true;
        return fail("Expected RETURN");
      default:
        if (at_word("UNWIND")) {
          if (!parse_unwind_clause(out.clauses.emplace_back().emplace<UnwindClause>())) return false;
        } else if (at_word("REMOVE")) {
          if (!parse_remove_clause(out.clauses.emplace_back().emplace<RemoveClause>())) return false;
        } else if (at_word("MERGE")) {
          if (!parse_merge_clause(out.clauses.emplace_back().emplace<MergeClause>())) return false;
        } else {
          // Any other token where a clause should start is reported as a missing RETURN.
          return fail("Expected RETURN");
        }
    }
  }
}

bool GqlParser::parse_insert_or_query(Statement& out) {
  // A lone INSERT is a statement of its own; followed by more clauses it is
  // the first clause of a query.
  const SourceSpan first = current_.span();
  // The patterns are collected before it is known which statement kind will hold them.
  std::vector<Pattern> patterns;
  if (!parse_insert_patterns(patterns)) return false;
  // End of input right after the patterns makes the insert a statement of its own; INSERT (a)
  // RETURN a becomes a query whose first clause is the insert.
  if (at(TokenKind::Eof)) {
    out.emplace<DataModificationStatement>().emplace<InsertStatement>().patterns = std::move(patterns);
    return true;
  }
  QueryStatement& query = out.emplace<QueryStatement>();
  InsertClause& clause = query.clauses.emplace_back().emplace<InsertClause>();
  clause.patterns = std::move(patterns);
  // The clause span starts at the first pattern, as parse_statement already consumed the keyword.
  clause.span = span_from(first);
  return parse_query_statement(query);
}

bool GqlParser::parse_insert_patterns(std::vector<Pattern>& out) {
  do {
    // At least one pattern is required; commas separate more.
    if (!parse_pattern(append_new(out))) return false;
  } while (accept(TokenKind::Comma));
  return true;
}

bool GqlParser::parse_unwind_clause(UnwindClause& out) {
  const SourceSpan first = current_.span();
  advance();
  if (!parse_expression(out.list)) return false;
  if (!expect(TokenKind::As)) return false;
  // The variable must be an identifier; a keyword is refused here although labels accept keywords.
  if (!at(TokenKind::Identifier)) return fail("Expected variable name");
  out.variable = std::string(current_.text);
  advance();
  out.span = span_from(first);
  return true;
}

bool GqlParser::parse_labels(std::vector<std::string>& out) {
  // Zero labels is valid when no colon follows; each colon must be followed by a name or keyword.
  while (accept(TokenKind::Colon)) {
    if (!is_name(current_.kind)) return fail("Expected label name");
    out.emplace_back(current_.text);
    advance();
  }
  return true;
}

bool GqlParser::parse_set_items(std::vector<SetItem>& out) {
  do {
    // Four forms: v.key = e, v:Label..., v += e and v = e; only the label form has no value
    // expression.
    SetItem& item = append_new(out);
    const SourceSpan first = current_.span();
    if (!at(TokenKind::Identifier)) return fail("Expected variable name");
    item.variable = std::string(current_.text);
    advance();
    if (accept(TokenKind::Dot)) {
      if (!is_name(current_.kind)) return fail("Expected property name");
      item.key = std::string(current_.text);
      advance();
      if (!expect(TokenKind::Eq)) return false;
      item.kind = SetItemKind::Property;
    } else if (at(TokenKind::Colon)) {
      item.kind = SetItemKind::Labels;
      if (!parse_labels(item.labels)) return false;
      item.span = span_from(first);
      // In a do-while, continue jumps to the comma test, so a labels item skips the value parse
      // below.
      continue;
    } else if (accept(TokenKind::Plus)) {
      if (!expect(TokenKind::Eq)) return false;
      item.kind = SetItemKind::MergeMap;
    } else if (accept(TokenKind::Eq)) {
      item.kind = SetItemKind::ReplaceMap;
    } else {
      return fail("Expected '.', '=', '+=' or ':' after the variable");
    }
    // value is an optional; emplace creates the Expr the expression is parsed into.
    if (!parse_expression(item.value.emplace())) return false;
    item.span = span_from(first);
  } while (accept(TokenKind::Comma));
  return true;
}

bool GqlParser::parse_set_clause(SetClause& out) {
  const SourceSpan first = current_.span();
  advance();
  if (!parse_set_items(out.items)) return false;
  out.span = span_from(first);
  return true;
}

bool GqlParser::parse_remove_clause(RemoveClause& out) {
  const SourceSpan first = current_.span();
  advance();
  // Each item is v.key or v:Label...; unlike SET, no value follows.
  do {
    RemoveItem& item = append_new(out.items);
    const SourceSpan item_first = current_.span();
    if (!at(TokenKind::Identifier)) return fail("Expected variable name");
    item.variable = std::string(current_.text);
    advance();
    if (accept(TokenKind::Dot)) {
      if (!is_name(current_.kind)) return fail("Expected property name");
      item.key = std::string(current_.text);
      advance();
    } else if (at(TokenKind::Colon)) {
      if (!parse_labels(item.labels)) return false;
    } else {
      return fail("Expected '.' or ':' after the variable");
    }
    item.span = span_from(item_first);
  } while (accept(TokenKind::Comma));
  out.span = span_from(first);
  return true;
}

bool GqlParser::parse_delete_clause(DeleteClause& out) {
  const SourceSpan first = current_.span();
  // DETACH is optional; DELETE must follow either way.
  out.detach = accept(TokenKind::Detach);
  if (!expect(TokenKind::Delete)) return false;
  do {
    if (!at(TokenKind::Identifier)) return fail("Expected variable name");
    // Each name keeps its own span alongside the text.
    out.variables.emplace_back(std::string(current_.text), current_.span());
    advance();
  } while (accept(TokenKind::Comma));
  out.span = span_from(first);
  return true;
}

bool GqlParser::parse_merge_clause(MergeClause& out) {
  const SourceSpan first = current_.span();
  advance();
  if (!parse_pattern(out.pattern)) return false;
  // ON CREATE SET and ON MATCH SET may repeat in any order; items of repeated parts accumulate in
  // the same list.
  while (at_word("ON")) {
    advance();
    // The keyword is read before it is consumed, so the target list is known after advance.
    const bool create = at(TokenKind::Create);
    if (!create && !at(TokenKind::Match)) return fail("Expected CREATE or MATCH after ON");
    advance();
    if (!expect(TokenKind::Set)) return false;
    if (!parse_set_items(create ? out.on_create : out.on_match)) return false;
  }
  out.span = span_from(first);
  return true;
}

bool GqlParser::parse_match_clauses(std::vector<Clause>& out) {
  // A WHERE binds to the clause just parsed, before the next MATCH is looked for.
  while (at(TokenKind::Match) || at(TokenKind::Optional)) {
    MatchClause& clause = out.emplace_back().emplace<MatchClause>();
    if (!parse_match_clause(clause)) return false;
    if (accept(TokenKind::Where) && !parse_expression(clause.where_clause.emplace())) return false;
  }
  return true;
}

bool GqlParser::parse_match_clause(MatchClause& out) {
  const SourceSpan first = current_.span();
  // OPTIONAL is optional; MATCH must follow either way.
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
  out.all_variables = accept(TokenKind::Star);
  // Items are read unless the list is just *; after * they are read only when a comma follows, as
  // in WITH *, x AS y.
  if ((!out.all_variables || accept(TokenKind::Comma)) && !parse_return_items(out.items)) return false;
  if (accept(TokenKind::Order)) {
    if (!expect(TokenKind::By) || !parse_order_items(out.order_by.emplace())) return false;
  }
  if (accept(TokenKind::Skip) && !parse_expression(out.skip.emplace())) return false;
  if (accept(TokenKind::Limit) && !parse_expression(out.limit.emplace())) return false;
  // WHERE after WITH comes last, after ORDER BY, SKIP and LIMIT.
  if (accept(TokenKind::Where) && !parse_expression(out.where_clause.emplace())) return false;
  out.span = span_from(first);
  return true;
}

bool GqlParser::parse_return_clause(ReturnClause& out) {
  const SourceSpan first = current_.span();
  advance();
  out.distinct = accept(TokenKind::Distinct);
  out.all_variables = accept(TokenKind::Star);
  // Same item rules as WITH; a RETURN takes no WHERE.
  if ((!out.all_variables || accept(TokenKind::Comma)) && !parse_return_items(out.items)) return false;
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
      // An alias may be a keyword, as is_name accepts keywords.
      if (!is_name(current_.kind)) return fail("Expected alias name");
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
    // DESC sets descending; otherwise an ASC is consumed if present, and ascending is the default
    // either way.
    item.descending = accept(TokenKind::Desc);
    if (!item.descending) accept(TokenKind::Asc);
  } while (accept(TokenKind::Comma));
  return true;
}

// ---------------------------------------------------------------------------
// Patterns

bool GqlParser::parse_pattern(Pattern& out) {
  // [variable =] [ANY SHORTEST] node (edge node)*, or shortestPath(...).
  const SourceSpan first = current_.span();
  // path_variable is set by p = ...; shortest by ANY SHORTEST or shortestPath(...).
  std::optional<std::string> path_variable;
  bool shortest = false;
  bool parenthesized = false;
  if (at(TokenKind::Identifier)) {
    // An identifier here cannot be a node, which starts with '(', so it must be a path variable,
    // ANY or shortestPath.
    std::string word(current_.text);
    const Token word_token = current_;
    advance();
    // After p =, a further identifier is read as ANY or shortestPath; if none follows, word is
    // cleared so the node pattern is read next.
    if (accept(TokenKind::Eq)) {
      path_variable = std::move(word);
      if (at(TokenKind::Identifier)) {
        word.assign(current_.text);
        advance();
      } else {
        word.clear();
      }
    }
    if (!word.empty()) {
      // The word is wrapped in a token so is_word can compare its spelling case-insensitively.
      if (is_word(Token{TokenKind::Identifier, word}, "ANY")) {
        if (!at_word("SHORTEST")) return fail("Expected SHORTEST");
        advance();
        shortest = true;
      } else if (is_word(Token{TokenKind::Identifier, word}, "SHORTESTPATH")) {
        if (!expect(TokenKind::LParen)) return false;
        // The closing parenthesis of shortestPath( is expected after the path.
        shortest = parenthesized = true;
      } else {
        // A node pattern was expected where the word stands.
        current_ = word_token;
        // Restoring the word as current_ places the error on it; the parse ends here.
        return fail_expecting(TokenKind::LParen);
      }
    }
  }
  // Every pattern begins as a lone node and becomes a path only when an edge follows.
  if (!parse_node_pattern(out.emplace<NodePattern>())) return false;
  if (starts_edge(current_.kind)) {
    PathPattern& path = make_path(out);
    while (starts_edge(current_.kind)) {
      PatternHop& hop = append_new(path.hops);
      // Each hop is an edge followed by its node: (a)-[r]->(b)<-(c) has two hops.
      if (!parse_edge_pattern(hop.edge) || !parse_node_pattern(hop.node)) return false;
    }
  }
  if (parenthesized && !expect(TokenKind::RParen)) return false;
  // A plain node or path needs nothing more; a named or shortest pattern must be a path.
  if (!path_variable && !shortest) return true;
  auto* path = std::get_if<PathPattern>(&out);
  if (path == nullptr) {
    // The error spans the whole pattern read so far rather than the lookahead token.
    error_ = Error::query(QueryError(QueryErrorKind::Syntax, "A path needs at least one edge")
                              .with_span(span_from(first))
                              .with_source(std::string(query_)));
    return false;
  }
  path->variable = std::move(path_variable);
  path->shortest = shortest;
  return true;
}

bool GqlParser::parse_node_pattern(NodePattern& out) {
  const SourceSpan first = current_.span();
  if (!expect(TokenKind::LParen)) return false;
  // Every part inside the parentheses is optional, so () is a valid anonymous node.
  if (at(TokenKind::Identifier)) {
    out.variable.emplace(current_.text);
    advance();
  }
  while (accept(TokenKind::Colon)) {
    if (!is_name(current_.kind)) return fail("Expected label name");
    out.labels.emplace_back(current_.text);
    advance();
  }
  // Properties follow the labels, as in (n:Person {name: 'x'}).
  if (at(TokenKind::LBrace) && !parse_property_map(out.properties)) return false;
  if (!expect(TokenKind::RParen)) return false;
  out.span = span_from(first);
  return true;
}

bool GqlParser::parse_edge_pattern(EdgePattern& out) {
  const SourceSpan first = current_.span();
  // The direction is fixed by which arrows surround the optional bracket part.
  switch (current_.kind) {
    case TokenKind::Minus:
      advance();
      if (at(TokenKind::LBracket) && !parse_edge_details(out)) return false;
      // -[..]- goes either way and -[..]-> is outgoing; any other ending fails.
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
      // <-[r]- and <-[r] are incoming edges; <-[r]-> and <--> go either way.
      advance();
      if (at(TokenKind::LBracket) && !parse_edge_details(out)) return false;
      out.direction = EdgeDirection::Incoming;
      if (accept(TokenKind::Arrow)) {
        out.direction = EdgeDirection::Both;
      } else {
        // A trailing - is optional, so <-[r] with nothing after still reads as incoming.
        accept(TokenKind::Minus);
      }
      break;
    case TokenKind::DoubleDash:
      // --> is an outgoing edge, -- one in either direction.
      advance();
      // A > after the double dash makes it point out: --> is outgoing.
      out.direction = accept(TokenKind::Gt) ? EdgeDirection::Outgoing : EdgeDirection::Both;
      break;
    default: return fail("Expected edge pattern");
  }
  if (at(TokenKind::LBrace)) {
    // A * inside the brackets already set a quantifier, so -[*2]-{3} is refused.
    if (out.quantifier) return fail("An edge takes one quantifier");
    if (!parse_brace_quantifier(out.quantifier.emplace())) return false;
  }
  out.span = span_from(first);
  return true;
}

bool GqlParser::parse_edge_details(EdgePattern& out) {
  // Consumes the '['.
  advance();
  if (at(TokenKind::Identifier)) {
    out.variable.emplace(current_.text);
    advance();
  }
  while (accept(TokenKind::Colon)) {
    if (!is_name(current_.kind)) return fail("Expected edge type");
    out.types.emplace_back(current_.text);
    advance();
    // :A|B is the same as :A:B, either type.
    while (at(TokenKind::Error) && current_.text == "|") {
      advance();
      if (!is_name(current_.kind)) return fail("Expected edge type");
      out.types.emplace_back(current_.text);
      advance();
    }
  }
  // The order inside brackets is fixed: variable, types, * quantifier, then properties.
  if (at(TokenKind::Star) && !parse_star_quantifier(out.quantifier.emplace())) return false;
  if (at(TokenKind::LBrace) && !parse_property_map(out.properties)) return false;
  return expect(TokenKind::RBracket);
}

bool GqlParser::parse_hop_count(int64_t& out) {
  if (!at(TokenKind::Integer)) return fail("Expected hop count");
  const std::string_view text = current_.text;
  // from_chars rejects values beyond int64 range, and the end check rejects trailing characters.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (error != std::errc() || end != text.data() + text.size()) return fail("Invalid integer");
  advance();
  return true;
}

bool GqlParser::parse_star_quantifier(EdgeQuantifier& out) {
  // * [min] [.. [max]]: *2 is exactly two, *2.. at least two, * and *.. the
  // default range.
  const SourceSpan first = current_.span();
  advance();
  // Example: *2 gives min = max = 2; *2.. gives min 2 and no max; *2..5 gives 2 and 5; *..5 leaves
  // min at its default and sets max 5.
  if (at(TokenKind::Integer)) {
    if (!parse_hop_count(out.min)) return false;
    if (!accept(TokenKind::DotDot)) out.max = out.min;
  } else {
    accept(TokenKind::DotDot);
  }
  // An integer here sets the maximum; none leaves the range open above.
  if (!out.max && at(TokenKind::Integer) && !parse_hop_count(out.max.emplace())) return false;
  out.span = span_from(first);
  return true;
}

bool GqlParser::parse_brace_quantifier(EdgeQuantifier& out) {
  // {n}, {min,}, {,max} or {min,max}.
  const SourceSpan first = current_.span();
  advance();
  // min starts at 0, so {,4} means zero to four hops.
  out.min = 0;
  if (at(TokenKind::Integer) && !parse_hop_count(out.min)) return false;
  if (accept(TokenKind::Comma)) {
    // After the comma the maximum is optional: {2,} is at least two.
    if (at(TokenKind::Integer) && !parse_hop_count(out.max.emplace())) return false;
  } else {
    // Without a comma the single count is both bounds: {3} is exactly three.
    out.max = out.min;
  }
  if (!expect(TokenKind::RBrace)) return false;
  out.span = span_from(first);
  return true;
}

bool GqlParser::parse_property_map(std::vector<std::pair<std::string, Expr>>& out) {
  advance();
  // An empty map {} is allowed; otherwise key: value pairs are separated by commas.
  if (!at(TokenKind::RBrace)) {
    do {
      if (!is_name(current_.kind)) return fail("Expected property name");
      // The pair is appended first and filled in place, its value parsed straight into the vector
      // element.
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
  // NOT is taken only at NOT level or looser; at a tighter level it falls to parse_unary, which
  // has no NOT, so in a = NOT b the right side, parsed at level 6, fails.
  if (min_precedence <= kNotPrecedence && at(TokenKind::Not)) {
    if (!parse_not(out)) return false;
  } else if (!parse_unary(out)) {
    return false;
  }
  // The first operator may have any precedence up to multiplicative.
  int max_precedence = kMultiplicativePrecedence;
  while (true) {
    const auto [op, precedence] = binary_operator_of(current_);
    // Example: in a * b + c the + (7) after * (8) is still allowed and gives (a*b)+c; in a + b * c
    // the right operand, parsed at level 8, takes b * c first.
    if (precedence == 0 || precedence < min_precedence || precedence > max_precedence) return true;
    // After a comparison the bound drops to 4, so a = b = c stops at the second = while a = b AND
    // c goes on with AND.
    max_precedence = precedence == kComparisonPrecedence ? precedence - 1 : precedence;
    // IS NULL and IS NOT NULL wrap the current operand in place and keep looping, so x IS NULL IS
    // NULL nests twice.
    if (at(TokenKind::Is)) {
      advance();
      const bool negated = accept(TokenKind::Not);
      if (!expect(TokenKind::Null)) return false;
      make_null_test(out, negated, previous_end_);
      continue;
    }
    const bool two_words = op == BinaryOperator::StartsWith || op == BinaryOperator::EndsWith;
    // The right operand is parsed into a fresh node and joined to out afterwards by make_binary.
    auto right = std::make_unique<Expr>();
    {
      // The scope drops the extra level once the operand is parsed, so a + b + c + ... stays one
      // level above out however long it is.
      NestingScope scope(nesting_depth_);
      if (!enter_nesting()) return false;
      advance();
      if (two_words && !expect(TokenKind::With)) return false;
      // precedence + 1 lets the right operand take only tighter operators, giving left
      // association: a - b - c is (a - b) - c.
      if (!parse_binary(precedence + 1, *right)) return false;
    }
    make_binary(op, out, std::move(right));
  }
}

// A run of NOT over a comparison (or anything binding tighter), built
// top-down as a chain of Unary nodes.
bool GqlParser::parse_not(Expr& out) {
  NestingScope scope(nesting_depth_);
  // Each NOT adds a level and moves operand one node deeper; the scope removes all those levels
  // when the rule returns.
  Expr* operand = &out;
  while (at(TokenKind::Not)) {
    if (!enter_nesting()) return false;
    operand = &make_unary(*operand, UnaryOperator::Not, current_.span());
    advance();
  }
  // The operand is parsed at comparison level, so NOT a = b AND c gives (NOT (a = b)) AND c, the
  // AND being left to the caller's loop.
  if (!parse_binary(kComparisonPrecedence, *operand)) return false;
  // The NOT nodes were opened by make_unary with only a start; each now ends where the operand
  // ends.
  for (Expr* node = &out; node != operand; node = std::get<Unary>(node->node).operand.get()) {
    node->span.end = previous_end_;
  }
  return true;
}

// A run of prefix minus signs is built top-down as a chain of Unary nodes, so
// it needs no recursion; every node of the chain ends where the operand does.
bool GqlParser::parse_unary(Expr& out) {
  NestingScope scope(nesting_depth_);
  Expr* operand = &out;
  // Example: - - x makes Neg(Neg(x)), the inner Neg starting at the second minus.
  while (at(TokenKind::Minus)) {
    if (!enter_nesting()) return false;
    operand = &make_unary(*operand, UnaryOperator::Neg, current_.span());
    advance();
  }
  // The innermost operand is parsed into the deepest node of the chain.
  if (!parse_postfix(*operand)) return false;
  for (Expr* node = &out; node != operand; node = std::get<Unary>(node->node).operand.get()) {
    node->span.end = previous_end_;
  }
  return true;
}

// A primary expression followed by subscripts, slices and .key accesses.
bool GqlParser::parse_postfix(Expr& out) {
  NestingScope scope(nesting_depth_);
  const SourceSpan first = current_.span();
  if (!parse_primary(out)) return false;
  // Each further subscript or .key adds one level until the scope ends.
  while (at(TokenKind::LBracket) || at(TokenKind::Dot)) {
    if (!enter_nesting()) return false;
    if (accept(TokenKind::Dot)) {
      if (!is_name(current_.kind)) return fail("Expected property name");
      // On a bare variable, .key becomes a PropertyAccess; on anything else it becomes a subscript
      // by a string literal, so a.b.c is PropertyAccess(a, b) subscripted by 'c'.
      if (out.as<Variable>() != nullptr) {
        make_property_access(out, current_.text);
      } else {
        Subscript& subscript = make_postfix<Subscript>(out);
        Expr& key = append_new(subscript.parts);
        key = Expr(Literal{std::string(current_.text)}, current_.span());
      }
      advance();
    } else if (!parse_subscript(out)) {
      return false;
    }
    // The span grows to cover each postfix operation from the start of the primary.
    out.span = span_from(first);
  }
  return true;
}

bool GqlParser::parse_subscript(Expr& out) {
  // Consumes '['. Forms: [i], [s..e], [s..], [..e] and [..]; has_start and has_end tell which
  // slice parts follow the base in parts[0].
  advance();
  if (accept(TokenKind::DotDot)) {
    Slice& slice = make_postfix<Slice>(out);
    if (!at(TokenKind::RBracket)) {
      slice.has_end = true;
      if (!parse_expression(append_new(slice.parts))) return false;
    }
    return expect(TokenKind::RBracket);
  }
  // The index is parsed before it is known whether .. makes it the start of a slice.
  auto index = std::make_unique<Expr>();
  if (!parse_expression(*index)) return false;
  if (accept(TokenKind::DotDot)) {
    Slice& slice = make_postfix<Slice>(out);
    slice.has_start = true;
    slice.parts.push_back(std::move(*index));
    if (!at(TokenKind::RBracket)) {
      slice.has_end = true;
      if (!parse_expression(append_new(slice.parts))) return false;
    }
    return expect(TokenKind::RBracket);
  }
  make_postfix<Subscript>(out).parts.push_back(std::move(*index));
  return expect(TokenKind::RBracket);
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
    case TokenKind::Identifier:
    // type(r): the keyword names a function.
    case TokenKind::Type: return parse_identifier_expression(out);
    case TokenKind::LParen: return parse_parenthesized(out);
    case TokenKind::LBracket: return parse_list(out);
    case TokenKind::LBrace: return parse_map_literal(out);
    case TokenKind::Case: return parse_case(out);
    case TokenKind::Exists: return parse_exists_subquery(out);
    default: return fail("Expected expression");
  }
}

bool GqlParser::parse_literal(Expr& out) {
  const std::string_view text = current_.text;
  Literal literal;
  switch (current_.kind) {
    case TokenKind::Parameter:
      // The token text begins with the parameter's leading character, which substr(1) drops.
      out.node.emplace<Parameter>().name.assign(text.substr(1));
      out.span = current_.span();
      advance();
      return true;
    case TokenKind::True: literal.value = true; break;
    case TokenKind::False: literal.value = false; break;
    case TokenKind::Integer: {
      int64_t value = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      // from_chars fails for a value beyond int64 range, so an oversized integer is refused as
      // Invalid integer.
      if (error != std::errc() || end != text.data() + text.size()) return fail("Invalid integer");
      literal.value = value;
      break;
    }
    case TokenKind::Float: {
      // A value too small for a double reads as zero; one too large has no
      // finite double and is refused, as an out-of-range integer is.
      const std::optional<double> value = parse_float(text);
      if (!value || std::isinf(*value)) return fail("Invalid float");
      literal.value = *value;
      break;
    }
    case TokenKind::String: {
      std::string decoded;
      // The body lies between the quotes; a body offset is shifted by one for the opening quote
      // before fail_escape locates it.
      if (auto bad = decode_escapes(text.substr(1, text.size() - 2), decoded)) return fail_escape(*bad + 1);
      literal.value = std::move(decoded);
      break;
    }
    // NULL reaches this branch and keeps the default-constructed Literal.
    default: break;
  }
  out = Expr(std::move(literal), current_.span());
  advance();
  return true;
}

bool GqlParser::fail_escape(size_t offset) {
  // Located at the escape: columns count characters.
  SourceSpan span = current_.span();
  // column starts at the token's column and counts each byte that is not a UTF-8 continuation
  // byte, so a two-byte character counts once.
  uint32_t column = current_.column;
  for (size_t index = 0; index < offset; ++index) {
    if ((static_cast<unsigned char>(current_.text[index]) & 0xC0) != 0x80) ++column;
  }
  // Example: for 'a\q' the body offset 1 becomes 2; the span starts at the backslash and covers
  // the two-byte escape, clipped to the token's end.
  span.start = current_.start + offset;
  span.end = std::min(span.start + 2, current_.end);
  span.column = column;
  error_ = Error::query(QueryError(QueryErrorKind::Syntax, "Invalid escape sequence")
                            .with_span(span)
                            .with_source(std::string(query_)));
  return false;
}

bool GqlParser::parse_parenthesized(Expr& out) {
  NestingScope scope(nesting_depth_);
  const SourceSpan first = current_.span();
  // Parentheses add a level but no node: out becomes the inner expression, its span widened to
  // include them.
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
  // Elements are read up to ']' and the bracket consumed; [] gives an empty list.
  if (!parse_expression_list(TokenKind::RBracket, list.elements)) return false;
  out.span = span_from(first);
  return true;
}

bool GqlParser::parse_map_literal(Expr& out) {
  NestingScope scope(nesting_depth_);
  const SourceSpan first = current_.span();
  if (!enter_nesting()) return false;
  advance();
  // Keys and values are kept in two parallel vectors, the i-th key paired with the i-th value.
  MapLiteral& map = out.node.emplace<MapLiteral>();
  if (!at(TokenKind::RBrace)) {
    do {
      if (!is_name(current_.kind)) return fail("Expected property name");
      map.keys.emplace_back(current_.text);
      advance();
      if (!expect(TokenKind::Colon) || !parse_expression(append_new(map.values))) return false;
    } while (accept(TokenKind::Comma));
  }
  if (!expect(TokenKind::RBrace)) return false;
  out.span = span_from(first);
  return true;
}

bool GqlParser::parse_case(Expr& out) {
  NestingScope scope(nesting_depth_);
  const SourceSpan first = current_.span();
  if (!enter_nesting()) return false;
  advance();
  Case& choice = out.node.emplace<Case>();
  // An expression before the first WHEN makes this a simple CASE with has_operand set.
  if (!at(TokenKind::When)) {
    choice.has_operand = true;
    if (!parse_expression(append_new(choice.parts))) return false;
  }
  // At least one WHEN is required.
  if (!at(TokenKind::When)) return fail_expecting(TokenKind::When);
  // parts holds the operand if any, then condition and result pairs, then the else value if any:
  // CASE x WHEN 1 THEN 'a' ELSE 'b' END gives x, 1, 'a', 'b'.
  while (accept(TokenKind::When)) {
    if (!parse_expression(append_new(choice.parts)) || !expect(TokenKind::Then) ||
        !parse_expression(append_new(choice.parts))) {
      return false;
    }
  }
  if (accept(TokenKind::Else)) {
    choice.has_else = true;
    if (!parse_expression(append_new(choice.parts))) return false;
  }
  if (!expect(TokenKind::End)) return false;
  out.span = span_from(first);
  return true;
}

bool GqlParser::parse_identifier_expression(Expr& out) {
  NestingScope scope(nesting_depth_);
  const SourceSpan first = current_.span();
  // The name is first stored as a variable; a following '(' turns it into a call and a '.' into a
  // property access.
  out.node.emplace<Variable>().name.assign(current_.text);
  advance();
  if (at(TokenKind::LParen)) {
    // A call's argument list counts as one level.
    if (!enter_nesting()) return false;
    advance();
    FunctionCall& call = make_call(out);
    // name(*): a star as the only argument.
    if (accept(TokenKind::Star)) {
      call.star = true;
      if (!expect(TokenKind::RParen)) return false;
    } else {
      call.distinct = accept(TokenKind::Distinct);
      if (!parse_expression_list(TokenKind::RParen, call.args)) return false;
    }
  } else if (accept(TokenKind::Dot)) {
    if (!is_name(current_.kind)) return fail("Expected property name");
    make_property_access(out, current_.text);
    advance();
  }
  out.span = span_from(first);
  return true;
}

bool GqlParser::parse_exists_subquery(Expr& out) {
  NestingScope scope(nesting_depth_);
  const SourceSpan first = current_.span();
  // The EXISTS token is kept so a depth error can point at it after the lexer has moved on.
  const Token exists_token = current_;
  advance();
  // exists(expression): the function.
  if (at(TokenKind::LParen)) {
    if (!enter_nesting()) return false;
    advance();
    FunctionCall& call = out.node.emplace<FunctionCall>();
    call.name = "exists";
    if (!parse_expression_list(TokenKind::RParen, call.args)) return false;
    out.span = span_from(first);
    return true;
  }
  // A subquery costs kSubqueryNestingLevels at once; the check matches enter_nesting but reports
  // at EXISTS.
  if (nesting_depth_ + kSubqueryNestingLevels > max_nesting_) {
    // Located at EXISTS, where the subquery begins.
    current_ = exists_token;
    return fail_too_deep();
  }
  // The scope created above gives these levels back when the rule returns.
  nesting_depth_ += kSubqueryNestingLevels;
  if (!expect(TokenKind::LBrace)) return false;
  auto& query = out.node.emplace<ExistsSubquery>().query;
  query = std::make_unique<QueryStatement>();
  // The body holds MATCH clauses with their WHERE parts only, no RETURN, and must be closed by
  // '}'.
  if (!at(TokenKind::Match) && !at(TokenKind::Optional)) {
    return fail("EXISTS subquery requires at least one MATCH clause");
  }
  if (!parse_match_clauses(query->clauses)) return false;
  if (!expect(TokenKind::RBrace)) return false;
  out.span = span_from(first);
  return true;
}

bool GqlParser::parse_expression_list(TokenKind closing, std::vector<Expr>& out) {
  // An immediate closing token gives an empty list; the closing token is consumed either way.
  if (!at(closing)) {
    do {
      if (!parse_expression(append_new(out))) return false;
    } while (accept(TokenKind::Comma));
  }
  return expect(closing);
}

// ---------------------------------------------------------------------------
// Data modification and schema statements

bool GqlParser::parse_delete_statement(DeleteStatement& out) {
  // Consumes DELETE; the statement keeps only the variable names, without spans or DETACH.
  advance();
  do {
    if (!at(TokenKind::Identifier)) return fail("Expected variable name");
    out.variables.emplace_back(current_.text);
    advance();
  } while (accept(TokenKind::Comma));
  return true;
}

bool GqlParser::parse_index_definition(IndexDefinition& out) {
  // Shared by CREATE [UNIQUE] INDEX and DROP INDEX: INDEX ON :Label(key), with INDEX and ON
  // matched by spelling as unreserved words.
  if (!at_word("INDEX")) return fail("Expected INDEX");
  advance();
  if (!at_word("ON")) return fail("Expected ON");
  advance();
  if (!expect(TokenKind::Colon)) return false;
  if (!is_name(current_.kind)) return fail("Expected label name");
  out.label = std::string(current_.text);
  advance();
  if (!expect(TokenKind::LParen)) return false;
  if (!is_name(current_.kind)) return fail("Expected property name");
  out.key = std::string(current_.text);
  advance();
  return expect(TokenKind::RParen);
}

bool GqlParser::parse_schema_statement(SchemaStatement& out) {
  // UNIQUE may only precede INDEX; otherwise NODE TYPE or EDGE TYPE must follow.
  if (at_word("UNIQUE") || at_word("INDEX")) {
    IndexDefinition& definition = out.emplace<IndexDefinition>();
    if (at_word("UNIQUE")) {
      definition.unique = true;
      advance();
    }
    return parse_index_definition(definition);
  }
  // NODE or EDGE chooses which type definition is built from the same name and property list.
  const bool is_node_type = at(TokenKind::Node);
  if (!is_node_type && !at(TokenKind::Edge)) return fail("Expected NODE or EDGE");
  advance();
  if (!expect(TokenKind::Type)) return false;
  if (!at(TokenKind::Identifier)) return fail("Expected type name");
  std::string name(current_.text);
  advance();
  std::vector<PropertyDefinition> properties;
  // The property list is optional: CREATE NODE TYPE Person has no properties.
  if (at(TokenKind::LParen) && !parse_property_definitions(properties)) return false;
  if (is_node_type) {
    out = CreateNodeType{std::move(name), std::move(properties)};
  } else {
    out = CreateEdgeType{std::move(name), std::move(properties)};
  }
  return true;
}

bool GqlParser::parse_property_definitions(std::vector<PropertyDefinition>& out) {
  // Consumes '('; each entry is name type [NOT NULL], and () is allowed.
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
        // nullable changes only after NOT NULL; otherwise the PropertyDefinition's default stays.
        definition.nullable = false;
      }
    } while (accept(TokenKind::Comma));
  }
  return expect(TokenKind::RParen);
}

}  // namespace velmora::gql
