/*
 * Turns fuzz bytes into a GQL statement and values for its parameters. Choices deals out bounded
 * numbers from the bytes and returns zero once they run out. Generator appends text to out_ by
 * recursive descent over the grammar, and records the variable names it introduces in variables_
 * so that later references are mostly in scope. generate_value builds parameter values of every
 * kind. Choices are read in a fixed order, so one input always decodes to the same query and
 * parameters.
 */
#include "tests/fuzz/query_generator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace velmora::fuzz {

// Past the end it returns 0 without advancing, so every later choice takes its first option.
uint8_t Choices::byte() { return position_ < bytes_.size() ? bytes_[position_++] : 0; }

size_t Choices::below(size_t count) {
  if (count <= 1) return 0;
  // A single byte modulo the count: below(6) on byte 200 gives 200 % 6 = 2.
  if (count <= 256) return byte() % count;
  // Two bytes give a number below 65536 before the modulo, so counts above 65536 never yield their
  // highest values.
  return (static_cast<size_t>(byte()) << 8 | byte()) % count;
}

// Six ranges: 0 to 9, 0 down to -99, the three largest and the three smallest int64 values,
// multiples of 65537 up to 65535 * 65537 = 4294967295, and -1000 to 999.
int64_t Choices::integer() {
  switch (below(6)) {
    case 0: return static_cast<int64_t>(below(10));
    case 1: return -static_cast<int64_t>(below(100));
    case 2: return std::numeric_limits<int64_t>::max() - static_cast<int64_t>(below(3));
    case 3: return std::numeric_limits<int64_t>::min() + static_cast<int64_t>(below(3));
    case 4: return static_cast<int64_t>(below(65536)) * 65537;
    default: return static_cast<int64_t>(below(2000)) - 1000;
  }
}

namespace {

// The last name in each of kLabels, kTypes and kProperties matches nothing in the fuzz run's small
// graph.
constexpr const char* kLabels[] = {"Person", "City", "L0", "Admin", "Nope"};
constexpr const char* kTypes[] = {"KNOWS", "T", "LIVES_IN", "NONE"};
constexpr const char* kProperties[] = {"name", "age", "x", "since", "tags", "missing"};
// It includes an unknown function name and case variants of known ones.
constexpr const char* kFunctions[] = {"count",    "sum",     "avg",       "min",       "max",     "collect",
                                      "size",     "length",  "toString",  "toInteger", "toFloat", "toBoolean",
                                      "coalesce", "id",      "labels",    "type",      "haslabel", "exists",
                                      "nosuchfn", "COUNT",   "tostring"};
constexpr const char* kBinary[] = {" = ", " <> ", " < ", " <= ", " > ", " >= ", " AND ",
                                   " OR ", " + ", " - ", " * ", " / ", " % "};
// It covers the empty text, escapes, non-ASCII UTF-8, double quotes and texts that look like
// numbers or booleans.
constexpr const char* kStrings[] = {"''", "'a'", "'Ann'", "\"x\"", "'it\\'s'", "'héllo'", "'日本'", "'\\\\'",
                                    "'30'", "'1e3'", "'true'", "' '", "'\\n'"};

// N is deduced from the array, and a braced list of string literals deduces as an array too, so
// inline option lists work.
template <typename T, size_t N>
const T& pick(Choices& choices, const T (&options)[N]) {
  return options[choices.below(N)];
}

class Generator {
 public:
  explicit Generator(Choices& choices) : choices_(choices) {}

  GeneratedQuery statement() {
    // Out of 20: INSERT 2, DELETE 1, a fixed text 1, and a MATCH query 16.
    switch (choices_.below(20)) {
      case 0:
      case 1: insert(); break;
      case 2: remove(); break;
      // Several of these are not valid statements: trailing garbage, MATCH without RETURN, or a
      // keyword used as an alias.
      case 3: out_ += pick(choices_, {"OPTIONAL MATCH (n) RETURN n", "RETURN 1", "MATCH (n) RETURN n LIMIT 1 garbage",
                                      "MATCH (n)", "MATCH (n) RETURN n AS RETURN"});
        break;
      default: query(); break;
    }
    // out_ is moved from here, so each Generator writes one statement.
    GeneratedQuery generated{std::move(out_), {}};
    for (size_t index = 0; index < kParameters; ++index) {
      // Now and then a named parameter is left out.
      if (!choices_.chance(8)) generated.parameters["p" + std::to_string(index)] = generate_value(choices_);
    }
    return generated;
  }

 private:
  // Only p0 to p3 are ever bound, but primary can also write $p4.
  static constexpr size_t kParameters = 4;

  // ---- Statements ----

  void query() {
    // Between one and three MATCH clauses, each after the first optional one time in three.
    const size_t matches = 1 + choices_.below(3);
    for (size_t index = 0; index < matches; ++index) {
      if (index > 0) out_ += ' ';
      match_clause(index > 0 && choices_.chance(3));
    }
    if (choices_.chance(2)) where();
    // Zero to three WITH clauses, each followed by zero to two further MATCH clauses.
    const size_t withs = choices_.below(4);
    for (size_t index = 0; index < withs; ++index) {
      with_clause();
      const size_t more = choices_.below(3);
      for (size_t match = 0; match < more; ++match) {
        out_ += ' ';
        match_clause(choices_.chance(3));
      }
    }
    return_clause();
  }

  void match_clause(bool optional) {
    out_ += optional ? "OPTIONAL MATCH " : "MATCH ";
    const size_t patterns = 1 + choices_.below(3);
    for (size_t index = 0; index < patterns; ++index) {
      if (index > 0) out_ += ", ";
      pattern();
    }
  }

  void where() {
    out_ += " WHERE ";
    expression(0);
  }

  void with_clause() {
    out_ += " WITH ";
    if (choices_.chance(4)) out_ += "DISTINCT ";
    std::vector<std::string> aliases;
    items(aliases);
    if (choices_.chance(3)) where();
    // After WITH only its projected names stay in scope. When every item went unaliased the list
    // is empty, and later nodes invent fresh names.
    variables_ = aliases;
  }

  void return_clause() {
    out_ += " RETURN ";
    if (choices_.chance(4)) out_ += "DISTINCT ";
    std::vector<std::string> aliases;
    items(aliases);
    if (choices_.chance(3)) {
      out_ += " ORDER BY ";
      const size_t keys = 1 + choices_.below(3);
      for (size_t index = 0; index < keys; ++index) {
        if (index > 0) out_ += ", ";
        // A sort key is either an alias projected by this RETURN or an expression starting at
        // depth 1.
        if (!aliases.empty() && choices_.chance(2)) {
          out_ += aliases[choices_.below(aliases.size())];
        } else {
          expression(1);
        }
        if (choices_.chance(3)) out_ += choices_.chance(2) ? " DESC" : " ASC";
      }
    }
    if (choices_.chance(4)) {
      out_ += " SKIP ";
      count();
    }
    if (choices_.chance(4)) {
      out_ += " LIMIT ";
      count();
    }
  }

  // Besides parameters and 0 to 3 it writes -1 and 1.5, so SKIP and LIMIT also get values they
  // must reject.
  void count() {
    switch (choices_.below(5)) {
      // The bound is kParameters, so only bound names p0 to p3 appear here, unless the parameter
      // was left out.
      case 0: out_ += "$p" + std::to_string(choices_.below(kParameters)); break;
      case 1: out_ += "-1"; break;
      case 2: out_ += "1.5"; break;
      default: out_ += std::to_string(choices_.below(4)); break;
    }
  }

  void items(std::vector<std::string>& aliases) {
    const size_t count = 1 + choices_.below(4);
    for (size_t index = 0; index < count; ++index) {
      if (index > 0) out_ += ", ";
      // One item in three repeats an in-scope variable, which stays visible under its own name.
      if (!variables_.empty() && choices_.chance(3)) {
        const std::string& name = variables_[choices_.below(variables_.size())];
        out_ += name;
        aliases.push_back(name);
        continue;
      }
      expression(0);
      // One expression in four gets no alias and adds nothing to aliases.
      if (!choices_.chance(4)) {
        std::string alias = "c" + std::to_string(index);
        out_ += " AS " + alias;
        aliases.push_back(std::move(alias));
      }
    }
  }

  void insert() {
    out_ += "INSERT ";
    const size_t patterns = 1 + choices_.below(3);
    for (size_t index = 0; index < patterns; ++index) {
      if (index > 0) out_ += ", ";
      pattern();
    }
  }

  void remove() {
    // n and m are written whether or not anything bound them.
    out_ += choices_.chance(3) ? "DELETE n, m" : "DELETE n";
  }

  // ---- Patterns ----

  void pattern() {
    node();
    // One pattern in thirty gets 20 to 219 hops, and the rest get 0 to 3.
    const size_t hops = choices_.chance(30) ? 20 + choices_.below(200) : choices_.below(4);
    for (size_t index = 0; index < hops; ++index) {
      edge();
      node();
    }
  }

  std::string variable_name() {
    // Half the time it reuses a name in scope; otherwise it writes a letter from a to f and
    // records it if new.
    if (!variables_.empty() && choices_.chance(2)) return variables_[choices_.below(variables_.size())];
    std::string name = std::string(1, static_cast<char>('a' + choices_.below(6)));
    if (std::find(variables_.begin(), variables_.end(), name) == variables_.end()) variables_.push_back(name);
    return name;
  }

  void node() {
    out_ += '(';
    // One node in four is anonymous.
    if (!choices_.chance(4)) out_ += variable_name();
    const size_t labels = choices_.below(3);
    for (size_t index = 0; index < labels; ++index) (out_ += ':') += pick(choices_, kLabels);
    if (choices_.chance(3)) property_map();
    out_ += ')';
  }

  void edge() {
    // Shape 0 writes a bare arrow. Shape 1 opens with "<-[" and closes with "]-" or a lone "]",
    // and the rest open with "-[" and close with "]-" or "]->", so some edges are malformed.
    const size_t shape = choices_.below(8);
    if (shape == 0) {
      out_ += pick(choices_, {"->", "--", "<-", "-"});
      return;
    }
    out_ += shape == 1 ? "<-[" : "-[";
    // Edge variables r0 to r2 are never added to variables_.
    if (choices_.chance(2)) out_ += "r" + std::to_string(choices_.below(3));
    const size_t types = choices_.below(3);
    for (size_t index = 0; index < types; ++index) (out_ += ':') += pick(choices_, kTypes);
    if (choices_.chance(4)) property_map();
    out_ += shape == 1 ? (choices_.chance(2) ? "]-" : "]") : (choices_.chance(3) ? "]-" : "]->");
  }

  void property_map() {
    out_ += " {";
    const size_t entries = choices_.below(3);
    for (size_t index = 0; index < entries; ++index) {
      if (index > 0) out_ += ", ";
      out_ += pick(choices_, kProperties);
      out_ += ": ";
      // Property values start at depth 3, so half of them are a single primary.
      expression(3);
    }
    out_ += '}';
  }

  // ---- Expressions ----

  void expression(int depth) {
    // Depths 0 and 1 always reach the switch, deeper levels stop half the time, and depth 7 always
    // stops. With the bytes used up, case 0 repeats until depth 7, so the text stays finite.
    if (depth > 6 || (depth > 1 && choices_.chance(2))) return primary();
    // Out of 14: a binary operator 4, a prefix operator 1, parentheses 1, a call 1, a list 1,
    // EXISTS 1, a chain 1, deep nesting 1, and a primary 3.
    switch (choices_.below(14)) {
      case 0:
      case 1:
      case 2:
      case 3: {
        expression(depth + 1);
        out_ += pick(choices_, kBinary);
        expression(depth + 1);
        return;
      }
      case 4:
        out_ += choices_.chance(2) ? "NOT " : "-";
        return expression(depth + 1);
      case 5: {
        out_ += '(';
        expression(depth + 1);
        out_ += ')';
        return;
      }
      case 6: return call(depth);
      case 7: {
        out_ += '[';
        const size_t elements = choices_.below(4);
        for (size_t index = 0; index < elements; ++index) {
          if (index > 0) out_ += ", ";
          expression(depth + 1);
        }
        out_ += ']';
        return;
      }
      case 8: {
        out_ += "EXISTS { MATCH ";
        pattern();
        // The WHERE inside EXISTS restarts at depth 0, so subqueries can nest in subqueries as far
        // as the bytes lead.
        if (choices_.chance(2)) where();
        out_ += " }";
        return;
      }
      case 9: return chain();
      case 10: return nest();
      default: return primary();
    }
  }

  void call(int depth) {
    out_ += pick(choices_, kFunctions);
    out_ += '(';
    // One call in six gets "*", and the rest get zero to three arguments whatever the function's
    // arity.
    if (choices_.chance(6)) {
      out_ += '*';
    } else {
      const size_t arguments = choices_.below(4);
      for (size_t index = 0; index < arguments; ++index) {
        if (index > 0) out_ += ", ";
        expression(depth + 1);
      }
    }
    out_ += ')';
  }

  // A long flat chain of operators.
  void chain() {
    // A single operator is repeated 10 to 2009 times between primaries, with no nesting.
    const size_t length = 10 + choices_.below(2000);
    const char* op = pick(choices_, kBinary);
    primary();
    for (size_t index = 0; index < length; ++index) {
      out_ += op;
      primary();
    }
  }

  // Deep nesting, up to and past the parser's bound.
  void nest() {
    // One nest in four is 900 to 1199 levels deep, and the rest are up to 199.
    const size_t depth = choices_.chance(4) ? 900 + choices_.below(300) : choices_.below(200);
    const size_t kind = choices_.below(4);
    const char* open[] = {"(", "[", "coalesce(", "NOT "};
    const char* close[] = {")", "]", ")", ""};
    // The same kind indexes open and close, so the brackets balance; NOT needs no closer.
    for (size_t index = 0; index < depth; ++index) out_ += open[kind];
    primary();
    for (size_t index = 0; index < depth; ++index) out_ += close[kind];
  }

  void primary() {
    switch (choices_.below(12)) {
      case 0: out_ += std::to_string(choices_.integer()); return;
      // 9223372036854775808 is one more than the largest int64, and "1." has nothing after its
      // point.
      case 1: out_ += pick(choices_, {"0.5", "2.0", "1.", "0.0", "1e3", "9223372036854775808", "3.14159"}); return;
      case 2: out_ += pick(choices_, kStrings); return;
      case 3: out_ += pick(choices_, {"null", "true", "false", "NULL", "TRUE"}); return;
      // The bound kParameters + 1 can produce $p4, which statement never binds.
      case 4: out_ += "$p" + std::to_string(choices_.below(kParameters + 1)); return;
      case 5:
      case 6:
      case 7: {
        out_ += variable_name();
        if (choices_.chance(2)) (out_ += '.') += pick(choices_, kProperties);
        return;
      }
      // count(*) can land anywhere an expression can, WHERE and property maps included.
      case 8: out_ += "count(*)"; return;
      default: out_ += variable_name(); return;
    }
  }

  // A reference: the Choices passed in must outlive the Generator.
  Choices& choices_;
  std::string out_;
  std::vector<std::string> variables_;
};

}  // namespace

Value generate_value(Choices& choices, int depth) {
  // From depth 3 on only the first eight kinds are drawn, with no lists or maps, so nesting stops
  // there.
  switch (choices.below(depth > 2 ? 8 : 10)) {
    case 0: return Value::null();
    case 1: return Value::boolean(choices.chance(2));
    case 2:
    case 3: return Value::int64(choices.integer());
    case 4: {
      // Negative zero, a value near the largest double, infinity and NaN test the edges of float
      // handling.
      const double options[] = {0.5, -0.0, 1e308, std::numeric_limits<double>::infinity(), std::nan(""), 30.0};
      return Value::float64(options[choices.below(std::size(options))]);
    }
    case 5: return Value::string(std::string(pick(choices, {"", "a", "Ann", "30", "héllo", "x'y"})));
    case 6: return Value::bytes(std::string(choices.below(4), 'b'));
    // Timestamps take the same integer ranges, extremes included.
    case 7: return Value::timestamp(Timestamp{choices.integer()});
    case 8: {
      std::vector<Value> items;
      const size_t count = choices.below(4);
      for (size_t index = 0; index < count; ++index) items.push_back(generate_value(choices, depth + 1));
      return Value::list(std::move(items));
    }
    default: {
      std::vector<MapEntry> entries;
      const size_t count = choices.below(3);
      for (size_t index = 0; index < count; ++index) {
        entries.emplace_back(PropertyKey(pick(choices, kProperties)), generate_value(choices, depth + 1));
      }
      // Sorting and then removing adjacent equal keys leaves the entries ordered by key with one
      // entry per key.
      std::sort(entries.begin(), entries.end(), [](const auto& left, const auto& right) {
        return left.first.view() < right.first.view();
      });
      entries.erase(std::unique(entries.begin(), entries.end(),
                                [](const auto& left, const auto& right) { return left.first.view() == right.first.view(); }),
                    entries.end());
      return Value::map(std::move(entries));
    }
  }
}

// A fresh Generator per call, so variables_ and out_ start empty for each statement.
GeneratedQuery generate_query(Choices& choices) { return Generator(choices).statement(); }

}  // namespace velmora::fuzz
