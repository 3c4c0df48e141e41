#include "tests/fuzz/query_fuzz.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "core/common/cancellation.h"
#include "engine/database.h"
#include "tests/fuzz/query_generator.h"

namespace velmora::fuzz {
namespace {

// A statement's work may grow with the query beyond any bound a small graph
// sets (subqueries nested in subqueries, many patterns joined): it must stop
// at its deadline, undone, well before the fuzzer takes it for a hang.
constexpr auto kStatementDeadline = std::chrono::seconds(2);

// Ann and Bob know each other, live in Paris; an L0 node has an edge to
// itself, so that paths of any length match.
std::shared_ptr<Database> small_graph() {
  auto database = Database::open(DatabaseConfig::in_memory()).value();
  (void)database->execute(
      "INSERT (a:Person {name: 'Ann', age: 30, x: 1})-[:KNOWS {since: 2010}]->(b:Person:Admin {name: 'Bob', "
      "age: 25.5}), (b)-[:KNOWS]->(a), (a)-[:LIVES_IN]->(c:City {name: 'Paris'}), (d:L0 {x: 1})");
  database->create_edge(NodeId{3}, NodeId{3}, "T");
  database->set_node_property(NodeId{3}, "tags", Value::list({Value::string("a"), Value::int64(2)}));
  return database;
}

// Everything a statement may change, as text.
std::string graph_digest(const Database& database) {
  std::string digest = std::to_string(database.node_count()) + "/" + std::to_string(database.edge_count());
  for (uint64_t id = 0; id < 64; ++id) {
    if (auto node = database.get_node(NodeId{id})) {
      std::vector<std::string> labels;
      for (const SharedString& label : node->labels) labels.push_back(label.str());
      std::sort(labels.begin(), labels.end());
      digest += "\nnode " + std::to_string(id);
      for (const std::string& label : labels) digest += ":" + label;
      for (const auto& [key, value] : node->properties) digest += " " + std::string(key.view()) + "=" + value.debug_text();
    }
    if (auto edge = database.get_edge(EdgeId{id})) {
      digest += "\nedge " + std::to_string(id) + " " + std::to_string(edge->source.value) + "->" +
                std::to_string(edge->target.value) + ":" + edge->type.str();
      for (const auto& [key, value] : edge->properties) digest += " " + std::string(key.view()) + "=" + value.debug_text();
    }
  }
  return digest;
}

}  // namespace

std::optional<std::string> run_query_case(std::span<const uint8_t> input) {
  Choices choices(input);
  GeneratedQuery query;
  const size_t mode = choices.below(8);
  if (mode == 0) {
    // Raw text: whatever bytes follow.
    const auto rest = choices.rest();
    query.text.assign(rest.begin(), rest.end());
  } else {
    query = generate_query(choices);
    if (mode == 1 && !query.text.empty()) {
      // Splice a few bytes in, or cut a stretch out.
      const size_t at = choices.below(query.text.size());
      if (choices.chance(2)) {
        query.text.erase(at, choices.below(8));
      } else {
        const size_t count = 1 + choices.below(4);
        for (size_t index = 0; index < count; ++index) query.text.insert(at, 1, static_cast<char>(choices.below(256)));
      }
    }
  }
  const bool generated = mode >= 2;

  auto database = small_graph();
  const std::string before = graph_digest(*database);
  Cancellation deadline;
  deadline.set_timeout(kStatementDeadline);
  auto result = database->execute_with_params(query.text, query.parameters, &deadline);
  auto problem = [&](const std::string& what) { return what + "\nquery: " + query.text.substr(0, 2000); };
  if (!result) {
    const Error& error = result.error();
    if (generated && error.kind() == ErrorKind::Internal) return problem("internal error: " + error.to_text());
    if (const QueryError* query_error = error.query_error(); query_error != nullptr && query_error->span()) {
      const SourceSpan& span = *query_error->span();
      if (span.start > span.end || span.end > query.text.size() || span.line == 0 || span.column == 0) {
        return problem("diagnostic outside the text: " + error.to_text().substr(0, 500));
      }
    }
    if (graph_digest(*database) != before) return problem("a failed statement left changes behind: " + error.to_text());
    return std::nullopt;
  }
  for (const auto& row : result->rows) {
    if (row.size() != result->columns.size()) return problem("a row does not match the columns");
  }
  return std::nullopt;
}

}  // namespace velmora::fuzz
