#pragma once

#include <string>

#include "core/execution/execution_context.h"
#include "core/execution/operator.h"

namespace velmora {

struct IndexDefinitionSpec {
  bool drop = false;
  bool unique = false;
  std::string label;
  std::string key;
};

// "IndexDefinition": creates (or drops) the property index at the first
// `next` and produces no rows; the store's refusal is the operator's error.
OperatorPtr make_index_definition(ExecutionContext context, IndexDefinitionSpec spec);

}  // namespace velmora
