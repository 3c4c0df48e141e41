/*
 * Summarises what a graph holds. Every node readable through the view, then every edge reached
 * through the out-edge lists, is read into one reused SchemaSink. tally then adds that entity's
 * labels (or type) and property tags to per-name counts and per-key tag bitmasks. Finally
 * entries_of expands each bitmask into a list of tags and sorts properties by key and entries by
 * name, so the result does not depend on the order of the hash maps.
 */
#include "engine/schema.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace velmora {
namespace {

// The tags seen under each key, one bit per tag.
using KindsByKey = std::unordered_map<std::string, uint16_t>;

struct Tally {
  size_t count = 0;
  KindsByKey kinds;
};

// Takes one entity at a time from the store: its labels (or type) and the
// tag of each property value.
class SchemaSink final : public EntitySink {
 public:
  // Clearing here lets the one sink serve entity after entity, with no labels or properties
  // carried over from the previous read.
  void reserve(size_t label_count, size_t property_count) override {
    labels.clear();
    properties.clear();
    labels.reserve(label_count);
    properties.reserve(property_count);
  }
  void add_property(const PropertyKey& key, const StoredValue& value) override {
    // An empty stored value adds no key at all.
    if (value.empty()) return;
    // Short text has no held value to ask, so its tag is taken to be String directly.
    const ValueTag tag = value.is_short_text() ? ValueTag::String : value.held()->tag();
    properties.emplace_back(key.text(), tag);
  }
  void add_label(const SharedString& label) override { labels.push_back(label); }
  // The type replaces any gathered labels, so an edge is tallied under its type just as a node is
  // under its labels.
  void set_type(const SharedString& type) override {
    labels.clear();
    labels.push_back(type);
  }

  std::vector<SharedString> labels;
  std::vector<std::pair<SharedString, ValueTag>> properties;
};

void tally(std::unordered_map<std::string, Tally>& tallies, const SchemaSink& sink) {
  for (const SharedString& name : sink.labels) {
    Tally& entry = tallies[name.str()];
    ++entry.count;
    for (const auto& [key, tag] : sink.properties) {
      // A key seen with both Int64 and Float64 values ends with both bits set; repeats of one tag
      // leave the mask unchanged.
      entry.kinds[key.str()] |= static_cast<uint16_t>(1u << static_cast<unsigned>(tag));
    }
  }
}

std::vector<SchemaEntry> entries_of(std::unordered_map<std::string, Tally>& tallies) {
  std::vector<SchemaEntry> entries;
  entries.reserve(tallies.size());
  for (auto& [name, entry] : tallies) {
    SchemaEntry schema_entry{name, entry.count, {}};
    for (const auto& [key, bits] : entry.kinds) {
      PropertyKinds property{key, {}};
      // Walking the tags upward from zero yields kinds in tag order; tags above Map are never
      // reported.
      for (unsigned tag = 0; tag <= static_cast<unsigned>(ValueTag::Map); ++tag) {
        if ((bits >> tag) & 1u) property.kinds.push_back(static_cast<ValueTag>(tag));
      }
      schema_entry.properties.push_back(std::move(property));
    }
    std::sort(schema_entry.properties.begin(), schema_entry.properties.end(),
              [](const PropertyKinds& a, const PropertyKinds& b) { return a.key < b.key; });
    entries.push_back(std::move(schema_entry));
  }
  // Both sorts matter because the unordered maps give no stable order.
  std::sort(entries.begin(), entries.end(), [](const SchemaEntry& a, const SchemaEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace

GraphSchema describe_schema(const LpgStore& store, const ReadView& view) {
  GraphSchema schema;
  SchemaSink sink;
  std::unordered_map<std::string, Tally> labels;
  for (NodeId id : store.node_ids(view)) {
    // Ids the view cannot read are skipped and counted nowhere.
    if (!store.read_node(id, view, sink)) continue;
    ++schema.node_count;
    tally(labels, sink);
  }
  std::vector<EdgeId> edge_ids;
  store.visit_out_edges(view, [&](NodeId, const Neighbor& entry) { edge_ids.push_back(entry.edge); });
  std::unordered_map<std::string, Tally> edge_types;
  for (EdgeId id : edge_ids) {
    if (!store.read_edge(id, view, sink)) continue;
    ++schema.edge_count;
    tally(edge_types, sink);
  }
  schema.labels = entries_of(labels);
  schema.edge_types = entries_of(edge_types);
  return schema;
}

}  // namespace velmora
