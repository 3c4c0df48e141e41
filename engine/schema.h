#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/common/value.h"
#include "core/graph/lpg/store.h"
#include "core/graph/lpg/version.h"

namespace velmora {

// One property key of a label or edge type, with the kinds of value stored
// under it, in tag order.
struct PropertyKinds {
  std::string key;
  std::vector<ValueTag> kinds;
};

// A label (or edge type): how many nodes carry it (edges have it) and the
// property keys of those nodes (edges), ordered by key.
struct SchemaEntry {
  std::string name;
  size_t count = 0;
  std::vector<PropertyKinds> properties;
};

// What a graph holds. Labels and edge types are ordered by name; a node
// counts under each of its labels, and a node without labels under none.
struct GraphSchema {
  size_t node_count = 0;
  size_t edge_count = 0;
  std::vector<SchemaEntry> labels;
  std::vector<SchemaEntry> edge_types;
};

// Reads every node and edge visible to `view` once. Each entity is read
// whole under the store's locks, one at a time, so concurrent writers are
// held up no longer than by any other read; the summary is therefore not one
// instant's picture when the graph changes meanwhile.
GraphSchema describe_schema(const LpgStore& store, const ReadView& view);

}  // namespace velmora
