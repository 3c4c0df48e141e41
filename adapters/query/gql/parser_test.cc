/*
 * Checks GqlParser from the outside: each query goes through GqlParser::parse, and either the
 * resulting Statement is rendered by TreePrinter into one fully parenthesised line and compared
 * with an expected tree, or the failure's QueryError is checked for its kind, message, span, copy
 * of the source and help. Further tests read the spans recorded on tree nodes and the rendered
 * diagnostic text. They also run deep inputs on threads with a small fixed stack to check the
 * nesting bound, and feed random bytes and random fragments to check that every failure is a
 * located syntax error.
 */
#include "adapters/query/gql/parser.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/text_format.h"

namespace velmora::gql {
namespace {

// A compact, fully parenthesised rendering of syntax trees, so that tests can
// state a whole tree in one line.
class TreePrinter {
 public:
  // A fresh printer per call, so out_ starts empty and holds exactly one statement's rendering
  // when it is returned.
  static std::string print(const Statement& statement) {
    TreePrinter printer;
    printer.statement(statement);
    return printer.out_;
  }

 private:
  // Statement is a variant: a query, a data modification (an insert or a delete), or a schema
  // statement. The final else treats anything that is not a query or a modification as a schema
  // statement, and inside it anything that is not a node type as an edge type.
  void statement(const Statement& statement) {
    if (const auto* query_statement = std::get_if<QueryStatement>(&statement)) {
      query(*query_statement);
    } else if (const auto* modification = std::get_if<DataModificationStatement>(&statement)) {
      if (const auto* insert = std::get_if<InsertStatement>(modification)) {
        out_ += "INSERT ";
        patterns(insert->patterns);
      } else {
        out_ += "DELETE";
        // The first separator is a space, so variables n and m render as "DELETE n, m"; with no
        // variables the output is just "DELETE".
        const char* separator = " ";
        for (const std::string& variable : std::get<DeleteStatement>(*modification).variables) {
          out_ += separator + variable;
          separator = ", ";
        }
      }
    } else {
      const auto& schema = std::get<SchemaStatement>(statement);
      const auto* node_type = std::get_if<CreateNodeType>(&schema);
      // Name and properties come from whichever of the two schema alternatives is held, so one
      // rendering serves both node and edge types.
      const auto& name = node_type ? node_type->name : std::get<CreateEdgeType>(schema).name;
      const auto& properties = node_type ? node_type->properties : std::get<CreateEdgeType>(schema).properties;
      out_ += node_type ? "CREATE NODE TYPE " : "CREATE EDGE TYPE ";
      out_ += name + " (";
      const char* separator = "";
      for (const PropertyDefinition& definition : properties) {
        // Only non-nullable properties get " NOT NULL". With no properties the loop adds nothing
        // and the output ends in "()", which is why "CREATE EDGE TYPE Knows" and "CREATE EDGE TYPE
        // Knows ()" render the same.
        out_ += separator + definition.name + " " + definition.type_name + (definition.nullable ? "" : " NOT NULL");
        separator = ", ";
      }
      out_ += ")";
    }
  }

  // Clauses are rendered in the order the parser stored them, separated by single spaces; the
  // Trees cases rely on this to check that clauses keep their written order.
  void query(const QueryStatement& query) {
    if (query.explain) out_ += "EXPLAIN ";
    const char* separator = "";
    for (const Clause& clause : query.clauses) {
      out_ += separator;
      separator = " ";
      if (const auto* match = std::get_if<MatchClause>(&clause)) {
        out_ += match->optional ? "OPTIONAL MATCH " : "MATCH ";
        patterns(match->patterns);
        where(match->where_clause);
      } else if (const auto* with = std::get_if<WithClause>(&clause)) {
        out_ += with->distinct ? "WITH DISTINCT " : "WITH ";
        items(with->items);
        where(with->where_clause);
      } else if (const auto* unwind = std::get_if<UnwindClause>(&clause)) {
        out_ += "UNWIND ";
        expr(unwind->list);
        out_ += " AS " + unwind->variable;
      } else if (const auto* insert = std::get_if<InsertClause>(&clause)) {
        out_ += "INSERT ";
        patterns(insert->patterns);
      } else if (const auto* set = std::get_if<SetClause>(&clause)) {
        out_ += "SET ";
        set_items(set->items);
      } else if (const auto* remove = std::get_if<RemoveClause>(&clause)) {
        out_ += "REMOVE ";
        const char* item_separator = "";
        for (const RemoveItem& item : remove->items) {
          out_ += item_separator + item.variable;
          if (item.key) out_ += "." + *item.key;
          for (const std::string& label : item.labels) out_ += ":" + label;
          item_separator = ", ";
        }
      } else if (const auto* deletion = std::get_if<DeleteClause>(&clause)) {
        out_ += deletion->detach ? "DETACH DELETE " : "DELETE ";
        const char* item_separator = "";
        // Each delete target is a pair of variable and span; only the variable is printed.
        for (const auto& [variable, span] : deletion->variables) {
          out_ += item_separator + variable;
          item_separator = ", ";
        }
      } else if (const auto* merge = std::get_if<MergeClause>(&clause)) {
        out_ += "MERGE ";
        pattern(merge->pattern);
        // ON CREATE is always printed before ON MATCH, whatever the written order, so "ON MATCH
        // ... ON CREATE ..." renders with the two parts swapped.
        if (!merge->on_create.empty()) {
          out_ += " ON CREATE SET ";
          set_items(merge->on_create);
        }
        if (!merge->on_match.empty()) {
          out_ += " ON MATCH SET ";
          set_items(merge->on_match);
        }
      } else {
        // Every clause alternative not tested above is taken to be a ReturnClause.
        return_clause(std::get<ReturnClause>(clause));
      }
    }
  }

  // Property items print "var.key = value", MergeMap prints "var += value", ReplaceMap prints "var
  // = value", and Labels print "var:A:B" with no value. The value is printed whenever one is
  // present.
  void set_items(const std::vector<SetItem>& items) {
    const char* separator = "";
    for (const SetItem& item : items) {
      out_ += separator + item.variable;
      switch (item.kind) {
        case SetItemKind::Property: out_ += "." + item.key + " = "; break;
        case SetItemKind::MergeMap: out_ += " += "; break;
        case SetItemKind::ReplaceMap: out_ += " = "; break;
        case SetItemKind::Labels:
          for (const std::string& label : item.labels) out_ += ":" + label;
          break;
      }
      if (item.value) expr(*item.value);
      separator = ", ";
    }
  }

  // An absent WHERE prints nothing at all, not even the leading space.
  void where(const std::optional<Expr>& predicate) {
    if (!predicate) return;
    out_ += " WHERE ";
    expr(*predicate);
  }

  // Only DESC is recorded on an order item, so an explicit ASC disappears from the rendering. SKIP
  // and LIMIT print as full expressions, such as "(2 + 3)".
  void return_clause(const ReturnClause& clause) {
    out_ += clause.distinct ? "RETURN DISTINCT " : "RETURN ";
    items(clause.items);
    if (clause.order_by) {
      out_ += " ORDER BY ";
      const char* order_separator = "";
      for (const OrderItem& item : *clause.order_by) {
        out_ += order_separator;
        expr(item.expression);
        if (item.descending) out_ += " DESC";
        order_separator = ", ";
      }
    }
    if (clause.skip) {
      out_ += " SKIP ";
      expr(*clause.skip);
    }
    if (clause.limit) {
      out_ += " LIMIT ";
      expr(*clause.limit);
    }
  }

  // Shared by WITH and RETURN. The alias follows the expression as " AS alias" only when it is
  // present.
  void items(const std::vector<ReturnItem>& items) {
    const char* separator = "";
    for (const ReturnItem& item : items) {
      out_ += separator;
      expr(item.expression);
      if (item.alias) out_ += " AS " + *item.alias;
      separator = ", ";
    }
  }

  void patterns(const std::vector<Pattern>& patterns) {
    const char* separator = "";
    for (const Pattern& each : patterns) {
      out_ += separator;
      pattern(each);
      separator = ", ";
    }
  }

  // A pattern is either a lone node or a path: an optional "p = " variable, an optional SHORTEST
  // marker, then the start node followed by alternating edge and node for each hop.
  void pattern(const Pattern& pattern) {
    if (const auto* node_pattern = std::get_if<NodePattern>(&pattern)) {
      node(*node_pattern);
    } else {
      const auto& path = std::get<PathPattern>(pattern);
      if (path.variable) out_ += *path.variable + " = ";
      if (path.shortest) out_ += "SHORTEST ";
      node(path.start);
      for (const PatternHop& hop : path.hops) {
        edge(hop.edge);
        node(hop.node);
      }
    }
  }

  // An empty property list prints nothing, so "(n {})" renders as "(n)".
  void node(const NodePattern& node) {
    out_ += '(';
    if (node.variable) out_ += *node.variable;
    // The chained += appends the colon and then the label, avoiding a temporary string.
    for (const std::string& label : node.labels) (out_ += ':') += label;
    property_map(node.properties);
    out_ += ")";
  }

  // Edges are always printed with brackets: Incoming as "<-[...]-", Outgoing as "-[...]->", and
  // any other direction as "-[...]-". Bracketless arrows such as "-->" therefore normalise to
  // "-[]->".
  void edge(const EdgePattern& edge) {
    out_ += edge.direction == EdgeDirection::Incoming ? "<-[" : "-[";
    if (edge.variable) out_ += *edge.variable;
    for (const std::string& type : edge.types) (out_ += ':') += type;
    // The minimum is always printed and the maximum only when it is bounded. The parsed forms come
    // out as "*2" to "*2..2", "*" to "*1..", "*..4" to "*1..4" and "{1,2}" to "*1..2".
    if (edge.quantifier) {
      out_ += "*" + std::to_string(edge.quantifier->min) + "..";
      if (edge.quantifier->max) out_ += std::to_string(*edge.quantifier->max);
    }
    property_map(edge.properties);
    out_ += edge.direction == EdgeDirection::Outgoing ? "]->" : "]-";
  }

  // The opening separator " {" carries its own leading space, so an edge with neither variable nor
  // type prints as "[ {w: ...}" in the expected trees.
  void property_map(const std::vector<std::pair<std::string, Expr>>& properties) {
    if (properties.empty()) return;
    const char* separator = " {";
    for (const auto& [key, value] : properties) {
      out_ += separator + key + ": ";
      expr(value);
      separator = ", ";
    }
    out_ += "}";
  }

  void exprs(const std::vector<Expr>& list) {
    const char* separator = "";
    for (const Expr& element : list) {
      out_ += separator;
      expr(element);
      separator = ", ";
    }
  }

  // Each case returns once its output is complete; the switch covers every ExprKind the printer
  // knows.
  void expr(const Expr& expression) {
    switch (expression.kind()) {
      case ExprKind::Literal: {
        const auto& value = expression.as<Literal>()->value;
        // At most one of these checks matches the literal's held alternative; a monostate value is
        // the null literal.
        if (std::holds_alternative<std::monostate>(value)) out_ += "null";
        if (const bool* boolean = std::get_if<bool>(&value)) out_ += *boolean ? "true" : "false";
        if (const int64_t* integer = std::get_if<int64_t>(&value)) out_ += std::to_string(*integer);
        // The "float:" prefix tells doubles apart from integers, so the literal "3." renders as
        // "float:3" and never looks like the integer 3.
        if (const double* real = std::get_if<double>(&value)) out_ += "float:" + format_double(*real);
        // Strings are printed raw between single quotes, with no re-escaping, so the decoded text
        // a'b shows as 'a'b'.
        if (const std::string* text = std::get_if<std::string>(&value)) out_ += "'" + *text + "'";
        return;
      }
      case ExprKind::Variable: out_ += expression.as<Variable>()->name; return;
      case ExprKind::Parameter: out_ += "$" + expression.as<Parameter>()->name; return;
      case ExprKind::PropertyAccess: {
        const auto* access = expression.as<PropertyAccess>();
        out_ += access->variable + "." + access->property;
        return;
      }
      case ExprKind::Binary: {
        // Indexed by the numeric value of the binary operator, so this list must follow the order
        // in which the operators are declared.
        static constexpr const char* kSymbols[] = {
            "=", "<>", "<", "<=", ">", ">=", "AND", "OR", "+", "-", "*", "/", "%",
            "XOR", "IN", "STARTS WITH", "ENDS WITH", "CONTAINS", "=~", "||"};
        const auto* binary = expression.as<Binary>();
        // Every binary node is wrapped in parentheses, which makes grouping visible; for example,
        // "1 + 2 * 3 - 4" becomes "((1 + (2 * 3)) - 4)".
        out_ += "(";
        expr(*binary->left);
        out_ += std::string(" ") + kSymbols[static_cast<int>(binary->op)] + " ";
        expr(*binary->right);
        out_ += ")";
        return;
      }
      case ExprKind::Unary: {
        const auto* unary = expression.as<Unary>();
        // IS NULL and IS NOT NULL are postfix, so the operand comes first inside the parentheses.
        if (unary->op == UnaryOperator::IsNull || unary->op == UnaryOperator::IsNotNull) {
          out_ += "(";
          expr(*unary->operand);
          out_ += unary->op == UnaryOperator::IsNull ? " IS NULL)" : " IS NOT NULL)";
          return;
        }
        // Any remaining unary operator other than NOT prints as negation, with a space, as in "(-
        // 4)".
        out_ += unary->op == UnaryOperator::Not ? "(NOT " : "(- ";
        expr(*unary->operand);
        out_ += ")";
        return;
      }
      case ExprKind::FunctionCall: {
        const auto* call = expression.as<FunctionCall>();
        out_ += call->name + "(";
        // A star call prints as "f(*)" and a DISTINCT call as "f(DISTINCT x)"; both come before
        // the argument list.
        if (call->star) out_ += "*";
        if (call->distinct) out_ += "DISTINCT ";
        exprs(call->args);
        out_ += ")";
        return;
      }
      case ExprKind::List:
        out_ += "[";
        exprs(expression.as<List>()->elements);
        out_ += "]";
        return;
      // The subquery is rendered with the same query() used at top level, with no spaces just
      // inside the braces.
      case ExprKind::ExistsSubquery:
        out_ += "EXISTS {";
        query(*expression.as<ExistsSubquery>()->query);
        out_ += "}";
        return;
      case ExprKind::MapLiteral: {
        const auto* map = expression.as<MapLiteral>();
        out_ += "{";
        // Keys and values are parallel vectors: the value at an index belongs to the key at the
        // same index.
        for (size_t index = 0; index < map->keys.size(); ++index) {
          if (index > 0) out_ += ", ";
          out_ += map->keys[index] + ": ";
          expr(map->values[index]);
        }
        out_ += "}";
        return;
      }
      // parts[0] is the subscripted value and parts[1] the index. A property read on a
      // non-variable, such as f(x).key, is stored as a subscript by a string and prints as
      // f(x)['key'].
      case ExprKind::Subscript: {
        const auto& parts = expression.as<Subscript>()->parts;
        expr(parts[0]);
        out_ += "[";
        expr(parts[1]);
        out_ += "]";
        return;
      }
      // parts holds the base, then the start if has_start, then the end if has_end. For example,
      // xs[..2] has parts {xs, 2}, so next jumps straight from the base to the end.
      case ExprKind::Slice: {
        const auto* slice = expression.as<Slice>();
        expr(slice->parts[0]);
        out_ += "[";
        size_t next = 1;
        if (slice->has_start) expr(slice->parts[next++]);
        out_ += "..";
        if (slice->has_end) expr(slice->parts[next++]);
        out_ += "]";
        return;
      }
      // parts holds the optional operand first, then WHEN/THEN pairs, then the optional ELSE last.
      // For "CASE x WHEN 1 THEN 'one' END" that gives parts {x, 1, 'one'}: next starts at 1 after
      // the operand, end is 3, and the loop runs once.
      case ExprKind::Case: {
        const auto* choice = expression.as<Case>();
        out_ += "CASE";
        size_t next = 0;
        if (choice->has_operand) {
          out_ += " ";
          expr(choice->parts[next++]);
        }
        // The ELSE value is excluded from the pair loop's end so it is not read as a WHEN.
        const size_t end = choice->parts.size() - (choice->has_else ? 1 : 0);
        for (; next < end; next += 2) {
          out_ += " WHEN ";
          expr(choice->parts[next]);
          out_ += " THEN ";
          expr(choice->parts[next + 1]);
        }
        if (choice->has_else) {
          out_ += " ELSE ";
          expr(choice->parts.back());
        }
        out_ += " END";
        return;
      }
    }
  }

  // Accumulates the rendering; only print() reads it, after the whole walk.
  std::string out_;
};

// A failure becomes text starting with "error: ", so a case that should have parsed shows its
// diagnostic in the EXPECT_EQ mismatch.
std::string parse_to_text(std::string_view query) {
  auto statement = GqlParser::parse(query);
  if (!statement) return "error: " + statement.error().to_text();
  return TreePrinter::print(*statement);
}

// Each case pairs a query with its expected rendering. Where the two differ, the difference is a
// normalisation of the printer or parser, such as dropped ASC, bracketed arrows, filled-in
// quantifiers, lowercase keywords printed in uppercase, or CREATE ( printed as INSERT.
TEST(GqlParserTest, Trees) {
  const struct {
    std::string_view query;
    std::string_view tree;
  } cases[] = {
      {"MATCH (n:Person) WHERE n.age > 30 RETURN n.name", "MATCH (n:Person) WHERE (n.age > 30) RETURN n.name"},
      {"match (n) return n", "MATCH (n) RETURN n"},
      // Patterns.
      {"MATCH (), (:A:B), (n {}), (m:M {a: 1, b: 'x'}) RETURN 1",
       "MATCH (), (:A:B), (n), (m:M {a: 1, b: 'x'}) RETURN 1"},
      {"MATCH (a)-[r:KNOWS:LIKES]->(b) RETURN a", "MATCH (a)-[r:KNOWS:LIKES]->(b) RETURN a"},
      {"MATCH (a)<-[r]-(b), (a)<-[r](b), (a)<-(b), (a)<-[]-(b) RETURN a",
       "MATCH (a)<-[r]-(b), (a)<-[r]-(b), (a)<-[]-(b), (a)<-[]-(b) RETURN a"},
      {"MATCH (a)-[r]-(b), (a)--(b), (a)->(b), (a)-[]->(b), (a)-[:T]-(b) RETURN a",
       "MATCH (a)-[r]-(b), (a)-[]-(b), (a)-[]->(b), (a)-[]->(b), (a)-[:T]-(b) RETURN a"},
      {"MATCH (a)-[:X]->(b)<-[:Y]-(c)--(d) RETURN d", "MATCH (a)-[:X]->(b)<-[:Y]-(c)-[]-(d) RETURN d"},
      // Edges may carry a property map.
      {"MATCH (a)-[r:KNOWS {since: 2020}]->(b)<-[{w: 1.5, x: $p}]-(c) RETURN r",
       "MATCH (a)-[r:KNOWS {since: 2020}]->(b)<-[ {w: float:1.5, x: $p}]-(c) RETURN r"},
      {"MATCH (a)-[{}]-(b) RETURN a", "MATCH (a)-[]-(b) RETURN a"},
      // Clauses.
      {"MATCH (a) OPTIONAL MATCH (a)-[]->(b) MATCH (c) RETURN a",
       "MATCH (a) OPTIONAL MATCH (a)-[]->(b) MATCH (c) RETURN a"},
      // Clauses stay in the order they are written; the WHERE after the first
      // MATCH clauses belongs to the last of them.
      {"MATCH (a) WITH a MATCH (a)-[]->(b) RETURN b", "MATCH (a) WITH a MATCH (a)-[]->(b) RETURN b"},
      {"MATCH (a) MATCH (b) WHERE a.x = 1 WITH DISTINCT a, b AS c WHERE c.y OPTIONAL MATCH (d) WITH a MATCH (e) "
       "RETURN e",
       "MATCH (a) MATCH (b) WHERE (a.x = 1) WITH DISTINCT a, b AS c WHERE c.y OPTIONAL MATCH (d) WITH a MATCH (e) "
       "RETURN e"},
      {"MATCH (n) WITH n WITH n RETURN n", "MATCH (n) WITH n WITH n RETURN n"},
      {"MATCH (n) RETURN DISTINCT n.name AS name, n ORDER BY n.x, n.y ASC, n.z DESC SKIP $s LIMIT 2 + 3",
       "MATCH (n) RETURN DISTINCT n.name AS name, n ORDER BY n.x, n.y, n.z DESC SKIP $s LIMIT (2 + 3)"},
      // Literals.
      {"MATCH (n) RETURN null, TRUE, false, 0, 9223372036854775807, 3.25, 3., 'a\\'b', \"q\", $p1",
       "MATCH (n) RETURN null, true, false, 0, 9223372036854775807, float:3.25, float:3, 'a'b', 'q', $p1"},
      // Precedence and associativity.
      {"MATCH (n) RETURN 1 + 2 * 3 - 4", "MATCH (n) RETURN ((1 + (2 * 3)) - 4)"},
      {"MATCH (n) RETURN 8 / 4 / 2 % 3 * -1", "MATCH (n) RETURN ((((8 / 4) / 2) % 3) * (- 1))"},
      {"MATCH (n) WHERE NOT n.a = 1 RETURN n", "MATCH (n) WHERE (NOT (n.a = 1)) RETURN n"},
      {"MATCH (n) WHERE a OR b AND c OR d RETURN n", "MATCH (n) WHERE ((a OR (b AND c)) OR d) RETURN n"},
      {"MATCH (n) WHERE a + 1 <= b * 2 AND NOT NOT c <> d RETURN n",
       "MATCH (n) WHERE (((a + 1) <= (b * 2)) AND (NOT (NOT (c <> d)))) RETURN n"},
      {"MATCH (n) WHERE a = b AND c < d OR e >= f RETURN n",
       "MATCH (n) WHERE (((a = b) AND (c < d)) OR (e >= f)) RETURN n"},
      {"MATCH (n) RETURN (1 + 2) * 3, - - 4, -(a.b)", "MATCH (n) RETURN ((1 + 2) * 3), (- (- 4)), (- a.b)"},
      // NOT binds looser than comparisons and tighter than AND; XOR between
      // AND and OR; IS NULL, IN and the text tests are predicates; || adds.
      {"RETURN NOT a = 1 AND b OR c XOR d", "RETURN (((NOT (a = 1)) AND b) OR (c XOR d))"},
      {"RETURN a IS NULL, b IS NOT NULL AND c IN [1], x STARTS WITH 'a' OR x ends with 'b'",
       "RETURN (a IS NULL), ((b IS NOT NULL) AND (c IN [1])), ((x STARTS WITH 'a') OR (x ENDS WITH 'b'))"},
      {"RETURN a CONTAINS b, a =~ 'x', 'a' || 'b' + c * 2", "RETURN (a CONTAINS b), (a =~ 'x'), (('a' || 'b') + (c * 2))"},
      {"RETURN NOT NOT a IS NULL", "RETURN (NOT (NOT (a IS NULL)))"},
      // Predicates bind tighter than comparisons and chain among themselves.
      {"RETURN a = b IS NULL, a IS NULL = b, x IN l IS NOT NULL, a < b IN l",
       "RETURN (a = (b IS NULL)), ((a IS NULL) = b), ((x IN l) IS NOT NULL), (a < (b IN l))"},
      {"RETURN s STARTS WITH 'a' IS NULL, 1 + 2 IN l = true", "RETURN ((s STARTS WITH 'a') IS NULL), (((1 + 2) IN l) = true)"},
      // CASE, maps, subscripts and slices.
      {"RETURN CASE WHEN a THEN 1 ELSE 2 END, case x when 1 then 'one' end",
       "RETURN CASE WHEN a THEN 1 ELSE 2 END, CASE x WHEN 1 THEN 'one' END"},
      {"RETURN {}, {a: 1, order: [2]}", "RETURN {}, {a: 1, order: [2]}"},
      {"RETURN xs[0], xs[-1][2], xs[1..3], xs[..2], xs[1..], f(x).key, m.a.b",
       "RETURN xs[0], xs[(- 1)][2], xs[1..3], xs[..2], xs[1..], f(x)['key'], m.a['b']"},
      // Keywords as names; type(), exists() and DISTINCT in calls.
      {"MATCH (n:Node {type: 1})-[:Edge]->(m) RETURN n.type, type(r), exists(n.x), count(DISTINCT m)",
       "MATCH (n:Node {type: 1})-[:Edge]->(m) RETURN n.type, type(r), exists(n.x), count(DISTINCT m)"},
      // Texts decode their escapes; floats take exponents.
      {R"(RETURN 'it\'s', "\"q\"", '\\', '\u00e9', 1e3, 2.5E-1)",
       "RETURN 'it's', '\"q\"', '\\', '\xC3\xA9', float:1000, float:0.25"},
      // Arrows without brackets; quantifiers; path variables; shortest paths.
      {"MATCH (a)-->(b)<--(c)--(d)<-->(e) RETURN a",
       "MATCH (a)-[]->(b)<-[]-(c)-[]-(d)-[]-(e) RETURN a"},
      {"MATCH (a)-[:K*1..3]->(b)-[*2]-(c)<-[r*..4]-(d)-[*]->(e)-[:K]->{1,2}(f)-[]->{2}(g) RETURN a",
       "MATCH (a)-[:K*1..3]->(b)-[*2..2]-(c)<-[r*1..4]-(d)-[*1..]->(e)-[:K*1..2]->(f)-[*2..2]->(g) RETURN a"},
      {"MATCH p = (a)-[:K*]->(b), q = ANY SHORTEST (c)-[*]->(d), shortestPath((e)-[*]->(f)) RETURN p",
       "MATCH p = (a)-[:K*1..]->(b), q = SHORTEST (c)-[*1..]->(d), SHORTEST (e)-[*1..]->(f) RETURN p"},
      {"MATCH (a)-[:A|B]->(b) RETURN a", "MATCH (a)-[:A:B]->(b) RETURN a"},
      // A statement may begin with any clause; each MATCH may have a WHERE.
      {"RETURN 1", "RETURN 1"},
      {"WITH 1 AS x OPTIONAL MATCH (n) WHERE n.a = x MATCH (m) WHERE m.b RETURN m",
       "WITH 1 AS x OPTIONAL MATCH (n) WHERE (n.a = x) MATCH (m) WHERE m.b RETURN m"},
      {"EXPLAIN MATCH (n) RETURN n", "EXPLAIN MATCH (n) RETURN n"},
      {"RETURN 1 // comment\n /* more */", "RETURN 1"},
      // Calls, lists, EXISTS.
      {"MATCH (n) RETURN count(), count(*), count(n), Coalesce(n.a, 1, [])",
       "MATCH (n) RETURN count(), count(*), count(n), Coalesce(n.a, 1, [])"},
      {"MATCH (n) RETURN [1, [2, 3], f(x)], foo(*)", "MATCH (n) RETURN [1, [2, 3], f(x)], foo(*)"},
      {"MATCH (n) WHERE EXISTS { MATCH (n)-[]->(m) OPTIONAL MATCH (m) WHERE m.x } RETURN n",
       "MATCH (n) WHERE EXISTS {MATCH (n)-[]->(m) OPTIONAL MATCH (m) WHERE m.x} RETURN n"},
      {"MATCH (n {a: EXISTS {MATCH (m)}}) RETURN n", "MATCH (n {a: EXISTS {MATCH (m)}}) RETURN n"},
      // Other statements.
      {"INSERT (a), (b)", "INSERT (a), (b)"},
      {"INSERT (:Person {name: 'Ann'})-[:KNOWS {since: 2020}]->(b)",
       "INSERT (:Person {name: 'Ann'})-[:KNOWS {since: 2020}]->(b)"},
      {"DELETE n", "DELETE n"},
      {"delete n, m", "DELETE n, m"},
      // Write clauses, in any order after the reading ones; CREATE ( is INSERT.
      {"MATCH (a), (b) INSERT (a)-[:R {w: a.x}]->(b), (c:C) RETURN a",
       "MATCH (a), (b) INSERT (a)-[:R {w: a.x}]->(b), (c:C) RETURN a"},
      {"CREATE (a:A)", "INSERT (a:A)"},
      {"CREATE (a:A) WITH a MATCH (b) CREATE (a)-[:R]->(b)", "INSERT (a:A) WITH a MATCH (b) INSERT (a)-[:R]->(b)"},
      {"MATCH (n) SET n.x = 1, n += {y: 2}, n = $m, n:A:B REMOVE n.z, n:C",
       "MATCH (n) SET n.x = 1, n += {y: 2}, n = $m, n:A:B REMOVE n.z, n:C"},
      {"MATCH (n)-[r]->() DELETE r DETACH DELETE n", "MATCH (n)-[r]->() DELETE r DETACH DELETE n"},
      {"UNWIND $rows AS r MERGE (n:P {k: r.k}) ON CREATE SET n.c = 1 ON MATCH SET n.m = 2, n.c = n.c + 1 RETURN n",
       "UNWIND $rows AS r MERGE (n:P {k: r.k}) ON CREATE SET n.c = 1 ON MATCH SET n.m = 2, n.c = (n.c + 1) RETURN n"},
      {"MERGE (n) ON MATCH SET n.a = 1 ON CREATE SET n.b = 2", "MERGE (n) ON CREATE SET n.b = 2 ON MATCH SET n.a = 1"},
      {"SET n.x = 1", "SET n.x = 1"},
      {"UNWIND [1, 2] AS x UNWIND [x] AS y RETURN y", "UNWIND [1, 2] AS x UNWIND [x] AS y RETURN y"},
      {"CREATE NODE TYPE Person (name STRING NOT NULL, age INT64)",
       "CREATE NODE TYPE Person (name STRING NOT NULL, age INT64)"},
      {"CREATE EDGE TYPE Knows", "CREATE EDGE TYPE Knows ()"},
      {"CREATE EDGE TYPE Knows ()", "CREATE EDGE TYPE Knows ()"},
  };
  // The query is streamed into the failure message so a mismatch names its case.
  for (const auto& test_case : cases) {
    EXPECT_EQ(parse_to_text(test_case.query), test_case.tree) << test_case.query;
  }
}

TEST(GqlParserTest, SyntaxErrors) {
  const struct {
    std::string_view query;
    std::string_view message;
    size_t start;
    size_t end;
    uint32_t line;
    uint32_t column;
  } cases[] = {
      {"MATCH (n RETURN n", "Expected RParen", 9, 15, 1, 10},
      {"OPTIONAL (n) RETURN n", "Expected Match", 9, 10, 1, 10},
      {"RETURN", "Expected expression", 6, 6, 1, 7},
      {"", "Expected MATCH, OPTIONAL MATCH, WITH, UNWIND, RETURN, INSERT, MERGE, DELETE, CREATE, or DROP", 0, 0, 1, 1},
      {"\xC3\xA9", "Expected MATCH, OPTIONAL MATCH, WITH, UNWIND, RETURN, INSERT, MERGE, DELETE, CREATE, or DROP", 0, 2, 1, 1},
      // Nothing may follow a complete statement.
      {"MATCH (n) RETURN n LIMIT 1 garbage", "Expected end of query", 27, 34, 1, 28},
      {"MATCH (n) RETURN n; MATCH", "Expected end of query", 18, 19, 1, 19},
      {"MATCH (n) RETURN 1 - -2 --3", "Expected end of query", 24, 26, 1, 25},
      {"MATCH (n)", "Expected RETURN", 9, 9, 1, 10},
      {"MATCH (n) WITH n MATCH (m) WHERE m.x WHERE m.y RETURN m", "Expected RETURN", 37, 42, 1, 38},
      {"MATCH (n) OPTIONAL (m) RETURN n", "Expected Match", 19, 20, 1, 20},
      {"MATCH n RETURN n", "Expected LParen", 6, 7, 1, 7},
      {"MATCH (n:Person {1: 'x'}) RETURN n", "Expected property name", 17, 18, 1, 18},
      {"MATCH (n {a: 1,}) RETURN n", "Expected property name", 15, 16, 1, 16},
      {"MATCH (n {a 1}) RETURN n", "Expected Colon", 12, 13, 1, 13},
      {"MATCH (n {a: 1) RETURN n", "Expected RBrace", 14, 15, 1, 15},
      {"MATCH (n:) RETURN n", "Expected label name", 9, 10, 1, 10},
      {"MATCH (a)-(b) RETURN a", "Expected -> or - after edge pattern", 10, 11, 1, 11},
      {"MATCH (a)-[r:]->(b) RETURN a", "Expected edge type", 13, 14, 1, 14},
      {"MATCH (a)-[r->(b) RETURN a", "Expected RBracket", 12, 14, 1, 13},
      {"MATCH (a)<-[r]>(b) RETURN a", "Expected LParen", 14, 15, 1, 15},
      {"MATCH (a)--<(b) RETURN a", "Expected LParen", 11, 12, 1, 12},
      {"MATCH (a)-[*x]->(b) RETURN a", "Expected RBracket", 12, 13, 1, 13},
      {"MATCH (a)-[*1..]->{2}(b) RETURN a", "An edge takes one quantifier", 18, 19, 1, 19},
      {"MATCH (a)-[]->{1 2}(b) RETURN a", "Expected RBrace", 17, 18, 1, 18},
      {"MATCH p (a) RETURN a", "Expected LParen", 6, 7, 1, 7},
      {"MATCH ANY (a)-[*]->(b) RETURN a", "Expected SHORTEST", 10, 11, 1, 11},
      {"MATCH (n) RETURN 9223372036854775808", "Invalid integer", 17, 36, 1, 18},
      {"MATCH (n) RETURN -9223372036854775808", "Invalid integer", 18, 37, 1, 19},
      {"MATCH (n) WHERE a < b < c RETURN n", "Expected RETURN", 22, 23, 1, 23},
      {"MATCH (n) WHERE a = b = c RETURN n", "Expected RETURN", 22, 23, 1, 23},
      {"MATCH (n) WHERE x AND a = b = c RETURN n", "Expected RETURN", 28, 29, 1, 29},
      {"MATCH (n) WHERE a<-1 RETURN n", "Expected RETURN", 17, 19, 1, 18},
      {"MATCH (n) RETURN count(x, *)", "Expected expression", 26, 27, 1, 27},
      {"MATCH (n) RETURN count(*, x)", "Expected RParen", 24, 25, 1, 25},
      {"MATCH (n) RETURN n, *", "Expected expression", 20, 21, 1, 21},
      {"MATCH (n) RETURN *,", "Expected expression", 19, 19, 1, 20},
      {"MATCH (n) RETURN n.", "Expected property name", 19, 19, 1, 20},
      {"MATCH (n) RETURN n AS 1", "Expected alias name", 22, 23, 1, 23},
      {"MATCH (n) RETURN n ORDER n", "Expected By", 25, 26, 1, 26},
      {"MATCH (n) RETURN (1", "Expected RParen", 19, 19, 1, 20},
      {"MATCH (n) RETURN [1, 2", "Expected RBracket", 22, 22, 1, 23},
      {"MATCH (n) RETURN f(1 2)", "Expected RParen", 21, 22, 1, 22},
      {"MATCH (n) RETURN CASE WHEN 1 THEN 2", "Expected End", 35, 35, 1, 36},
      {"MATCH (n) RETURN xs[1..2", "Expected RBracket", 24, 24, 1, 25},
      {"MATCH (n) RETURN {a 1}", "Expected Colon", 20, 21, 1, 21},
      {"MATCH (n) WHERE n.a STARTS 'x' RETURN n", "Expected With", 27, 30, 1, 28},
      {"MATCH (n) RETURN 1 + NOT x", "Expected expression", 21, 24, 1, 22},
      {"MATCH (n) WHERE n IS 1 RETURN n", "Expected Null", 21, 22, 1, 22},
      {"MATCH (n) WHERE 'a' | 'b' RETURN n", "Expected RETURN", 20, 21, 1, 21},
      {"MATCH (n) WHERE EXISTS { WHERE x } RETURN n", "EXISTS subquery requires at least one MATCH clause", 25, 30, 1,
       26},
      {"MATCH (n) WHERE EXISTS (MATCH (m)) RETURN n", "Expected expression", 24, 29, 1, 25},
      {"MATCH (n) WHERE EXISTS { MATCH (m) RETURN m } RETURN n", "Expected RBrace", 35, 41, 1, 36},
      {"MATCH (n) WHERE n.x = 'open RETURN n", "Expected expression", 22, 36, 1, 23},
      {"MATCH (n) WHERE n.x = $1 RETURN n", "Expected expression", 22, 23, 1, 23},
      {"MATCH (n)\nWHERE n.x = !\nRETURN n", "Expected expression", 22, 23, 2, 13},
      {"MATCH (\xC3\xA9) RETURN 1", "Expected RParen", 7, 9, 1, 8},
      {"INSERT", "Expected LParen", 6, 6, 1, 7},
      {"DELETE", "Expected variable name", 6, 6, 1, 7},
      {"DELETE n,", "Expected variable name", 9, 9, 1, 10},
      {"MATCH (n) DETACH n", "Expected Delete", 17, 18, 1, 18},
      {"MATCH (n) SET n", "Expected '.', '=', '+=' or ':' after the variable", 15, 15, 1, 16},
      {"MATCH (n) SET n.x", "Expected Eq", 17, 17, 1, 18},
      {"MATCH (n) SET n += 1 +", "Expected expression", 22, 22, 1, 23},
      {"MATCH (n) SET n:", "Expected label name", 16, 16, 1, 17},
      {"MATCH (n) SET 1", "Expected variable name", 14, 15, 1, 15},
      {"MATCH (n) REMOVE n", "Expected '.' or ':' after the variable", 18, 18, 1, 19},
      {"MATCH (n) DELETE n.x", "Expected RETURN", 18, 19, 1, 19},
      {"UNWIND [1] x RETURN x", "Expected As", 11, 12, 1, 12},
      {"UNWIND [1] AS 2 RETURN 2", "Expected variable name", 14, 15, 1, 15},
      {"UNWIND [1] AS x", "Expected RETURN", 15, 15, 1, 16},
      {"MERGE (n) ON DELETE SET n.x = 1", "Expected CREATE or MATCH after ON", 13, 19, 1, 14},
      {"MERGE (n) ON CREATE n.x = 1", "Expected Set", 20, 21, 1, 21},
      {"MATCH (n) WITH n", "Expected RETURN", 16, 16, 1, 17},
      {"CREATE (n) RETURN", "Expected expression", 17, 17, 1, 18},
      {"CREATE TABLE t", "Expected NODE or EDGE", 7, 12, 1, 8},
      {"CREATE NODE Person", "Expected Type", 12, 18, 1, 13},
      {"CREATE NODE TYPE 1", "Expected type name", 17, 18, 1, 18},
      {"CREATE NODE TYPE Person (name STRING NOT)", "Expected NULL after NOT", 40, 41, 1, 41},
      {"CREATE NODE TYPE Person (name)", "Expected type name", 29, 30, 1, 30},
      {"CREATE NODE TYPE Person (name NULL)", "Expected type name", 30, 34, 1, 31},
      {"CREATE NODE TYPE Person (1 INT64)", "Expected property name", 25, 26, 1, 26},
      {"CREATE NODE TYPE Person (a INT64,)", "Expected property name", 33, 34, 1, 34},
      {"CREATE NODE TYPE Person (a INT64", "Expected RParen", 32, 32, 1, 33},
  };
  // Every failure must be a QueryError of kind Syntax carrying the exact message, the exact span
  // and the whole query as its source. None of these cases may carry a help text.
  for (const auto& test_case : cases) {
    auto statement = GqlParser::parse(test_case.query);
    ASSERT_FALSE(statement.has_value()) << test_case.query;
    const QueryError* error = statement.error().query_error();
    ASSERT_NE(error, nullptr) << test_case.query;
    EXPECT_EQ(error->kind(), QueryErrorKind::Syntax) << test_case.query;
    EXPECT_EQ(error->message(), test_case.message) << test_case.query;
    EXPECT_EQ(error->span(), (SourceSpan{test_case.start, test_case.end, test_case.line, test_case.column}))
        << test_case.query;
    EXPECT_EQ(error->source(), std::string(test_case.query)) << test_case.query;
    EXPECT_FALSE(error->help().has_value()) << test_case.query;
  }
}

// `head`, then `zeros` zeros, then `tail`.
std::string with_zeros(std::string_view head, size_t zeros, std::string_view tail) {
  // Builds numeric literals too long to write out in a case table.
  std::string text(head);
  text.append(zeros, '0');
  text += tail;
  return text;
}

// "0." followed by 400 zeros and a 1 is 1e-401, below the smallest positive double, and reads as
// 0. With 320 zeros it is 1e-321, a subnormal that survives and is compared through the same
// format_double the printer uses.
TEST(GqlParserTest, FloatsBeyondTheRangeOfDouble) {
  // Too small a value reads as zero; too large a one is refused like an
  // out-of-range integer.
  EXPECT_EQ(parse_to_text(with_zeros("MATCH (n) RETURN 0.", 400, "1")), "MATCH (n) RETURN float:0");
  EXPECT_EQ(parse_to_text(with_zeros("MATCH (n) RETURN 0.", 320, "1")),
            "MATCH (n) RETURN float:" + format_double(1e-321));

  // A 1 followed by 400 zeros is about 1e400, above the largest double.
  const std::string huge = with_zeros("MATCH (n) RETURN 1", 400, ".5");
  auto statement = GqlParser::parse(huge);
  ASSERT_FALSE(statement.has_value());
  EXPECT_EQ(statement.error().query_error()->message(), "Invalid float");
  // The error span covers the whole literal: it starts at 17, the length of "MATCH (n) RETURN ",
  // and runs to the end of the text.
  EXPECT_EQ(statement.error().query_error()->span(), (SourceSpan{17, huge.size(), 1, 18}));
}

TEST(GqlParserTest, SpansLocateTheWrittenText) {
  const std::string_view text = "MATCH (n:Person)-[r:KNOWS]->(m)\nWHERE n.age + (1) > 2 RETURN count(*), -(n.x)";
  auto statement = GqlParser::parse(text);
  ASSERT_TRUE(statement.has_value()) << statement.error().to_text();
  const auto& query = std::get<QueryStatement>(*statement);
  const auto& match = std::get<MatchClause>(query.clauses[0]);
  const auto& path = std::get<PathPattern>(match.patterns[0]);
  // "(n:Person)" spans bytes 6 to 16, and the edge "-[r:KNOWS]->" spans from 16 to 28, including
  // both arrow parts.
  EXPECT_EQ(path.start.span, (SourceSpan{6, 16, 1, 7}));
  EXPECT_EQ(path.hops[0].edge.span, (SourceSpan{16, 28, 1, 17}));
  EXPECT_EQ(path.hops[0].node.span, (SourceSpan{28, 31, 1, 29}));

  const Expr& where = *match.where_clause;
  // The predicate "n.age + (1) > 2" spans 38 to 53; the WHERE keyword itself is outside it.
  EXPECT_EQ(where.span, (SourceSpan{38, 53, 2, 7}));
  const Expr& sum = *where.as<Binary>()->left;
  // The sum "n.age + (1)" ends at 49, after the closing parenthesis of its right operand.
  EXPECT_EQ(sum.span, (SourceSpan{38, 49, 2, 7}));
  EXPECT_EQ(sum.as<Binary>()->left->span, (SourceSpan{38, 43, 2, 7}));
  // Parentheses belong to the expression they enclose.
  EXPECT_EQ(sum.as<Binary>()->right->span, (SourceSpan{46, 49, 2, 15}));

  const auto& result = std::get<ReturnClause>(query.clauses[1]);
  // The MATCH clause's span stops at 31, the end of its pattern; the WHERE on the next line is not
  // included in it.
  EXPECT_EQ(match.span, (SourceSpan{0, 31, 1, 1}));
  // RETURN begins at 54 (column 54 - 32 + 1 = 23) and the clause runs to the end of the text at
  // 77.
  EXPECT_EQ(result.span, (SourceSpan{54, 77, 2, 23}));
  const auto& items = result.items;
  EXPECT_EQ(items[0].expression.span, (SourceSpan{61, 69, 2, 30}));
  EXPECT_EQ(items[1].expression.span, (SourceSpan{71, 77, 2, 40}));
  // The operand of the unary minus is "(n.x)" from 72 to 77, parentheses included, as for the
  // sum's right operand.
  EXPECT_EQ(items[1].expression.as<Unary>()->operand->span, (SourceSpan{72, 77, 2, 41}));
}

// The rendered diagnostic holds the message, a "query:line:column" location, the offending line
// with its number, and carets under the span.
TEST(GqlParserTest, DiagnosticsRenderWithTheOffendingLine) {
  const struct {
    std::string_view query;
    std::string_view text;
  } cases[] = {
      {"MATCH (n RETURN n",
       "Query error: syntax error: Expected RParen\n"
       "  --> query:1:10\n"
       "   |\n"
       " 1 | MATCH (n RETURN n\n"
       "   |          ^^^^^^"},
      {"MATCH (n)\r\nWHERE n.x = !\r\nRETURN n",
       "Query error: syntax error: Expected expression\n"
       "  --> query:2:13\n"
       "   |\n"
       " 2 | WHERE n.x = !\n"
       "   |             ^"},
      {"MATCH (n)\n",
       "Query error: syntax error: Expected RETURN\n"
       "  --> query:2:1\n"
       "   |\n"
       " 2 | \n"
       "   | "},
  };
  for (const auto& test_case : cases) {
    auto statement = GqlParser::parse(test_case.query);
    ASSERT_FALSE(statement.has_value()) << test_case.query;
    EXPECT_EQ(statement.error().to_text(), test_case.text) << test_case.query;
  }
}

// "count" copies of `unit` between `prefix` and `suffix`.
std::string repeated(std::string_view prefix, std::string_view unit, size_t count, std::string_view suffix) {
  // Reserving the full size up front keeps the 100000-unit texts below from reallocating as they
  // grow.
  std::string text(prefix);
  text.reserve(prefix.size() + unit.size() * count + suffix.size());
  for (size_t copy = 0; copy < count; ++copy) text += unit;
  text += suffix;
  return text;
}

// Runs `body` on a thread with a stack of `stack_bytes`.
void run_with_stack(size_t stack_bytes, const std::function<void()>& body) {
  // Raw pthreads are used because std::thread offers no way to choose the stack size; the stack
  // size is what limits how deep the parser may recurse.
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack_bytes), 0);
  pthread_t thread;
  // A captureless lambda converts to the plain function pointer that pthread_create expects; it
  // recovers the std::function from the void* argument.
  const auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  // pthread_create takes a non-const void*, hence the const_cast; body is only called, never
  // modified.
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body)), 0);
  // Joining before returning keeps body and everything it captures by reference alive for the
  // thread's whole run.
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attributes);
}

// The stack a query nested up to the bound may need, parsing and destroying
// the tree included. Sanitizer builds have much larger frames.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kStackBudget = size_t{4} << 20;
#else
// One MiB must be enough to parse a query nested up to the bound and to destroy its tree;
// address-sanitizer builds get four MiB, as their frames are larger.
constexpr size_t kStackBudget = size_t{1} << 20;
#endif

// Up to the bound a nested query parses, within a small stack; the unit that
// passes it fails at its token that adds a level, and so does any deeper
// input, however deep.
TEST(GqlParserTest, NestingIsBounded) {
  // allowed_units is the bound divided by the levels per unit. For example, "n = (" adds two
  // levels, the right operand and the parenthesis, so 500 units fit under 1000; each EXISTS unit
  // adds kSubqueryNestingLevels, so 125 fit.
  constexpr size_t kBound = GqlParser::kMaxNestingDepth;
  const struct {
    std::string_view unit;
    std::string_view innermost;
    std::string_view closing;
    // Levels each unit adds (a divisor of the bound), and the offset within
    // the unit of the token that first adds one.
    size_t levels;
    size_t failing_offset;
  } cases[] = {
      {"(", "n", ")", 1, 0},
      {"[", "n", "]", 1, 0},
      {"f(", "n", ")", 1, 1},
      {"NOT ", "n", "", 1, 0},
      {"- ", "n", "", 1, 0},
      // The right operand nests: a = (b = (c ...)).
      {"n = (", "n", ")", 2, 2},
      {"n + (", "n", ")", 2, 2},
      {"EXISTS {MATCH (m {p: ", "n", "})}", GqlParser::kSubqueryNestingLevels, 0},
      {"EXISTS {MATCH (m) WHERE ", "n", "}", GqlParser::kSubqueryNestingLevels, 0},
      {"EXISTS {MATCH (m)-[{p: ", "n", "}]->()}", GqlParser::kSubqueryNestingLevels, 0},
  };
  // The prefix is 17 bytes long, which is the base of the expected error offsets below.
  const std::string_view prefix = "MATCH (n) RETURN ";
  const std::string message = "Expression nested too deeply (maximum depth " + std::to_string(kBound) + ")";
  for (const auto& test_case : cases) {
    const size_t allowed_units = kBound / test_case.levels;
    std::string closing = repeated("", test_case.closing, allowed_units, "");
    const std::string deepest_allowed =
        repeated(prefix, test_case.unit, allowed_units, test_case.innermost) + closing;
    // The deepest accepted input is parsed on the small-stack thread, so recursion that outgrew
    // kStackBudget would crash the test rather than pass.
    run_with_stack(kStackBudget, [&] { EXPECT_TRUE(GqlParser::parse(deepest_allowed).has_value()) << test_case.unit; });

    // Both one unit past the limit and 100000 units must fail at the same place, showing that the
    // failure comes at the first level over the bound and that deeper input is never descended
    // into. These inputs run on the ordinary test thread.
    for (const size_t units : {allowed_units + 1, size_t{100000}}) {
      closing = repeated("", test_case.closing, units, "");
      const std::string too_deep = repeated(prefix, test_case.unit, units, test_case.innermost) + closing;
      auto statement = GqlParser::parse(too_deep);
      ASSERT_FALSE(statement.has_value()) << test_case.unit;
      const QueryError* error = statement.error().query_error();
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->message(), message) << test_case.unit;
      // The failing token lies in the first unit past the limit. For "(", start is 17 + 1000 * 1 +
      // 0 = 1017. For "n = (" it is 17 + 500 * 5 + 2, which is the "=" whose right operand would
      // add the level.
      const size_t start = prefix.size() + allowed_units * test_case.unit.size() + test_case.failing_offset;
      EXPECT_EQ(error->span()->start, start) << test_case.unit;
      // All these queries are on one line, so the column is the offset plus one.
      EXPECT_EQ(error->span()->column, start + 1) << test_case.unit;
    }
  }
}

// A caller whose stack has less room passes a lower bound: the error says
// that the stack set it and what to do instead; the fixed bound gives no
// such advice.
TEST(GqlParserTest, ABoundFromTheStackSaysSo) {
  // Eleven nested lists need exactly eleven levels, so a bound of 11 accepts the query and a bound
  // of 10 rejects it.
  const std::string query = "MATCH (n) RETURN " + std::string(11, '[') + "1" + std::string(11, ']');
  EXPECT_TRUE(GqlParser::parse(query, 11).has_value());
  auto statement = GqlParser::parse(query, 10);
  ASSERT_FALSE(statement.has_value());
  const QueryError* error = statement.error().query_error();
  ASSERT_NE(error, nullptr);
  // A caller-given bound yields a message naming the thread's stack and a help text. The fixed
  // bound in NestingIsBounded gives a different message, and SyntaxErrors checks that its cases
  // carry no help.
  EXPECT_EQ(error->message(), "Expression nested too deeply for the stack of this thread (maximum depth 10)");
  EXPECT_EQ(error->help(), "run it on a thread with a larger stack, or split it into several queries");
  // The eleventh "[" opens the level over the bound; it sits at 17 + 10 = 27.
  EXPECT_EQ(error->span()->start, std::string_view("MATCH (n) RETURN ").size() + 10);
}

// A flat chain of operators is parsed in a loop and does not nest, however
// long: the tree it makes is as deep as the chain, and both parsing and
// destroying it stay within a small stack.
TEST(GqlParserTest, FlatChainsDoNotNest) {
  // 100000 units give a tree that deep. In "n.x = 1 AND NOT ", NOT binds tighter than AND, so it
  // only covers the comparison and the AND chain stays flat. In "(n OR n) AND ", each parenthesis
  // adds one level and releases it before the next AND.
  constexpr size_t kLength = 100000;
  for (const std::string_view unit : {"n AND ", "n OR ", "n + ", "n - 1 * ", "n.x = 1 AND NOT ", "(n OR n) AND "}) {
    const std::string chain = repeated("MATCH (n) WHERE ", unit, kLength, "n RETURN n");
    // The statement is destroyed inside the lambda, so destroying the tree also has to fit in the
    // small stack.
    run_with_stack(kStackBudget, [&] {
      auto statement = GqlParser::parse(chain);
      EXPECT_TRUE(statement.has_value()) << unit << ": " << statement.error().to_text();
    });
  }
  // The chain is left-associative: ((((n AND n) AND n) ...).
  EXPECT_EQ(parse_to_text("MATCH (n) WHERE a AND b AND c AND d RETURN n"),
            "MATCH (n) WHERE (((a AND b) AND c) AND d) RETURN n");
}

// Depth is released when a nested construct ends: siblings do not add up.
TEST(GqlParserTest, SiblingsDoNotAccumulateNesting) {
  // 5000 list elements each nested two deep would total 10000 levels if depth were not given back
  // after each element, far past the bound of 1000. The 5000 WITH clauses check the same for
  // clauses.
  const std::string wide = repeated("MATCH (n) RETURN [", "((n)), ", 5000, "n]");
  EXPECT_TRUE(GqlParser::parse(wide).has_value());
  const std::string many_clauses = repeated("MATCH (n) ", "WITH n ", 5000, "RETURN n");
  EXPECT_TRUE(GqlParser::parse(many_clauses).has_value());
}

TEST(GqlParserTest, RandomBytesFailCleanly) {
  // A fixed seed makes the one MiB of random bytes the same on every run.
  std::mt19937_64 generator(42);
  std::string bytes(1 << 20, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  // The three prefixes put the random bytes at the start of a statement, inside a WHERE expression
  // and inside an open string literal.
  for (const std::string_view prefix : {"", "MATCH (n) WHERE ", "MATCH (n) RETURN '"}) {
    const std::string query = std::string(prefix) + bytes;
    auto statement = GqlParser::parse(query);
    // A parse that happens to succeed is accepted; only failures are checked.
    if (statement) continue;
    const QueryError* error = statement.error().query_error();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), QueryErrorKind::Syntax);
    // Whatever the bytes, the reported span must end within the query text.
    EXPECT_LE(error->span()->end, query.size());
  }
}

// Queries assembled at random from GQL fragments either parse or fail with a
// syntax error located inside the text.
TEST(GqlParserTest, RandomFragmentsParseOrFailCleanly) {
  // The fragments include unbalanced brackets, an out-of-range integer, a non-ASCII character and
  // a lone "|", so the generated queries reach many of the error paths.
  const std::string_view fragments[] = {
      "MATCH", "OPTIONAL", "WHERE", "WITH", "RETURN", "DISTINCT", "ORDER BY", "DESC", "SKIP", "LIMIT", "AS x",
      "INSERT", "DELETE", "CREATE NODE TYPE T", "NOT", "AND", "OR", "EXISTS {", "}", "(", ")", "[", "]", "{", ":",
      ",", ".", "-", "->", "<-", "--", "=", "<>", "<", "+", "*", "/", "%", "n", "m.p", "f(", "count(*)", "1",
      "2.5", "'s'", "$p", "{k: 1}", "(a)", "-[r:T]->", "NULL", "TRUE", "\xC3\xA9", "|", "9223372036854775808",
  };
  std::mt19937_64 generator(7);
  // Even iterations start with "MATCH (n) " so clauses after a pattern are reached; odd ones start
  // with a random fragment. Each query has between 0 and 39 fragments, separated by spaces.
  for (int iteration = 0; iteration < 3000; ++iteration) {
    std::string query = iteration % 2 == 0 ? "MATCH (n) " : "";
    const size_t length = generator() % 40;
    for (size_t index = 0; index < length; ++index) {
      query += fragments[generator() % std::size(fragments)];
      query += ' ';
    }
    auto statement = GqlParser::parse(query);
    if (statement) continue;
    const QueryError* error = statement.error().query_error();
    ASSERT_NE(error, nullptr) << query;
    // Every failure must carry a span, ordered, with start no later than end and end no later than
    // the query's size.
    ASSERT_TRUE(error->span().has_value()) << query;
    EXPECT_LE(error->span()->start, error->span()->end) << query;
    EXPECT_LE(error->span()->end, query.size()) << query;
  }
}

}  // namespace
}  // namespace velmora::gql
