/*
 * Tests of node and edge imports through Database. The fixture opens an in-memory database and
 * imports three Person nodes keyed by name: ada, bob and cy get ids 0, 1 and 2, and ages 36, none
 * and 7. Each test then drives imports directly or inside explicit transactions. It checks the ids
 * they return, what queries and commits see, and the exact error texts. graph_text prints every
 * node, edge and next id, so a refused import can be shown to have left the store exactly as it
 * was.
 */
#include "engine/bulk_import.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/database.h"

namespace velmora {
namespace {

using arrow::ImportedColumn;
using arrow::ImportedTable;

// table.rows is reset from each column in turn, so the last column's length wins; every table here
// gives its columns equal lengths.
ImportedTable table_of(std::vector<std::pair<std::string, std::vector<Value>>> columns) {
  ImportedTable table;
  for (auto& [name, values] : columns) {
    table.rows = values.size();
    table.columns.push_back(ImportedColumn{name, "", std::move(values)});
  }
  return table;
}

// Only a shorthand for text values, which most key and endpoint columns here hold.
Value text(const char* value) { return Value::string(value); }

// An import that succeeds when it should fail yields "(no error)", so comparing against the
// expected message fails with a readable difference. The error's detail is preferred over its full
// text.
std::string error_of(const Result<ImportedIds>& result) {
  if (result) return "(no error)";
  return result.error().detail() != nullptr ? *result.error().detail() : result.error().to_text();
}

// Returned as a vector so that it binds to the std::span<const std::string> that import_nodes
// takes.
std::vector<std::string> people_labels() { return {"Person"}; }

class BulkImportTest : public ::testing::Test {
 protected:
  // Every test starts from these three nodes. Because bob's age cell is null, bob has no age
  // property at all, and queries read it back as null.
  void SetUp() override {
    database_ = Database::open(DatabaseConfig::in_memory()).value();
    const ImportedTable people =
        table_of({{"name", {text("ada"), text("bob"), text("cy")}}, {"age", {Value::int64(36), Value::null(), Value::int64(7)}}});
    // "name" is the key column here, so Person is keyed by name from now on. This is what makes
    // the other-key-column and kind-of-keys cases refuse later imports.
    const auto imported = database_->import_nodes(people_labels(), people, "name");
    ASSERT_TRUE(imported) << error_of(imported);
    EXPECT_EQ(imported->first, 0u);
    EXPECT_EQ(imported->count, 3u);
  }

  // The whole graph as text, to show that a refused import changed nothing.
  std::string graph_text() {
    // The node walk and the edge walk both read the store's latest committed state, with no
    // transaction involved.
    const LpgStore& store = *database_->store();
    std::string out;
    for (NodeId id : store.node_ids()) {
      const auto node = store.get_node(id);
      out += "node " + std::to_string(id.value);
      for (const SharedString& label : node->labels) out += " :" + label.str();
      for (const auto& [key, value] : node->properties) out += " " + std::string(key.view()) + "=" + value.debug_text();
      out += "\n";
    }
    for (EdgeId id : store.edge_ids(store.current_view())) {
      const auto edge = store.get_edge(id);
      out += "edge " + std::to_string(id.value) + " " + std::to_string(edge->source.value) + "->" +
             std::to_string(edge->target.value) + " " + edge->type.str() + "\n";
    }
    // The next node and edge ids are part of the text, so a refused import that had taken ids
    // would still change it.
    return out + "next " + std::to_string(store.next_node_id()) + " " + std::to_string(store.next_edge_id());
  }

  std::shared_ptr<Database> database_;
};

// Ids come out in row order. KNOWS gives edge 0 (ada->bob) and edge 1 (cy->ada), and the LIKES
// import by id then gives edge 2 from node 1 (bob) to node 2 (cy).
TEST_F(BulkImportTest, EdgesNameTheirEndpointsByKeyOrById) {
  const ImportedTable knows = table_of({{"from", {text("ada"), text("cy")}},
                                        {"to", {text("bob"), text("ada")}},
                                        {"since", {Value::int64(1990), Value::null()}}});
  // The fields are, in order, source column, target column, source label and target label. Both
  // endpoints are resolved as Person keys.
  EdgeImportSpec spec{"from", "to", "Person", "Person"};
  const auto edges = database_->import_edges("KNOWS", knows, spec);
  ASSERT_TRUE(edges) << error_of(edges);
  EXPECT_EQ(edges->first, 0u);
  EXPECT_EQ(edges->count, 2u);
  // Without label fields, the default spec reads the columns "source" and "target" as raw node
  // ids.
  const ImportedTable by_id = table_of({{"source", {Value::int64(1)}}, {"target", {Value::int64(2)}}});
  ASSERT_TRUE(database_->import_edges("LIKES", by_id));

  // Ordering by id(e) makes the rows follow the edge ids 0, 1 and 2.
  auto rows = database_->execute(
      "MATCH (a:Person)-[e]->(b:Person) RETURN a.name, e.since, b.name, b.age ORDER BY id(e)");
  ASSERT_TRUE(rows) << rows.error().to_text();
  ASSERT_EQ(rows->rows.size(), 3u);
  EXPECT_EQ(rows->rows[0], (std::vector<Value>{text("ada"), Value::int64(1990), text("bob"), Value::null()}));
  // Row 1's since cell was null, so that edge has no since property and the query returns null for
  // it.
  EXPECT_EQ(rows->rows[1], (std::vector<Value>{text("cy"), Value::null(), text("ada"), Value::int64(36)}));
  // The LIKES edge had no since column at all, so the value is null here as well.
  EXPECT_EQ(rows->rows[2], (std::vector<Value>{text("bob"), Value::null(), text("cy"), Value::int64(7)}));
  EXPECT_EQ(database_->get_edge(EdgeId(1))->type.str(), "KNOWS");
  EXPECT_EQ(database_->get_edge(EdgeId(2))->type.str(), "LIKES");
  // The endpoint columns are not properties of the edges.
  EXPECT_FALSE(database_->get_edge(EdgeId(0))->property("from"));
}

// Each case must fail with its exact message and leave graph_text unchanged. Nothing refused
// changes the store, so the cases do not depend on their order.
TEST_F(BulkImportTest, RefusedImportsNameTheRowAndColumnAndStoreNothing) {
  // This becomes node 3, with label Other and no imported keys, so that the label-without-keys
  // case reaches the no-keys error.
  database_->create_node(std::vector<std::string>{"Other"}).value();
  struct Case {
    std::string name;
    std::function<Result<ImportedIds>(Database&)> import;
    std::string error;
  };
  // Builds a case that imports nodes. The optional key is copied into the closure and turned into
  // a string_view only when the import runs.
  auto nodes = [](std::vector<std::pair<std::string, std::vector<Value>>> columns, std::vector<std::string> labels,
                  std::optional<std::string> key) {
    return [=](Database& db) {
      return db.import_nodes(labels, table_of(columns), key ? std::optional<std::string_view>(*key) : std::nullopt);
    };
  };
  // Builds a case that imports edges of type T.
  auto edges = [](std::vector<std::pair<std::string, std::vector<Value>>> columns, EdgeImportSpec spec) {
    return [=](Database& db) { return db.import_edges("T", table_of(columns), spec); };
  };
  const EdgeImportSpec keyed{"source", "target", "Person", "Person"};
  const std::vector<Case> cases = {
      {"repeated key", nodes({{"name", {text("dan"), text("eve"), text("dan")}}}, {"Person"}, "name"),
       "Row 2, column 'name': the key \"dan\" appears twice (first in row 0)"},
      {"key taken", nodes({{"name", {text("dan"), text("bob")}}}, {"Person"}, "name"),
       "Row 1, column 'name': the key \"bob\" already names node 1 of label 'Person'"},
      {"null key", nodes({{"name", {text("dan"), Value::null()}}}, {"Person"}, "name"),
       "Row 1, column 'name': a key cannot be null"},
      {"list key", nodes({{"name", {Value::list({})}}}, {"Thing"}, "name"),
       "Row 0, column 'name': a key must be a single value, not a List"},
      {"NaN key", nodes({{"k", {Value::float64(std::nan(""))}}}, {"Thing"}, "k"),
       "Row 0, column 'k': a key cannot be NaN"},
      {"keys of two kinds", nodes({{"k", {Value::int64(1), text("1")}}}, {"Thing"}, "k"),
       "Row 1, column 'k': the key \"1\" is a String, but the keys are Int64"},
      {"kind of earlier keys", nodes({{"name", {Value::int64(1)}}}, {"Person"}, "name"),
       "Row 0, column 'name': the key 1 is a Int64, but the keys are String"},
      {"another key column", nodes({{"id", {Value::int64(1)}}}, {"Person"}, "id"),
       "The nodes of label 'Person' are keyed by column 'name', not 'id'"},
      {"missing key column", nodes({{"id", {Value::int64(1)}}}, {"Thing"}, "name"),
       "The key column 'name' is not in the data (its columns: id)"},
      {"key without a label", nodes({{"id", {Value::int64(1)}}}, {}, "id"),
       "Keys are remembered per label: nodes imported with a key need a label"},
      {"unknown key", edges({{"source", {text("ada"), text("zed")}}, {"target", {text("bob"), text("cy")}}}, keyed),
       "Row 1, column 'source': no node of label 'Person' has the key \"zed\""},
      {"key of another kind", edges({{"source", {text("ada")}}, {"target", {Value::int64(1)}}}, keyed),
       "Row 0, column 'target': the key 1 is a Int64, but the keys of label 'Person' are String"},
      {"label without keys", edges({{"source", {text("ada")}}, {"target", {text("bob")}}}, {"source", "target", "Other", "Other"}),
       "No keys are known for label 'Other': import its nodes with a key column first"},
      {"null endpoint", edges({{"source", {Value::int64(0), Value::null()}}, {"target", {Value::int64(1), Value::int64(1)}}}, {}),
       "Row 1, column 'source': the endpoint is null"},
      {"id of no node", edges({{"source", {Value::int64(0), Value::int64(1)}}, {"target", {Value::int64(1), Value::int64(77)}}}, {}),
       "Row 1, column 'target': no node has the id 77"},
      {"negative id", edges({{"source", {Value::int64(-1)}}, {"target", {Value::int64(1)}}}, {}),
       "Row 0, column 'source': no node has the id -1"},
      {"id of another kind", edges({{"source", {text("ada")}}, {"target", {Value::int64(1)}}}, {}),
       "Row 0, column 'source': a node id must be an integer, not a String"},
      {"missing endpoint column", edges({{"src", {Value::int64(0)}}, {"target", {Value::int64(1)}}}, {}),
       "The source column 'source' is not in the data (its columns: src, target)"},
  };
  // Taken after the Other node exists, so every case is compared against a graph of four nodes.
  const std::string before = graph_text();
  for (const Case& entry : cases) {
    EXPECT_EQ(error_of(entry.import(*database_)), entry.error) << entry.name;
    EXPECT_EQ(graph_text(), before) << entry.name;
  }
  // Nothing of the refused imports was remembered: their keys are free.
  const auto imported = database_->import_nodes(people_labels(), table_of({{"name", {text("dan"), text("zed")}}}), "name");
  EXPECT_TRUE(imported) << error_of(imported);
  // The Thing cases all failed, so the label Thing never got keys.
  EXPECT_FALSE(database_->node_keys().find("Thing"));
}

TEST_F(BulkImportTest, TheKeyOfADeletedNodeIsFreeAndNoLongerResolves) {
  // The key bob still maps to node 1 in NodeKeys, so resolving it now reports a node that no
  // longer exists. This differs from the message for a key that was never imported.
  ASSERT_TRUE(database_->delete_node(NodeId(1)).value());
  const EdgeImportSpec keyed{"source", "target", "Person", "Person"};
  EXPECT_EQ(error_of(database_->import_edges("T", table_of({{"source", {text("ada")}}, {"target", {text("bob")}}}), keyed)),
            "Row 0, column 'target': the key \"bob\" named node 1, which no longer exists");
  // Because the old node is gone, bob is free again, and the new node takes it over.
  const auto again = database_->import_nodes(people_labels(), table_of({{"name", {text("bob")}}}), "name");
  ASSERT_TRUE(again) << error_of(again);
  const auto edge = database_->import_edges("T", table_of({{"source", {text("ada")}}, {"target", {text("bob")}}}), keyed);
  ASSERT_TRUE(edge) << error_of(edge);
  // Resolving bob now yields the new node, not the deleted node 1.
  EXPECT_EQ(database_->get_edge(EdgeId(edge->first))->target, NodeId(again->first));
}

TEST_F(BulkImportTest, AnImportIsOneWriterThatOthersSeeWholeOrNotAtAll) {
  // A transaction that began before the import does not see it, and still
  // commits: creations conflict with nothing.
  const TxId reader = database_->begin_transaction();
  ASSERT_TRUE(database_->import_edges("T", table_of({{"source", {Value::int64(0)}}, {"target", {Value::int64(2)}}})));
  auto seen = database_->session(reader).execute("MATCH ()-[e]->() RETURN count(e)");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->rows[0][0], Value::int64(0));
  // The reader only read and created nothing, so its commit has nothing to conflict with.
  EXPECT_TRUE(database_->commit(reader));
  // An edge import conflicts with the deletion of an endpoint that commits
  // first: that transaction loses.
  const TxId deleter = database_->begin_transaction();
  // The deletion of node 2 is private to the deleter until it commits.
  ASSERT_TRUE(database_->delete_node(NodeId(2), deleter).value());
  // The import runs as a writer of its own and commits at once, attaching a new edge to node 2
  // while the deletion is still pending.
  ASSERT_TRUE(database_->import_edges("T", table_of({{"source", {Value::int64(0)}}, {"target", {Value::int64(2)}}})));
  // The edge that now hangs on node 2 makes the later deletion conflict. The deleter is refused,
  // so node 2 and both imported edges remain.
  EXPECT_FALSE(database_->commit(deleter));
  EXPECT_EQ(database_->edge_count(), 2u);
}

TEST_F(BulkImportTest, ImportsInATransactionArePrivateUntilCommitKeysIncluded) {
  const EdgeImportSpec lives{"who", "city", "Person", "City"};
  const ImportedTable lives_in = table_of({{"who", {text("ada"), text("bob")}}, {"city", {Value::int64(7), Value::int64(8)}}});
  // Everything below runs inside this transaction until its commit.
  const TxId tx = database_->begin_transaction();
  // The cities are private to tx, and take node ids 3 and 4.
  const auto cities = database_->import_nodes(std::vector<std::string>{"City"},
                                              table_of({{"code", {Value::int64(7), Value::int64(8)}}}), "code", tx);
  ASSERT_TRUE(cities) << error_of(cities);
  // The transaction's own keys name its nodes, next to the committed ones.
  const auto inside = database_->import_edges("LIVES_IN", lives_in, lives, tx);
  ASSERT_TRUE(inside) << error_of(inside);
  // Outside tx no City keys exist yet, so the same import without tx is refused.
  EXPECT_EQ(error_of(database_->import_edges("LIVES_IN", lives_in, lives)),
            "No keys are known for label 'City': import its nodes with a key column first");
  // node_count counts committed nodes only, so the two cities are not included yet.
  EXPECT_EQ(database_->node_count(), 3u);
  ASSERT_TRUE(database_->commit(tx));
  EXPECT_EQ(database_->node_count(), 5u);
  EXPECT_EQ(database_->edge_count(), 2u);
  const auto after = database_->import_edges("LIVES_IN", lives_in, lives);
  ASSERT_TRUE(after) << error_of(after);
  // Rows give edges in order, so the second row (bob, city 8) is edge first+1, and its target is
  // the second city, first+1.
  EXPECT_EQ(database_->get_edge(EdgeId(after->first + 1))->target, NodeId(cities->first + 1));

  // Rolled back, an import leaves neither nodes nor keys.
  const TxId undone = database_->begin_transaction();
  ASSERT_TRUE(database_->import_nodes(people_labels(), table_of({{"name", {text("dan")}}}), "name", undone));
  ASSERT_TRUE(database_->rollback(undone));
  // The message says "no node has the key", not that it "named node ...". The rollback removed the
  // key itself, not just the node.
  EXPECT_EQ(error_of(database_->import_edges("T", table_of({{"source", {text("dan")}}, {"target", {text("ada")}}}),
                                             {"source", "target", "Person", "Person"})),
            "Row 0, column 'source': no node of label 'Person' has the key \"dan\"");
  // A failed import inside a transaction undoes itself only.
  const TxId kept = database_->begin_transaction();
  ASSERT_TRUE(database_->import_nodes(people_labels(), table_of({{"name", {text("dan")}}}), "name", kept));
  // dan got node 6, not 5: the rolled-back import's node id is not handed out again. Row 0 (eve)
  // is undone with the failed import, but dan from the earlier import in the same transaction
  // stays.
  EXPECT_EQ(error_of(database_->import_nodes(people_labels(), table_of({{"name", {text("eve"), text("dan")}}}), "name", kept)),
            "Row 1, column 'name': the key \"dan\" already names node 6 of label 'Person'");
  ASSERT_TRUE(database_->commit(kept));
  // 3 fixture nodes, 2 cities and dan give 6. The refused eve is not among them.
  EXPECT_EQ(database_->node_count(), 6u);
  // eve was not remembered by the failed import inside kept, so it is free here.
  ASSERT_TRUE(database_->import_nodes(people_labels(), table_of({{"name", {text("eve")}}}), "name"));
  // After the end of a transaction, it takes no imports.
  EXPECT_FALSE(database_->import_nodes(people_labels(), table_of({{"name", {text("fay")}}}), "name", kept));
}

TEST_F(BulkImportTest, KeysCommittedMeanwhileRefuseTheCommitThatWouldRepeatThem) {
  const TxId late = database_->begin_transaction();
  // late's node (id 3) and its key dan stay private to late.
  ASSERT_TRUE(database_->import_nodes(people_labels(), table_of({{"name", {text("dan")}}}), "name", late));
  // This direct import commits dan as node 4 before late commits.
  ASSERT_TRUE(database_->import_nodes(people_labels(), table_of({{"name", {text("dan")}}}), "name"));
  // At commit, late's keys are checked again against the keys committed since late began. The
  // clash refuses the commit and rolls late back.
  const auto refused = database_->commit(late);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_text(),
            "Transaction error: Write conflict: Import keys of label 'Person' committed meanwhile clash with this "
            "import: the key \"dan\" already names node 4");
  // Only the direct import's dan remains: 3 fixture nodes plus node 4.
  EXPECT_EQ(database_->node_count(), 4u);
  // A transaction may give the key of a node it deletes to a new one.
  const TxId renew = database_->begin_transaction();
  ASSERT_TRUE(database_->delete_node(NodeId(1), renew).value());
  // Inside the transaction that deleted node 1, bob counts as free. The import gives bob to the
  // new node before anything commits.
  const auto bob = database_->import_nodes(people_labels(), table_of({{"name", {text("bob")}}}), "name", renew);
  ASSERT_TRUE(bob) << error_of(bob);
  ASSERT_TRUE(database_->commit(renew));
  const auto edge = database_->import_edges("T", table_of({{"source", {text("bob")}}, {"target", {text("ada")}}}),
                                            {"source", "target", "Person", "Person"});
  ASSERT_TRUE(edge) << error_of(edge);
  // After the commit, bob resolves to the new node.
  EXPECT_EQ(database_->get_edge(EdgeId(edge->first))->source, NodeId(bob->first));
}

TEST_F(BulkImportTest, EmptyTablesImportNothing) {
  // A column with no values makes a table of 0 rows. Such an import succeeds and reports a count
  // of 0.
  const auto nodes = database_->import_nodes(people_labels(), table_of({{"name", {}}}), "name");
  ASSERT_TRUE(nodes) << error_of(nodes);
  EXPECT_EQ(nodes->count, 0u);
  const auto edges = database_->import_edges("T", table_of({{"source", {}}, {"target", {}}}));
  ASSERT_TRUE(edges) << error_of(edges);
  EXPECT_EQ(edges->count, 0u);
  // The empty import created no nodes, so the count stays at the fixture's three.
  EXPECT_EQ(database_->node_count(), 3u);
}

}  // namespace
}  // namespace velmora
