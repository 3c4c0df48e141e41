/*
 * Turns logical plans and expressions into text and manages their trees without recursion. Printer
 * writes a structured debug form of any expression or operator, and QueryTextWriter writes
 * query-like text for an expression with only the parentheses it needs. Both run a loop over a
 * stack of pending parts, and each node expands into texts and the children still to write.
 * Expression copies are rebuilt bottom-up with tree::fold and rebuilt, and both destructors move
 * children out into a vector that tree::dismantle empties step by step. The file also computes
 * plan depth including subquery plans, and compares expressions node by node.
 */
#include "core/planning/logical_plan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <span>

#include "core/common/text_format.h"
#include "core/execution/scalar_functions.h"

namespace velmora {

// Names are indexed by the enumerator's underlying value, so the array order must follow the
// declaration order of ExpandDirection. The same rule holds for the other enum tables below.
std::string_view to_string(ExpandDirection direction) {
  static constexpr std::array<std::string_view, 3> kNames = {"Outgoing", "Incoming", "Both"};
  return kNames[static_cast<size_t>(direction)];
}

std::string_view to_string(JoinType type) {
  static constexpr std::array<std::string_view, 7> kNames = {"Inner", "Left", "Right", "Full", "Cross", "Semi", "Anti"};
  return kNames[static_cast<size_t>(type)];
}

std::string_view to_string(SortOrder order) { return order == SortOrder::Ascending ? "Ascending" : "Descending"; }

std::string_view to_string(AggregateFunction function) {
  static constexpr std::array<std::string_view, 6> kNames = {"Count", "Sum", "Avg", "Min", "Max", "Collect"};
  return kNames[static_cast<size_t>(function)];
}

std::string_view to_string(BinaryOp op) {
  static constexpr std::array<std::string_view, 22> kNames = {
      "Eq",  "Ne",  "Lt",  "Le",  "Gt",     "Ge",         "And",      "Or",       "Xor", "Add",  "Sub",
      "Mul", "Div", "Mod", "Concat", "StartsWith", "EndsWith", "Contains", "In",  "Like", "Regex", "Pow"};
  return kNames[static_cast<size_t>(op)];
}

std::string_view to_string(UnaryOp op) {
  static constexpr std::array<std::string_view, 4> kNames = {"Not", "Neg", "IsNull", "IsNotNull"};
  return kNames[static_cast<size_t>(op)];
}

// There are 28 names indexed by OperatorKind. Printer also builds record names such as "FilterOp"
// by appending "Op" to these.
std::string_view operator_kind_name(OperatorKind kind) {
  static constexpr std::array<std::string_view, 28> kNames = {
      "NodeScan",   "EdgeScan",   "Expand",     "Filter",     "Project",     "Join",       "Aggregate",
      "Limit",      "Skip",       "Sort",       "Distinct",   "CreateNode",  "CreateEdge", "DeleteNode",
      "DeleteEdge", "SetProperty", "AddLabel",  "RemoveLabel", "Return",     "Empty",      "TripleScan",
      "Union",      "LeftJoin",   "AntiJoin",   "Bind",       "Unwind",      "Merge",      "IndexDefinition"};
  return kNames[static_cast<size_t>(kind)];
}

namespace {

// Writes plan data in the printed form: Name(payload) for one unnamed payload,
// Name { field: value, ... } for named fields, texts quoted, lists in
// brackets, pairs in parentheses and optional values as None or Some(x).
//
// Printing does not recurse: each expression or operator is expanded into its
// parts (texts, and the sub-expressions and inputs still to print), which go
// on a stack of pending parts.
class Printer {
 public:
  using Part = std::variant<std::string, const LogicalExpression*, const LogicalOperator*>;

  // Parts are taken from the back of the stack. Because push stacks a node's parts in reverse, the
  // node's first part comes out first. Output order therefore matches part order, even though each
  // child is only expanded when it is reached.
  std::string print(Part root) {
    pending_.push_back(std::move(root));
    while (!pending_.empty()) {
      Part part = std::move(pending_.back());
      pending_.pop_back();
      if (auto* text = std::get_if<std::string>(&part)) {
        out_ += *text;
      } else if (auto* expression = std::get_if<const LogicalExpression*>(&part)) {
        expand(**expression);
      } else {
        expand(*std::get<const LogicalOperator*>(part));
      }
    }
    // Moving out leaves the printer empty, so each Printer serves a single print call.
    return std::move(out_);
  }

 private:
  // The parts of one node, in order.
  class Parts {
   public:
    void raw(std::string_view text) {
      // Adjacent text fragments merge into one string part. A node's part list therefore
      // alternates between texts and child pointers instead of holding one part per fragment.
      if (parts_.empty() || !std::holds_alternative<std::string>(parts_.back())) parts_.emplace_back(std::string());
      std::get<std::string>(parts_.back()) += text;
    }
    void text(std::string_view value) { raw(quoted(value)); }
    void value(const Value& value) { raw(value.debug_text()); }
    // Only a pointer is stored, so the expression must stay alive until the print loop has written
    // it.
    void expression(const LogicalExpression& expression) { parts_.emplace_back(&expression); }
    void expression_box(const ExpressionBox& box) { expression(*box); }
    void plan(const LogicalOperator& plan) { parts_.emplace_back(&plan); }
    void input(const OperatorBox& box) { plan(*box); }
    // Prints None, or Some("text") with the value quoted.
    void optional_text(const std::optional<std::string>& value) {
      if (!value) return raw("None");
      raw("Some(");
      text(*value);
      raw(")");
    }
    template <typename T, typename Print>
    void optional(const std::optional<T>& value, Print print) {
      if (!value) return raw("None");
      raw("Some(");
      print(*value);
      raw(")");
    }
    template <typename T, typename Print>
    void list(const std::vector<T>& items, Print print) {
      raw("[");
      for (size_t index = 0; index < items.size(); ++index) {
        if (index > 0) raw(", ");
        print(items[index]);
      }
      raw("]");
    }
    void texts(const std::vector<std::string>& items) {
      list(items, [this](const std::string& item) { text(item); });
    }
    void properties(const PropertyExpressions& properties) {
      list(properties, [this](const auto& entry) {
        raw("(");
        text(entry.first);
        raw(", ");
        expression(entry.second);
        raw(")");
      });
    }
    void optional_input(const std::optional<OperatorBox>& input) {
      optional(input, [this](const OperatorBox& box) { plan(*box); });
    }
    // "Name { " ... " }", with "field: " written by `field` and separated by commas.
    void open_record(std::string_view name) {
      raw(name);
      raw(" { ");
      // first_field_ is a stack so that a record nested in a list, such as a Projection inside a
      // ProjectOp, tracks its own first field without disturbing the outer record's.
      first_field_.push_back(true);
    }
    void field(std::string_view name) {
      // Only fields after the first get a leading comma.
      if (!first_field_.back()) raw(", ");
      first_field_.back() = false;
      raw(name);
      raw(": ");
    }
    void close_record() {
      raw(" }");
      // Every open_record must be matched by close_record within the same Parts, or the next field
      // reads the wrong flag.
      first_field_.pop_back();
    }

    std::vector<Part>& parts() { return parts_; }

   private:
    std::vector<Part> parts_;
    std::vector<bool> first_field_;
  };

  // Pushes in reverse, so the node's first part ends on top of the stack and is written first.
  void push(Parts& parts) {
    auto& list = parts.parts();
    for (auto part = list.rbegin(); part != list.rend(); ++part) pending_.push_back(std::move(*part));
  }

  void expand(const LogicalExpression& expression);
  void expand(const LogicalOperator& plan);

  std::vector<Part> pending_;
  std::string out_;
};

// Builds the parts of one expression node. Children go in as pointers and are expanded later, when
// the loop pops them.
void Printer::expand(const LogicalExpression& expression) {
  Parts p;
  // Adapter used where sub-expressions are held in ExpressionBox, such as map values and optional
  // slice bounds.
  auto box = [&p](const ExpressionBox& child) { p.expression(*child); };
  std::visit(
      [&](const auto& member) {
        using T = std::decay_t<decltype(member)>;
        if constexpr (std::is_same_v<T, LiteralExpression>) {
          p.raw("Literal(");
          p.value(member.value);
          p.raw(")");
        } else if constexpr (std::is_same_v<T, VariableExpression>) {
          p.raw("Variable(");
          p.text(member.name);
          p.raw(")");
        } else if constexpr (std::is_same_v<T, PropertyExpression>) {
          p.open_record("Property");
          // The comma operator writes the field label and then its value in one statement. For
          // n.name the result is Property { variable: "n", property: "name" } with both texts
          // quoted.
          p.field("variable"), p.text(member.variable);
          p.field("property"), p.text(member.property);
          p.close_record();
        } else if constexpr (std::is_same_v<T, BinaryExpression>) {
          p.open_record("Binary");
          p.field("left"), p.expression(*member.left);
          p.field("op"), p.raw(to_string(member.op));
          p.field("right"), p.expression(*member.right);
          p.close_record();
        } else if constexpr (std::is_same_v<T, UnaryExpression>) {
          p.open_record("Unary");
          p.field("op"), p.raw(to_string(member.op));
          p.field("operand"), p.expression(*member.operand);
          p.close_record();
        } else if constexpr (std::is_same_v<T, FunctionCallExpression>) {
          p.open_record("FunctionCall");
          p.field("name"), p.text(member.name);
          // The arguments become pointer parts inside the bracketed list, so the output looks like
          // FunctionCall { name: "f", args: [...] }.
          p.field("args"), p.list(member.args, [&p](const LogicalExpression& arg) { p.expression(arg); });
          p.close_record();
        } else if constexpr (std::is_same_v<T, ListExpression>) {
          p.raw("List(");
          p.list(member.elements, [&p](const LogicalExpression& element) { p.expression(element); });
          p.raw(")");
        } else if constexpr (std::is_same_v<T, MapExpression>) {
          p.raw("Map(");
          p.list(member.entries, [&](const auto& entry) {
            p.raw("(");
            p.text(entry.first);
            p.raw(", ");
            box(entry.second);
            p.raw(")");
          });
          p.raw(")");
        } else if constexpr (std::is_same_v<T, IndexAccessExpression>) {
          p.open_record("IndexAccess");
          p.field("base"), box(member.base);
          p.field("index"), box(member.index);
          p.close_record();
        } else if constexpr (std::is_same_v<T, SliceAccessExpression>) {
          p.open_record("SliceAccess");
          p.field("base"), box(member.base);
          // A missing slice bound prints as None and a present one as Some(expression).
          p.field("start"), p.optional(member.start, box);
          p.field("end"), p.optional(member.end, box);
          p.close_record();
        } else if constexpr (std::is_same_v<T, CaseExpression>) {
          p.open_record("Case");
          p.field("operand"), p.optional(member.operand, box);
          p.field("when_clauses");
          p.list(member.when_clauses, [&](const auto& clause) {
            p.raw("(");
            box(clause.first);
            p.raw(", ");
            box(clause.second);
            p.raw(")");
          });
          p.field("else_clause"), p.optional(member.else_clause, box);
          p.close_record();
        } else if constexpr (std::is_same_v<T, ParameterExpression>) {
          p.raw("Parameter(");
          p.text(member.name);
          p.raw(")");
        } else if constexpr (std::is_same_v<T, LabelsExpression>) {
          p.raw("Labels(");
          p.text(member.variable);
          p.raw(")");
        } else if constexpr (std::is_same_v<T, TypeExpression>) {
          p.raw("Type(");
          p.text(member.variable);
          p.raw(")");
        } else if constexpr (std::is_same_v<T, IdExpression>) {
          p.raw("Id(");
          p.text(member.variable);
          p.raw(")");
        } else if constexpr (std::is_same_v<T, ListComprehensionExpression>) {
          p.open_record("ListComprehension");
          p.field("variable"), p.text(member.variable);
          p.field("list_expr"), box(member.list_expr);
          p.field("filter_expr"), p.optional(member.filter_expr, box);
          p.field("map_expr"), box(member.map_expr);
          p.close_record();
        } else if constexpr (std::is_same_v<T, ExistsSubqueryExpression>) {
          p.raw("ExistsSubquery(");
          // The subquery's whole plan is printed in place as an operator part, so plans and
          // expressions interleave on the same stack.
          p.plan(*member.plan);
          p.raw(")");
        } else if constexpr (std::is_same_v<T, CountSubqueryExpression>) {
          p.raw("CountSubquery(");
          p.plan(*member.plan);
          p.raw(")");
        }
      },
      expression.node);
  push(p);
}

// Writes Name( record ) for each operator. For example, a filter prints as Filter(FilterOp {
// predicate: ..., input: ... }).
void Printer::expand(const LogicalOperator& plan) {
  Parts p;
  p.raw(operator_kind_name(plan.kind()));
  // Empty prints as its bare name, without parentheses or a record.
  if (plan.kind() == OperatorKind::Empty) return push(p);
  p.raw("(");
  auto expression_of = [&p](const LogicalExpression& item) { p.expression(item); };
  std::visit(
      [&](const auto& member) {
        using T = std::decay_t<decltype(member)>;
        // The record name is the kind name plus "Op", for example "NodeScanOp".
        const std::string record = std::string(operator_kind_name(plan.kind())) + "Op";
        if constexpr (std::is_same_v<T, EmptyOp>) {
        } else if constexpr (std::is_same_v<T, UnionOp>) {
          // A union has no fields but its list of inputs, each printed as a full plan.
          p.open_record(record);
          p.field("inputs"), p.list(member.inputs, [&p](const LogicalOperator& input) { p.plan(input); });
          p.close_record();
        } else {
          p.open_record(record);
          if constexpr (std::is_same_v<T, NodeScanOp>) {
            p.field("variable"), p.text(member.variable);
            p.field("label"), p.optional_text(member.label);
            // A scan without an input prints input: None.
            p.field("input"), p.optional_input(member.input);
          } else if constexpr (std::is_same_v<T, EdgeScanOp>) {
            p.field("variable"), p.text(member.variable);
            p.field("edge_type"), p.optional_text(member.edge_type);
            p.field("input"), p.optional_input(member.input);
          } else if constexpr (std::is_same_v<T, ExpandOp>) {
            p.field("from_variable"), p.text(member.from_variable);
            p.field("to_variable"), p.text(member.to_variable);
            p.field("edge_variable"), p.optional_text(member.edge_variable);
            p.field("direction"), p.raw(to_string(member.direction));
            p.field("edge_type"), p.optional_text(member.edge_type);
            p.field("min_hops"), p.raw(std::to_string(member.min_hops));
            // An unbounded expansion prints max_hops: None.
            p.field("max_hops"), p.optional(member.max_hops, [&p](uint32_t hops) { p.raw(std::to_string(hops)); });
            p.field("input"), p.input(member.input);
            // Extra edge types and the variable-length flags appear only when set, so plans that
            // don't use them omit those fields.
            if (!member.additional_edge_types.empty()) {
              p.field("additional_edge_types"), p.texts(member.additional_edge_types);
            }
            // shortest, distinct_targets and target_variable are written only for variable-length
            // expansions, even if they are set on a fixed-length one.
            if (member.variable_length) {
              p.field("variable_length"), p.raw("true");
              if (member.shortest) p.field("shortest"), p.raw("true");
              if (member.distinct_targets) p.field("distinct_targets"), p.raw("true");
              if (member.target_variable) p.field("target_variable"), p.text(*member.target_variable);
            }
          } else if constexpr (std::is_same_v<T, FilterOp>) {
            p.field("predicate"), p.expression(member.predicate);
            p.field("input"), p.input(member.input);
          } else if constexpr (std::is_same_v<T, ProjectOp>) {
            p.field("projections");
            p.list(member.projections, [&p](const Projection& projection) {
              p.open_record("Projection");
              p.field("expression"), p.expression(projection.expression);
              p.field("alias"), p.optional_text(projection.alias);
              p.close_record();
            });
            p.field("input"), p.input(member.input);
          } else if constexpr (std::is_same_v<T, JoinOp>) {
            p.field("left"), p.input(member.left);
            p.field("right"), p.input(member.right);
            p.field("join_type"), p.raw(to_string(member.join_type));
            p.field("conditions");
            p.list(member.conditions, [&p](const JoinCondition& condition) {
              p.open_record("JoinCondition");
              p.field("left"), p.expression(condition.left);
              p.field("right"), p.expression(condition.right);
              p.close_record();
            });
          } else if constexpr (std::is_same_v<T, AggregateOp>) {
            p.field("group_by"), p.list(member.group_by, expression_of);
            p.field("aggregates");
            p.list(member.aggregates, [&](const AggregateExpr& aggregate) {
              p.open_record("AggregateExpr");
              p.field("function"), p.raw(to_string(aggregate.function));
              p.field("expression"), p.optional(aggregate.expression, expression_of);
              p.field("distinct"), p.raw(aggregate.distinct ? "true" : "false");
              p.field("alias"), p.optional_text(aggregate.alias);
              p.close_record();
            });
            p.field("input"), p.input(member.input);
          } else if constexpr (std::is_same_v<T, LimitOp> || std::is_same_v<T, SkipOp>) {
            p.field("count"), p.raw(std::to_string(member.count));
            p.field("input"), p.input(member.input);
            // count_parameter follows the input and appears only when the count comes from a
            // parameter.
            if (member.count_parameter) p.field("count_parameter"), p.text(*member.count_parameter);
          } else if constexpr (std::is_same_v<T, SortOp>) {
            p.field("keys");
            p.list(member.keys, [&p](const SortKey& key) {
              p.open_record("SortKey");
              p.field("expression"), p.expression(key.expression);
              p.field("order"), p.raw(to_string(key.order));
              p.close_record();
            });
            p.field("input"), p.input(member.input);
          } else if constexpr (std::is_same_v<T, DistinctOp>) {
            p.field("input"), p.input(member.input);
          } else if constexpr (std::is_same_v<T, CreateNodeOp>) {
            p.field("variable"), p.text(member.variable);
            p.field("labels"), p.texts(member.labels);
            p.field("properties"), p.properties(member.properties);
            p.field("input"), p.optional_input(member.input);
          } else if constexpr (std::is_same_v<T, CreateEdgeOp>) {
            p.field("variable"), p.optional_text(member.variable);
            p.field("from_variable"), p.text(member.from_variable);
            p.field("to_variable"), p.text(member.to_variable);
            p.field("edge_type"), p.text(member.edge_type);
            p.field("properties"), p.properties(member.properties);
            p.field("input"), p.input(member.input);
          } else if constexpr (std::is_same_v<T, DeleteNodeOp> || std::is_same_v<T, DeleteEdgeOp>) {
            p.field("variable"), p.text(member.variable);
            p.field("input"), p.input(member.input);
          } else if constexpr (std::is_same_v<T, SetPropertyOp>) {
            p.field("variable"), p.text(member.variable);
            p.field("properties"), p.properties(member.properties);
            p.field("replace"), p.raw(member.replace ? "true" : "false");
            p.field("input"), p.input(member.input);
          } else if constexpr (std::is_same_v<T, AddLabelOp> || std::is_same_v<T, RemoveLabelOp>) {
            p.field("variable"), p.text(member.variable);
            p.field("labels"), p.texts(member.labels);
            p.field("input"), p.input(member.input);
          } else if constexpr (std::is_same_v<T, ReturnOp>) {
            p.field("items");
            p.list(member.items, [&p](const ReturnItem& item) {
              p.open_record("ReturnItem");
              p.field("expression"), p.expression(item.expression);
              p.field("alias"), p.optional_text(item.alias);
              p.close_record();
            });
            p.field("distinct"), p.raw(member.distinct ? "true" : "false");
            p.field("input"), p.input(member.input);
          } else if constexpr (std::is_same_v<T, TripleScanOp>) {
            // Each triple component prints as its kind name with the payload in parentheses. The
            // kind name is indexed by the Kind value. Literals use the value's debug text, while
            // variables and IRIs are quoted.
            auto component = [&p](const TripleComponent& part) {
              static constexpr std::array<std::string_view, 3> kKinds = {"Variable", "Iri", "Literal"};
              p.raw(kKinds[static_cast<size_t>(part.kind)]);
              p.raw("(");
              if (part.kind == TripleComponent::Kind::Literal) {
                p.value(part.literal);
              } else {
                p.text(part.text);
              }
              p.raw(")");
            };
            p.field("subject"), component(member.subject);
            p.field("predicate"), component(member.predicate);
            p.field("object"), component(member.object);
            p.field("graph"), p.optional_text(member.graph);
            p.field("input"), p.optional_input(member.input);
          } else if constexpr (std::is_same_v<T, LeftJoinOp>) {
            p.field("left"), p.input(member.left);
            p.field("right"), p.input(member.right);
            p.field("condition"), p.optional(member.condition, expression_of);
          } else if constexpr (std::is_same_v<T, AntiJoinOp>) {
            p.field("left"), p.input(member.left);
            p.field("right"), p.input(member.right);
          } else if constexpr (std::is_same_v<T, BindOp> || std::is_same_v<T, UnwindOp>) {
            p.field("expression"), p.expression(member.expression);
            p.field("variable"), p.text(member.variable);
            p.field("input"), p.input(member.input);
          } else if constexpr (std::is_same_v<T, MergeOp>) {
            p.field("variable"), p.text(member.variable);
            p.field("labels"), p.texts(member.labels);
            p.field("match_properties"), p.properties(member.match_properties);
            p.field("on_create"), p.properties(member.on_create);
            p.field("on_match"), p.properties(member.on_match);
            // The edge fields of a merge are written only when it has an edge type.
            if (member.edge_type) {
              p.field("edge_type"), p.text(*member.edge_type);
              p.field("from_variable"), p.text(member.from_variable);
              p.field("to_variable"), p.text(member.to_variable);
              p.field("both_ways"), p.raw(member.both_ways ? "true" : "false");
            }
            p.field("input"), p.input(member.input);
            // pattern and create appear only when present, so when written they always print as
            // Some(plan).
            if (member.pattern) p.field("pattern"), p.optional_input(member.pattern);
            if (member.create) p.field("create"), p.optional_input(member.create);
          } else if constexpr (std::is_same_v<T, IndexDefinitionOp>) {
            p.field("drop"), p.raw(member.drop ? "true" : "false");
            p.field("unique"), p.raw(member.unique ? "true" : "false");
            p.field("label"), p.text(member.label);
            p.field("key"), p.text(member.key);
          }
          p.close_record();
        }
      },
      plan.node);
  // Closes the parenthesis opened after the kind name.
  p.raw(")");
  push(p);
}

}  // namespace

// Passing a pointer selects the expression alternative of Part. A fresh Printer is used for each
// call.
std::string to_string(const LogicalExpression& expression) { return Printer().print(&expression); }

std::string to_string(const LogicalOperator& plan) { return Printer().print(&plan); }

}  // namespace velmora

namespace velmora {

// Gives a short label for an expression: the literal's debug text, the variable name,
// "variable.property", or "name(...)" for a call. Every other kind gives "expr". For example,
// n.name yields "n.name".
std::string expression_name(const LogicalExpression& expression) {
  if (const auto* literal = expression.as<LiteralExpression>()) return literal->value.debug_text();
  if (const auto* variable = expression.as<VariableExpression>()) return variable->name;
  if (const auto* property = expression.as<PropertyExpression>()) return property->variable + "." + property->property;
  if (const auto* call = expression.as<FunctionCallExpression>()) return call->name + "(...)";
  return "expr";
}

}  // namespace velmora

namespace velmora {
namespace {

// ---- Teardown and copies without recursion ----

// Moves the sub-expressions of `expression` into `out`, leaving it without
// any (boxes that were already emptied are skipped).
void take_children(LogicalExpression& expression, std::vector<LogicalExpression>& out) {
  auto take = [&out](ExpressionBox& box) {
    if (box.has_value()) out.push_back(std::move(*box));
  };
  auto take_optional = [&take](std::optional<ExpressionBox>& box) {
    if (box) take(*box);
  };
  auto take_all = [&out](std::vector<LogicalExpression>& list) {
    for (LogicalExpression& item : list) out.push_back(std::move(item));
    // Clearing drops the moved-from shells right away, so the list holds no entries.
    list.clear();
  };
  std::visit(
      [&](auto& member) {
        using T = std::decay_t<decltype(member)>;
        if constexpr (std::is_same_v<T, BinaryExpression>) {
          take(member.left);
          take(member.right);
        } else if constexpr (std::is_same_v<T, UnaryExpression>) {
          take(member.operand);
        } else if constexpr (std::is_same_v<T, FunctionCallExpression>) {
          take_all(member.args);
        } else if constexpr (std::is_same_v<T, ListExpression>) {
          take_all(member.elements);
        } else if constexpr (std::is_same_v<T, MapExpression>) {
          // Map keys stay behind; only the values are moved out.
          for (auto& entry : member.entries) take(entry.second);
        } else if constexpr (std::is_same_v<T, IndexAccessExpression>) {
          take(member.base);
          take(member.index);
        } else if constexpr (std::is_same_v<T, SliceAccessExpression>) {
          take(member.base);
          take_optional(member.start);
          take_optional(member.end);
        } else if constexpr (std::is_same_v<T, CaseExpression>) {
          take_optional(member.operand);
          for (auto& clause : member.when_clauses) {
            take(clause.first);
            take(clause.second);
          }
          take_optional(member.else_clause);
        } else if constexpr (std::is_same_v<T, ListComprehensionExpression>) {
          take(member.list_expr);
          take_optional(member.filter_expr);
          take(member.map_expr);
        }
      },
      expression.node);
}

// Moves an operator's inputs into out. It takes both sides of any operator with left and right
// members, every union input, or the single input, whether boxed or optional.
void take_inputs(LogicalOperator& plan, std::vector<LogicalOperator>& out) {
  auto take = [&out](OperatorBox& box) {
    if (box.has_value()) out.push_back(std::move(*box));
  };
  std::visit(
      [&](auto& op) {
        using T = std::decay_t<decltype(op)>;
        // This check runs first, so any operator type with both left and right members takes this
        // branch regardless of its other members.
        if constexpr (requires { op.left; op.right; }) {
          take(op.left);
          take(op.right);
        } else if constexpr (std::is_same_v<T, UnionOp>) {
          for (LogicalOperator& input : op.inputs) out.push_back(std::move(input));
          op.inputs.clear();
        } else if constexpr (requires { op.input; }) {
          // Some operators always have an input and others may have none; an absent optional input
          // contributes nothing.
          if constexpr (std::is_same_v<decltype(op.input), OperatorBox>) {
            take(op.input);
          } else {
            if (op.input) take(*op.input);
          }
        }
      },
      plan.node);
}

// A node like `node` whose sub-expressions are `children` (in for_each_child
// order), which it takes.
LogicalExpression rebuilt(const LogicalExpression& node, std::span<LogicalExpression> children) {
  size_t next = 0;
  // Hands out the children in sequence. Each kind below must consume them in the order
  // for_each_child visits them, since there is no other link between a child and its slot.
  auto child = [&]() -> LogicalExpression { return std::move(children[next++]); };
  auto optional_child = [&](const std::optional<ExpressionBox>& present) -> std::optional<ExpressionBox> {
    if (!present) return std::nullopt;
    return ExpressionBox(child());
  };
  return std::visit(
      [&](const auto& member) -> LogicalExpression {
        using T = std::decay_t<decltype(member)>;
        if constexpr (std::is_same_v<T, BinaryExpression>) {
          LogicalExpression left = child();
          // Child 0 becomes the left operand and child 1 the right; op comes from the original
          // node.
          return BinaryExpression{std::move(left), member.op, child()};
        } else if constexpr (std::is_same_v<T, UnaryExpression>) {
          return UnaryExpression{member.op, child()};
        } else if constexpr (std::is_same_v<T, FunctionCallExpression>) {
          // All children become the arguments, while the name and the distinct flag are copied
          // from the original.
          return FunctionCallExpression{member.name,
                                        std::vector<LogicalExpression>(std::make_move_iterator(children.begin()),
                                                                       std::make_move_iterator(children.end())),
                                        member.distinct};
        } else if constexpr (std::is_same_v<T, ListExpression>) {
          return ListExpression{std::vector<LogicalExpression>(std::make_move_iterator(children.begin()),
                                                               std::make_move_iterator(children.end()))};
        } else if constexpr (std::is_same_v<T, MapExpression>) {
          MapExpression map;
          // Keys are copied from the original node and the values are taken from the children in
          // entry order.
          for (const auto& entry : member.entries) map.entries.emplace_back(entry.first, child());
          return map;
        } else if constexpr (std::is_same_v<T, IndexAccessExpression>) {
          LogicalExpression base = child();
          return IndexAccessExpression{std::move(base), child()};
        } else if constexpr (std::is_same_v<T, SliceAccessExpression>) {
          LogicalExpression base = child();
          // A bound is taken only if the original has one, so start and end share the child
          // sequence after the base.
          auto start = optional_child(member.start);
          auto end = optional_child(member.end);
          return SliceAccessExpression{std::move(base), std::move(start), std::move(end)};
        } else if constexpr (std::is_same_v<T, CaseExpression>) {
          CaseExpression result;
          result.operand = optional_child(member.operand);
          // Each clause takes a condition and then a result, after the optional operand and before
          // the optional else clause.
          for (size_t index = 0; index < member.when_clauses.size(); ++index) {
            LogicalExpression condition = child();
            result.when_clauses.emplace_back(std::move(condition), child());
          }
          result.else_clause = optional_child(member.else_clause);
          return result;
        } else if constexpr (std::is_same_v<T, ListComprehensionExpression>) {
          LogicalExpression list = child();
          auto filter = optional_child(member.filter_expr);
          // The children are, in order, the list, the filter if present, and then the map
          // expression; the variable name is copied.
          return ListComprehensionExpression{member.variable, std::move(list), std::move(filter), child()};
        } else {
          // A leaf, or a subquery whose plan is copied with it.
          return member;
        }
      },
      node.node);
}

// Copies bottom-up. for_each_child lists a node's children, and rebuilt receives their
// already-copied results, so the copy never calls the copy constructor on a child.
LogicalExpression copied(const LogicalExpression& expression) {
  return tree::fold<LogicalExpression>(
      expression, [](const LogicalExpression& node, auto&& emit) { for_each_child(node, emit); }, rebuilt);
}

}  // namespace

// The copy constructor delegates to the move constructor, taking over the folded copy.
LogicalExpression::LogicalExpression(const LogicalExpression& other) : LogicalExpression(copied(other)) {}
LogicalExpression::LogicalExpression(LogicalExpression&&) noexcept = default;
LogicalExpression& LogicalExpression::operator=(LogicalExpression&&) noexcept = default;

LogicalExpression& LogicalExpression::operator=(const LogicalExpression& other) {
  // The self-check skips copying onto itself. The copy is complete before the move assignment
  // replaces the old tree.
  if (this != &other) *this = copied(other);
  return *this;
}

// Children are moved out before the members are destroyed, so this node's own boxes are empty by
// then. dismantle is given take_children to empty each pending node in turn.
LogicalExpression::~LogicalExpression() {
  std::vector<LogicalExpression> pending;
  take_children(*this, pending);
  tree::dismantle(pending, take_children);
}

// Follows the same scheme as the expression destructor, using take_inputs to move each operator's
// inputs into the pending list.
LogicalOperator::~LogicalOperator() {
  std::vector<LogicalOperator> pending;
  take_inputs(*this, pending);
  tree::dismantle(pending, take_inputs);
}

// ---- Depth ----

uint32_t subquery_depth(const LogicalOperator& op) {
  // The result is the deepest plan among the Exists and Count subqueries in any expression of op,
  // or 0 if there are none.
  uint32_t deepest = 0;
  for_each_expression(op, [&](const LogicalExpression& expression) {
    visit_expression(expression, [&](const LogicalExpression& node) {
      const OperatorBox* subquery = nullptr;
      if (const auto* exists = node.as<ExistsSubqueryExpression>()) subquery = &exists->plan;
      if (const auto* counted = node.as<CountSubqueryExpression>()) subquery = &counted->plan;
      // This calls plan_depth, which calls back into subquery_depth, so the call nesting grows
      // with the level of subquery nesting rather than with the number of operators.
      if (subquery != nullptr) deepest = std::max(deepest, plan_depth(**subquery));
      // Descending at every node finds subqueries nested inside other expressions too.
      return tree::Step::Descend;
    });
  });
  return deepest;
}

// Each operator's depth is one more than the deepest of its inputs and its subqueries. For
// example, a scan is 1. A filter over a scan whose predicate holds an exists over expand(scan),
// which has depth 2, is max(2, 1) + 1 = 3.
uint32_t plan_depth(const LogicalOperator& plan) {
  return tree::fold<uint32_t>(
      plan, [](const LogicalOperator& op, auto&& emit) { for_each_input(op, emit); },
      [](const LogicalOperator& op, std::span<uint32_t> inputs) {
        uint32_t deepest = subquery_depth(op);
        for (uint32_t input : inputs) deepest = std::max(deepest, input);
        return deepest + 1;
      });
}

// ---- Comparison ----

namespace {

// Whether the two nodes agree in everything but their sub-expressions.
bool same_node(const LogicalExpression& left, const LogicalExpression& right) {
  if (left.kind() != right.kind()) return false;
  return std::visit(
      [&](const auto& member) -> bool {
        using T = std::decay_t<decltype(member)>;
        // This relies on equal kinds meaning that right holds the same alternative T.
        const T& other = std::get<T>(right.node);
        if constexpr (std::is_same_v<T, LiteralExpression>) {
          // Literals compare by tag as well as by debug text, so an Int64 and a Float64 that print
          // the same still differ.
          return member.value.tag() == other.value.tag() && member.value.debug_text() == other.value.debug_text();
        } else if constexpr (std::is_same_v<T, VariableExpression> || std::is_same_v<T, ParameterExpression>) {
          return member.name == other.name;
        } else if constexpr (std::is_same_v<T, PropertyExpression>) {
          return member.variable == other.variable && member.property == other.property;
        } else if constexpr (std::is_same_v<T, BinaryExpression> || std::is_same_v<T, UnaryExpression>) {
          return member.op == other.op;
        } else if constexpr (std::is_same_v<T, FunctionCallExpression>) {
          // The argument counts must match so that the child lists line up in same_expression.
          return member.name == other.name && member.args.size() == other.args.size() &&
                 member.distinct == other.distinct;
        } else if constexpr (std::is_same_v<T, ListExpression>) {
          return member.elements.size() == other.elements.size();
        } else if constexpr (std::is_same_v<T, MapExpression>) {
          if (member.entries.size() != other.entries.size()) return false;
          for (size_t index = 0; index < member.entries.size(); ++index) {
            if (member.entries[index].first != other.entries[index].first) return false;
          }
          return true;
        } else if constexpr (std::is_same_v<T, IndexAccessExpression>) {
          // An index access has nothing to compare but its two children.
          return true;
        } else if constexpr (std::is_same_v<T, SliceAccessExpression>) {
          return member.start.has_value() == other.start.has_value() && member.end.has_value() == other.end.has_value();
        } else if constexpr (std::is_same_v<T, CaseExpression>) {
          return member.operand.has_value() == other.operand.has_value() &&
                 member.when_clauses.size() == other.when_clauses.size() &&
                 member.else_clause.has_value() == other.else_clause.has_value();
        } else if constexpr (std::is_same_v<T, LabelsExpression> || std::is_same_v<T, TypeExpression> ||
                             std::is_same_v<T, IdExpression>) {
          return member.variable == other.variable;
        } else if constexpr (std::is_same_v<T, ListComprehensionExpression>) {
          return member.variable == other.variable && member.filter_expr.has_value() == other.filter_expr.has_value();
        } else {
          // Only the subquery kinds reach here, and their plans are compared by their printed
          // text.
          return to_string(*member.plan) == to_string(*other.plan);
        }
      },
      left.node);
}

}  // namespace

// Compares pairs taken from a stack instead of recursing. Each matching pair pushes its children
// pairwise, and the first differing node or child count returns false.
bool same_expression(const LogicalExpression& left, const LogicalExpression& right) {
  std::vector<std::pair<const LogicalExpression*, const LogicalExpression*>> pending{{&left, &right}};
  std::vector<const LogicalExpression*> left_children;
  std::vector<const LogicalExpression*> right_children;
  while (!pending.empty()) {
    const auto [a, b] = pending.back();
    pending.pop_back();
    if (!same_node(*a, *b)) return false;
    left_children.clear();
    right_children.clear();
    for_each_child(*a, [&](const LogicalExpression& child) { left_children.push_back(&child); });
    for_each_child(*b, [&](const LogicalExpression& child) { right_children.push_back(&child); });
    // This guards against child lists of different lengths even where same_node didn't compare
    // sizes.
    if (left_children.size() != right_children.size()) return false;
    for (size_t index = 0; index < left_children.size(); ++index) {
      pending.emplace_back(left_children[index], right_children[index]);
    }
  }
  return true;
}

// ---- Query text ----

namespace {

// Binding strength, loosest first; operands that bind more loosely than their
// place allows are parenthesised.
constexpr int kOrStrength = 1;
constexpr int kXorStrength = 2;
constexpr int kAndStrength = 3;
constexpr int kComparisonStrength = 4;
constexpr int kAdditiveStrength = 5;
constexpr int kMultiplicativeStrength = 6;
constexpr int kPowerStrength = 7;
constexpr int kUnaryStrength = 8;
constexpr int kPrimaryStrength = 9;

// Every operator not listed falls through to comparison strength: the comparisons, STARTS WITH,
// ENDS WITH, CONTAINS, IN, LIKE and =~.
int strength(BinaryOp op) {
  switch (op) {
    case BinaryOp::Or: return kOrStrength;
    case BinaryOp::Xor: return kXorStrength;
    case BinaryOp::And: return kAndStrength;
    case BinaryOp::Add:
    case BinaryOp::Sub:
    case BinaryOp::Concat: return kAdditiveStrength;
    case BinaryOp::Mul:
    case BinaryOp::Div:
    case BinaryOp::Mod: return kMultiplicativeStrength;
    case BinaryOp::Pow: return kPowerStrength;
    default: return kComparisonStrength;
  }
}

std::string_view symbol(BinaryOp op) {
  switch (op) {
    case BinaryOp::Eq: return "=";
    case BinaryOp::Ne: return "<>";
    case BinaryOp::Lt: return "<";
    case BinaryOp::Le: return "<=";
    case BinaryOp::Gt: return ">";
    case BinaryOp::Ge: return ">=";
    case BinaryOp::And: return "AND";
    case BinaryOp::Or: return "OR";
    case BinaryOp::Xor: return "XOR";
    case BinaryOp::Add: return "+";
    case BinaryOp::Sub: return "-";
    case BinaryOp::Mul: return "*";
    case BinaryOp::Div: return "/";
    case BinaryOp::Mod: return "%";
    // Concat is written as "||".
    case BinaryOp::Concat: return "||";
    case BinaryOp::StartsWith: return "STARTS WITH";
    case BinaryOp::EndsWith: return "ENDS WITH";
    case BinaryOp::Contains: return "CONTAINS";
    case BinaryOp::In: return "IN";
    case BinaryOp::Like: return "LIKE";
    case BinaryOp::Regex: return "=~";
    case BinaryOp::Pow: return "^";
  }
  // Reached only for a value outside the declared operators.
  return "?";
}

// Everything that is neither binary nor unary, such as calls, property access and literals, counts
// as primary and is never parenthesised by its own strength.
int strength(const LogicalExpression& expression) {
  if (const auto* binary = expression.as<BinaryExpression>()) return strength(binary->op);
  if (expression.as<UnaryExpression>() != nullptr) return kUnaryStrength;
  return kPrimaryStrength;
}

// Whether a negation of `operand` must parenthesise it so that the two minus
// signs are not read as one token.
bool starts_with_minus(const LogicalExpression& operand) {
  if (const auto* unary = operand.as<UnaryExpression>()) return unary->op == UnaryOp::Neg;
  if (const auto* literal = operand.as<LiteralExpression>()) {
    const Value& value = literal->value;
    // A negative Int64 or any Float64 with its sign bit set counts, including -0.0. For example,
    // Neg of the literal -1 is written "-(-1)" rather than "--1".
    return (value.is(ValueTag::Int64) && value.as_int64() < 0) ||
           (value.is(ValueTag::Float64) && std::signbit(value.as_float64()));
  }
  return false;
}

// Writes query text without recursion, by the same scheme as Printer: a node
// expands into texts and the operands still to write, each with the least
// binding strength it may have without parentheses.
class QueryTextWriter {
 public:
  struct Operand {
    const LogicalExpression* expression;
    int least_strength;
  };
  using Part = std::variant<std::string, Operand>;

  // The root gets least strength 0, so it is never wrapped in parentheses.
  std::string write(const LogicalExpression& root) {
    pending_.push_back(Operand{&root, 0});
    while (!pending_.empty()) {
      Part part = std::move(pending_.back());
      pending_.pop_back();
      if (auto* text = std::get_if<std::string>(&part)) {
        out_ += *text;
      } else {
        expand(std::get<Operand>(part));
      }
    }
    return std::move(out_);
  }

 private:
  void expand(const Operand& operand);

  std::vector<Part> pending_;
  std::string out_;
};

void QueryTextWriter::expand(const Operand& operand) {
  const LogicalExpression& expression = *operand.expression;
  std::vector<Part> parts;
  // Adjacent texts merge into one part, just as in Printer's Parts.
  auto raw = [&parts](std::string_view text) {
    if (parts.empty() || !std::holds_alternative<std::string>(parts.back())) parts.emplace_back(std::string());
    std::get<std::string>(parts.back()) += text;
  };
  auto sub = [&parts](const LogicalExpression& child, int least) { parts.emplace_back(Operand{&child, least}); };
  // Used where brackets, commas or keywords already delimit the child, so it never needs
  // parentheses.
  auto any = [&sub](const LogicalExpression& child) { sub(child, 0); };
  auto listed = [&](const auto& items, auto each) {
    for (size_t index = 0; index < items.size(); ++index) {
      if (index > 0) raw(", ");
      each(items[index]);
    }
  };
  // A node is wrapped when it binds more loosely than its place allows. For example, Add as the
  // operand of Mul has strength 5 against a least of 6, giving "(a + b) * c".
  const bool parenthesised = strength(expression) < operand.least_strength;
  if (parenthesised) raw("(");
  std::visit(
      [&](const auto& member) {
        using T = std::decay_t<decltype(member)>;
        if constexpr (std::is_same_v<T, LiteralExpression>) {
          std::string text;
          append_value_literal(text, member.value);
          raw(text);
        } else if constexpr (std::is_same_v<T, VariableExpression>) {
          raw(member.name);
        } else if constexpr (std::is_same_v<T, PropertyExpression>) {
          raw(member.variable);
          raw(".");
          raw(member.property);
        } else if constexpr (std::is_same_v<T, BinaryExpression>) {
          const int own = strength(member.op);
          // Operators of one strength associate to the left; comparisons do
          // not chain at all.
          sub(*member.left, own == kComparisonStrength ? own + 1 : own);
          raw(" ");
          raw(symbol(member.op));
          raw(" ");
          sub(*member.right, own + 1);
        } else if constexpr (std::is_same_v<T, UnaryExpression>) {
          switch (member.op) {
            case UnaryOp::Not:
              raw("NOT ");
              // "NOT NOT x" stays bare, while NOT over an AND gives "NOT (a AND b)".
              sub(*member.operand, kUnaryStrength);
              break;
            case UnaryOp::Neg:
              raw("-");
              // Requiring more than primary strength forces parentheses when the operand would
              // start with a minus sign.
              sub(*member.operand, starts_with_minus(*member.operand) ? kPrimaryStrength + 1 : kUnaryStrength);
              break;
            case UnaryOp::IsNull:
            case UnaryOp::IsNotNull:
              // The postfix test needs a primary operand, so a sum is written "(a + b) IS NULL".
              sub(*member.operand, kPrimaryStrength);
              raw(member.op == UnaryOp::IsNull ? " IS NULL" : " IS NOT NULL");
              break;
          }
        } else if constexpr (std::is_same_v<T, FunctionCallExpression>) {
          const auto* subject = member.args.size() == 2 ? member.args[0].template as<VariableExpression>() : nullptr;
          const auto* label = member.args.size() == 2 ? member.args[1].template as<LiteralExpression>() : nullptr;
          // Written as the pattern form "n:Label" only when the arguments are exactly a variable
          // and a string literal; otherwise it is an ordinary call.
          if (member.name == "haslabel" && subject != nullptr && label != nullptr && label->value.is(ValueTag::String)) {
            raw(subject->name);
            raw(":");
            raw(label->value.as_string());
          } else {
            raw(member.name);
            raw("(");
            // A count with no arguments is written "count(*)".
            if (member.args.empty() && (member.name == "count" || member.name == "COUNT" || member.name == "Count")) {
              raw("*");
            }
            if (member.distinct) raw("DISTINCT ");
            listed(member.args, any);
            raw(")");
          }
        } else if constexpr (std::is_same_v<T, ListExpression>) {
          raw("[");
          listed(member.elements, any);
          raw("]");
        } else if constexpr (std::is_same_v<T, MapExpression>) {
          raw("{");
          listed(member.entries, [&](const auto& entry) {
            raw(entry.first);
            raw(": ");
            any(*entry.second);
          });
          raw("}");
        } else if constexpr (std::is_same_v<T, IndexAccessExpression>) {
          sub(*member.base, kPrimaryStrength);
          raw("[");
          any(*member.index);
          raw("]");
        } else if constexpr (std::is_same_v<T, SliceAccessExpression>) {
          sub(*member.base, kPrimaryStrength);
          raw("[");
          if (member.start) any(**member.start);
          raw("..");
          if (member.end) any(**member.end);
          raw("]");
        } else if constexpr (std::is_same_v<T, CaseExpression>) {
          raw("CASE");
          if (member.operand) {
            raw(" ");
            any(**member.operand);
          }
          for (const auto& [condition, result] : member.when_clauses) {
            raw(" WHEN ");
            any(*condition);
            raw(" THEN ");
            any(*result);
          }
          if (member.else_clause) {
            raw(" ELSE ");
            any(**member.else_clause);
          }
          raw(" END");
        } else if constexpr (std::is_same_v<T, ParameterExpression>) {
          raw("$");
          raw(member.name);
        } else if constexpr (std::is_same_v<T, LabelsExpression>) {
          raw("labels(" + member.variable + ")");
        } else if constexpr (std::is_same_v<T, TypeExpression>) {
          raw("type(" + member.variable + ")");
        } else if constexpr (std::is_same_v<T, IdExpression>) {
          raw("id(" + member.variable + ")");
        } else if constexpr (std::is_same_v<T, ListComprehensionExpression>) {
          raw("[" + member.variable + " IN ");
          any(*member.list_expr);
          if (member.filter_expr) {
            raw(" WHERE ");
            any(**member.filter_expr);
          }
          raw(" | ");
          any(*member.map_expr);
          raw("]");
        } else if constexpr (std::is_same_v<T, ExistsSubqueryExpression>) {
          // Subqueries are abbreviated, so their plans never appear in the text.
          raw("EXISTS { ... }");
        } else {
          raw("COUNT { ... }");
        }
      },
      expression.node);
  // Closes the parenthesis, then pushes the parts in reverse so the first part is written next.
  if (parenthesised) raw(")");
  for (auto part = parts.rbegin(); part != parts.rend(); ++part) pending_.push_back(std::move(*part));
}

}  // namespace

// A fresh writer is used for each call.
std::string to_query_text(const LogicalExpression& expression) { return QueryTextWriter().write(expression); }

}  // namespace velmora
