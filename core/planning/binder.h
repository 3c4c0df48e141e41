#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "core/common/error.h"
#include "core/common/logical_type.h"
#include "core/planning/logical_plan.h"

namespace velmora {

struct VariableInfo {
  LogicalType data_type;  // Node, Edge or Any
  bool is_node = false;
  bool is_edge = false;
};

// The variables a plan introduces, in order of definition.
struct BindingContext {
  std::unordered_map<std::string, VariableInfo> variables;
  std::vector<std::string> order;

  bool defines(const std::string& name) const { return variables.contains(name); }
  void define(const std::string& name, VariableInfo info);
  void define_node(const std::string& name) { define(name, {LogicalTypeId::Node, true, false}); }
  void define_edge(const std::string& name) { define(name, {LogicalTypeId::Edge, false, true}); }
  void define_value(const std::string& name) { define(name, {LogicalTypeId::Any, false, false}); }
  void clear() {
    variables.clear();
    order.clear();
  }
};

// The semantic check: walks the plan, inputs before operators, and verifies
// that every variable is introduced before it is used. Projections (WITH) and
// aggregations replace the visible variables by their output columns. Fails
// with a semantic query error such as "Undefined variable 'x'".
Result<BindingContext> bind(const LogicalOperator& plan);

}  // namespace velmora
