#include "core/planning/logical_plan.h"

#include <array>

#include "core/common/text_format.h"

namespace velmora {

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

std::string_view operator_kind_name(OperatorKind kind) {
  static constexpr std::array<std::string_view, 27> kNames = {
      "NodeScan",   "EdgeScan",   "Expand",     "Filter",     "Project",     "Join",       "Aggregate",
      "Limit",      "Skip",       "Sort",       "Distinct",   "CreateNode",  "CreateEdge", "DeleteNode",
      "DeleteEdge", "SetProperty", "AddLabel",  "RemoveLabel", "Return",     "Empty",      "TripleScan",
      "Union",      "LeftJoin",   "AntiJoin",   "Bind",       "Unwind",      "Merge"};
  return kNames[static_cast<size_t>(kind)];
}

namespace {

// Writes plan data in the printed form: Name(payload) for one unnamed payload,
// Name { field: value, ... } for named fields, texts quoted, lists in
// brackets, pairs in parentheses and optional values as None or Some(x).
class Printer {
 public:
  std::string take() { return std::move(out_); }

  void text(std::string_view value) { append_quoted(out_, value); }
  void raw(std::string_view value) { out_ += value; }
  void value(const Value& value) { value.append_debug_text(out_); }
  void optional_text(const std::optional<std::string>& value) {
    if (!value) {
      out_ += "None";
      return;
    }
    out_ += "Some(";
    text(*value);
    out_ += ')';
  }
  template <typename T, typename Print>
  void optional(const std::optional<T>& value, Print print) {
    if (!value) {
      out_ += "None";
      return;
    }
    out_ += "Some(";
    print(*value);
    out_ += ')';
  }
  template <typename T, typename Print>
  void list(const std::vector<T>& items, Print print) {
    out_ += '[';
    for (size_t index = 0; index < items.size(); ++index) {
      if (index > 0) out_ += ", ";
      print(items[index]);
    }
    out_ += ']';
  }
  void texts(const std::vector<std::string>& items) {
    list(items, [this](const std::string& item) { text(item); });
  }

  // Opens "Name { " and returns a helper that writes "field: " with commas.
  void open_record(std::string_view name) {
    out_ += name;
    out_ += " { ";
    first_field_.push_back(true);
  }
  void field(std::string_view name) {
    if (!first_field_.back()) out_ += ", ";
    first_field_.back() = false;
    out_ += name;
    out_ += ": ";
  }
  void close_record() {
    out_ += " }";
    first_field_.pop_back();
  }

  void expression(const LogicalExpression& expression);
  void operator_(const LogicalOperator& plan);
  void properties(const PropertyExpressions& properties) {
    list(properties, [this](const auto& entry) {
      out_ += '(';
      text(entry.first);
      out_ += ", ";
      expression(entry.second);
      out_ += ')';
    });
  }
  void input(const std::optional<OperatorBox>& input) {
    optional(input, [this](const OperatorBox& box) { operator_(*box); });
  }

 private:
  std::string out_;
  std::vector<bool> first_field_;
};

void Printer::expression(const LogicalExpression& expression) {
  std::visit(
      [this](const auto& member) {
        using T = std::decay_t<decltype(member)>;
        auto expression_of = [this](const ExpressionBox& box) { this->expression(*box); };
        if constexpr (std::is_same_v<T, LiteralExpression>) {
          raw("Literal(");
          value(member.value);
          raw(")");
        } else if constexpr (std::is_same_v<T, VariableExpression>) {
          raw("Variable(");
          text(member.name);
          raw(")");
        } else if constexpr (std::is_same_v<T, PropertyExpression>) {
          open_record("Property");
          field("variable");
          text(member.variable);
          field("property");
          text(member.property);
          close_record();
        } else if constexpr (std::is_same_v<T, BinaryExpression>) {
          open_record("Binary");
          field("left");
          this->expression(*member.left);
          field("op");
          raw(to_string(member.op));
          field("right");
          this->expression(*member.right);
          close_record();
        } else if constexpr (std::is_same_v<T, UnaryExpression>) {
          open_record("Unary");
          field("op");
          raw(to_string(member.op));
          field("operand");
          this->expression(*member.operand);
          close_record();
        } else if constexpr (std::is_same_v<T, FunctionCallExpression>) {
          open_record("FunctionCall");
          field("name");
          text(member.name);
          field("args");
          list(member.args, [this](const LogicalExpression& arg) { this->expression(arg); });
          close_record();
        } else if constexpr (std::is_same_v<T, ListExpression>) {
          raw("List(");
          list(member.elements, [this](const LogicalExpression& element) { this->expression(element); });
          raw(")");
        } else if constexpr (std::is_same_v<T, MapExpression>) {
          raw("Map(");
          list(member.entries, [&](const auto& entry) {
            raw("(");
            text(entry.first);
            raw(", ");
            expression_of(entry.second);
            raw(")");
          });
          raw(")");
        } else if constexpr (std::is_same_v<T, IndexAccessExpression>) {
          open_record("IndexAccess");
          field("base");
          expression_of(member.base);
          field("index");
          expression_of(member.index);
          close_record();
        } else if constexpr (std::is_same_v<T, SliceAccessExpression>) {
          open_record("SliceAccess");
          field("base");
          expression_of(member.base);
          field("start");
          optional(member.start, expression_of);
          field("end");
          optional(member.end, expression_of);
          close_record();
        } else if constexpr (std::is_same_v<T, CaseExpression>) {
          open_record("Case");
          field("operand");
          optional(member.operand, expression_of);
          field("when_clauses");
          list(member.when_clauses, [&](const auto& clause) {
            raw("(");
            expression_of(clause.first);
            raw(", ");
            expression_of(clause.second);
            raw(")");
          });
          field("else_clause");
          optional(member.else_clause, expression_of);
          close_record();
        } else if constexpr (std::is_same_v<T, ParameterExpression>) {
          raw("Parameter(");
          text(member.name);
          raw(")");
        } else if constexpr (std::is_same_v<T, LabelsExpression>) {
          raw("Labels(");
          text(member.variable);
          raw(")");
        } else if constexpr (std::is_same_v<T, TypeExpression>) {
          raw("Type(");
          text(member.variable);
          raw(")");
        } else if constexpr (std::is_same_v<T, IdExpression>) {
          raw("Id(");
          text(member.variable);
          raw(")");
        } else if constexpr (std::is_same_v<T, ListComprehensionExpression>) {
          open_record("ListComprehension");
          field("variable");
          text(member.variable);
          field("list_expr");
          expression_of(member.list_expr);
          field("filter_expr");
          optional(member.filter_expr, expression_of);
          field("map_expr");
          expression_of(member.map_expr);
          close_record();
        } else if constexpr (std::is_same_v<T, ExistsSubqueryExpression>) {
          raw("ExistsSubquery(");
          operator_(*member.plan);
          raw(")");
        } else if constexpr (std::is_same_v<T, CountSubqueryExpression>) {
          raw("CountSubquery(");
          operator_(*member.plan);
          raw(")");
        }
      },
      expression.node);
}

void Printer::operator_(const LogicalOperator& plan) {
  raw(operator_kind_name(plan.kind()));
  if (plan.kind() == OperatorKind::Empty) return;
  raw("(");
  auto box = [this](const OperatorBox& input) { operator_(*input); };
  auto expression_of = [this](const LogicalExpression& item) { expression(item); };
  std::visit(
      [&](const auto& member) {
        using T = std::decay_t<decltype(member)>;
        const std::string record = std::string(operator_kind_name(plan.kind())) + "Op";
        if constexpr (std::is_same_v<T, EmptyOp>) {
        } else if constexpr (std::is_same_v<T, UnionOp>) {
          open_record(record);
          field("inputs");
          list(member.inputs, [this](const LogicalOperator& input) { operator_(input); });
          close_record();
        } else {
          open_record(record);
          if constexpr (std::is_same_v<T, NodeScanOp>) {
            field("variable"), text(member.variable);
            field("label"), optional_text(member.label);
            field("input"), input(member.input);
          } else if constexpr (std::is_same_v<T, EdgeScanOp>) {
            field("variable"), text(member.variable);
            field("edge_type"), optional_text(member.edge_type);
            field("input"), input(member.input);
          } else if constexpr (std::is_same_v<T, ExpandOp>) {
            field("from_variable"), text(member.from_variable);
            field("to_variable"), text(member.to_variable);
            field("edge_variable"), optional_text(member.edge_variable);
            field("direction"), raw(to_string(member.direction));
            field("edge_type"), optional_text(member.edge_type);
            field("min_hops"), raw(std::to_string(member.min_hops));
            field("max_hops"), optional(member.max_hops, [this](uint32_t hops) { raw(std::to_string(hops)); });
            field("input"), box(member.input);
            if (!member.additional_edge_types.empty()) field("additional_edge_types"), texts(member.additional_edge_types);
          } else if constexpr (std::is_same_v<T, FilterOp>) {
            field("predicate"), expression(member.predicate);
            field("input"), box(member.input);
          } else if constexpr (std::is_same_v<T, ProjectOp>) {
            field("projections");
            list(member.projections, [&](const Projection& projection) {
              open_record("Projection");
              field("expression"), expression(projection.expression);
              field("alias"), optional_text(projection.alias);
              close_record();
            });
            field("input"), box(member.input);
          } else if constexpr (std::is_same_v<T, JoinOp>) {
            field("left"), box(member.left);
            field("right"), box(member.right);
            field("join_type"), raw(to_string(member.join_type));
            field("conditions");
            list(member.conditions, [&](const JoinCondition& condition) {
              open_record("JoinCondition");
              field("left"), expression(condition.left);
              field("right"), expression(condition.right);
              close_record();
            });
          } else if constexpr (std::is_same_v<T, AggregateOp>) {
            field("group_by"), list(member.group_by, expression_of);
            field("aggregates");
            list(member.aggregates, [&](const AggregateExpr& aggregate) {
              open_record("AggregateExpr");
              field("function"), raw(to_string(aggregate.function));
              field("expression"), optional(aggregate.expression, expression_of);
              field("distinct"), raw(aggregate.distinct ? "true" : "false");
              field("alias"), optional_text(aggregate.alias);
              close_record();
            });
            field("input"), box(member.input);
          } else if constexpr (std::is_same_v<T, LimitOp> || std::is_same_v<T, SkipOp>) {
            field("count"), raw(std::to_string(member.count));
            field("input"), box(member.input);
            if (member.count_parameter) field("count_parameter"), text(*member.count_parameter);
          } else if constexpr (std::is_same_v<T, SortOp>) {
            field("keys");
            list(member.keys, [&](const SortKey& key) {
              open_record("SortKey");
              field("expression"), expression(key.expression);
              field("order"), raw(to_string(key.order));
              close_record();
            });
            field("input"), box(member.input);
          } else if constexpr (std::is_same_v<T, DistinctOp>) {
            field("input"), box(member.input);
          } else if constexpr (std::is_same_v<T, CreateNodeOp>) {
            field("variable"), text(member.variable);
            field("labels"), texts(member.labels);
            field("properties"), properties(member.properties);
            field("input"), input(member.input);
          } else if constexpr (std::is_same_v<T, CreateEdgeOp>) {
            field("variable"), optional_text(member.variable);
            field("from_variable"), text(member.from_variable);
            field("to_variable"), text(member.to_variable);
            field("edge_type"), text(member.edge_type);
            field("properties"), properties(member.properties);
            field("input"), box(member.input);
          } else if constexpr (std::is_same_v<T, DeleteNodeOp> || std::is_same_v<T, DeleteEdgeOp>) {
            field("variable"), text(member.variable);
            field("input"), box(member.input);
          } else if constexpr (std::is_same_v<T, SetPropertyOp>) {
            field("variable"), text(member.variable);
            field("properties"), properties(member.properties);
            field("replace"), raw(member.replace ? "true" : "false");
            field("input"), box(member.input);
          } else if constexpr (std::is_same_v<T, AddLabelOp> || std::is_same_v<T, RemoveLabelOp>) {
            field("variable"), text(member.variable);
            field("labels"), texts(member.labels);
            field("input"), box(member.input);
          } else if constexpr (std::is_same_v<T, ReturnOp>) {
            field("items");
            list(member.items, [&](const ReturnItem& item) {
              open_record("ReturnItem");
              field("expression"), expression(item.expression);
              field("alias"), optional_text(item.alias);
              close_record();
            });
            field("distinct"), raw(member.distinct ? "true" : "false");
            field("input"), box(member.input);
          } else if constexpr (std::is_same_v<T, TripleScanOp>) {
            auto component = [&](const TripleComponent& part) {
              static constexpr std::array<std::string_view, 3> kKinds = {"Variable", "Iri", "Literal"};
              raw(kKinds[static_cast<size_t>(part.kind)]);
              raw("(");
              if (part.kind == TripleComponent::Kind::Literal) {
                value(part.literal);
              } else {
                text(part.text);
              }
              raw(")");
            };
            field("subject"), component(member.subject);
            field("predicate"), component(member.predicate);
            field("object"), component(member.object);
            field("graph"), optional_text(member.graph);
            field("input"), input(member.input);
          } else if constexpr (std::is_same_v<T, LeftJoinOp>) {
            field("left"), box(member.left);
            field("right"), box(member.right);
            field("condition"), optional(member.condition, expression_of);
          } else if constexpr (std::is_same_v<T, AntiJoinOp>) {
            field("left"), box(member.left);
            field("right"), box(member.right);
          } else if constexpr (std::is_same_v<T, BindOp> || std::is_same_v<T, UnwindOp>) {
            field("expression"), expression(member.expression);
            field("variable"), text(member.variable);
            field("input"), box(member.input);
          } else if constexpr (std::is_same_v<T, MergeOp>) {
            field("variable"), text(member.variable);
            field("labels"), texts(member.labels);
            field("match_properties"), properties(member.match_properties);
            field("on_create"), properties(member.on_create);
            field("on_match"), properties(member.on_match);
            field("input"), box(member.input);
          }
          close_record();
        }
      },
      plan.node);
  raw(")");
}

}  // namespace

std::string to_string(const LogicalExpression& expression) {
  Printer printer;
  printer.expression(expression);
  return printer.take();
}

std::string to_string(const LogicalOperator& plan) {
  Printer printer;
  printer.operator_(plan);
  return printer.take();
}

}  // namespace velmora

namespace velmora {

std::string expression_name(const LogicalExpression& expression) {
  if (const auto* literal = expression.as<LiteralExpression>()) return literal->value.debug_text();
  if (const auto* variable = expression.as<VariableExpression>()) return variable->name;
  if (const auto* property = expression.as<PropertyExpression>()) return property->variable + "." + property->property;
  if (const auto* call = expression.as<FunctionCallExpression>()) return call->name + "(...)";
  return "expr";
}

}  // namespace velmora
