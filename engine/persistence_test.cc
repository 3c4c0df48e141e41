/*
 * Checks that a database on disk keeps its whole graph, its import keys, its id counters and its
 * index definitions across a close and reopen, across a crash and across damage to its log. A
 * crash is imitated by copying the directory's files while the database is still open, since every
 * commit is written before it returns. Each test compares `dump` texts of the graph before and
 * after. `change_cases` applies one kind of change on top of `base_graph`. The damaged-log test
 * records the log's size after each commit so that any cut or flipped bit maps back to the graph
 * that should survive.
 */
#include "engine/persistence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "adapters/storage/wal/log_files.h"
#include "adapters/storage/wal/test_support.h"
#include "core/common/log.h"
#include "engine/database.h"

namespace velmora {
namespace {

using testing::LogCapture;
using testing::ScratchDirectory;

// Recovery's warnings are logged under this target; only these are captured when counting warnings
// for a damaged log.
constexpr std::string_view kRecoveryTarget = "velmora_adapters::storage::wal::recovery";

// A failed open is reported through EXPECT rather than ASSERT, so the calling test goes on and
// receives nullptr.
std::shared_ptr<Database> open_on(const std::filesystem::path& directory, DurabilityConfig durability = {}) {
  auto opened = Database::open(DatabaseConfig::on_path(directory, durability));
  EXPECT_TRUE(opened) << (opened ? "" : opened.error().to_text());
  return opened ? *opened : nullptr;
}

// The whole graph as text, for comparing graphs; with `counters`, the ids
// the next creations get too. Ids taken by writers that did not commit count
// only until the process ends: they come back after a crash, never after a
// close.
std::string dump(const Database& database, bool counters = true) {
  const LpgStore& store = *database.store();
  std::string text;
  // Nodes come from the store's default listing, while edges below are listed through the current
  // view explicitly.
  for (NodeId id : store.node_ids()) {
    const Node node = *store.get_node(id);
    std::vector<std::string> labels;
    for (const SharedString& label : node.labels) labels.push_back(label.str());
    // Labels are sorted so that the text does not depend on the order a writer added them in.
    std::sort(labels.begin(), labels.end());
    text += "node " + std::to_string(id.value);
    for (const std::string& label : labels) text += " :" + label;
    for (const auto& [key, value] : node.properties) text += " " + std::string(key.view()) + "=" + value.debug_text();
    text += "\n";
  }
  for (EdgeId id : store.edge_ids(store.current_view())) {
    const Edge edge = *store.get_edge(id);
    text += "edge " + std::to_string(id.value) + " " + std::to_string(edge.source.value) + "->" +
            std::to_string(edge.target.value) + " :" + edge.type.str();
    for (const auto& [key, value] : edge.properties) text += " " + std::string(key.view()) + "=" + value.debug_text();
    text += "\n";
  }
  // Key lines are collected and sorted, and each line's entries are sorted by node id, so the
  // snapshot's order of labels and keys never changes the text.
  std::vector<std::string> keys;
  for (const SnapshotKeys& label : database.node_keys().snapshot()) {
    std::string line = "keys :" + label.label + " by " + label.column;
    std::vector<std::pair<uint64_t, std::string>> entries;
    for (const auto& [key, node] : label.entries) entries.emplace_back(node.value, key.debug_text());
    std::sort(entries.begin(), entries.end());
    for (const auto& [node, key] : entries) line += " " + key + "=" + std::to_string(node);
    keys.push_back(line + "\n");
  }
  std::sort(keys.begin(), keys.end());
  for (const std::string& line : keys) text += line;
  // Without counters the text ends before the "next" line, so ids taken by writers that never
  // committed do not count.
  if (!counters) return text;
  return text + "next " + std::to_string(store.next_node_id()) + " " + std::to_string(store.next_edge_id()) + "\n";
}

// The counters line is the last "next " in a full dump. If there is none, rfind gives npos and
// substr keeps the whole text.
std::string dump_without_counters(const std::string& dump) { return dump.substr(0, dump.rfind("next ")); }

// The directory's files as they are now, as a crash would leave them: every
// commit has been written to them before it returned.
void copy_directory(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::create_directories(to);
  for (const auto& entry : std::filesystem::directory_iterator(from)) {
    // The lock file is left out; the data files alone make the image that a crash would leave.
    if (entry.path().filename() == "LOCK") continue;
    std::filesystem::copy_file(entry.path(), to / entry.path().filename());
  }
}

std::vector<std::string> labels(std::initializer_list<const char*> texts) { return {texts.begin(), texts.end()}; }

// A one-column table whose row count is the number of values given.
arrow::ImportedTable column_table(std::string name, std::vector<Value> values) {
  arrow::ImportedTable table;
  table.rows = values.size();
  table.columns.push_back(arrow::ImportedColumn{std::move(name), "", std::move(values)});
  return table;
}
std::vector<PropertyAssignment> props(std::initializer_list<PropertyAssignment> assignments) { return assignments; }

// Keeps only the error of a Result, so writes with different result types fit one
// std::function<Status()>.
template <typename T>
Status status_of(const Result<T>& result) {
  if (!result) return failure(result.error());
  return {};
}

// A graph to change: nodes 0 and 1 with labels and properties, edge 0 between
// them with a property.
void base_graph(Database& db) {
  // The change cases rely on these ids: the first node is 0 and the second is 1.
  ASSERT_TRUE(db.create_node_with_properties(labels({"Person"}), props({{"name", Value::string("Ann")}})));
  ASSERT_TRUE(db.create_node_with_properties(labels({"Person", "Admin"}), props({{"age", Value::int64(40)}})));
  // The only edge, so it is EdgeId(0).
  ASSERT_TRUE(db.create_edge_with_properties(NodeId(0), NodeId(1), "KNOWS", props({{"since", Value::int64(2020)}})));
}

struct ChangeCase {
  const char* name;
  std::function<void(Database&)> change;
};

// Every kind of change, made through every kind of writer.
const std::vector<ChangeCase>& change_cases() {
  // Built once, on the first call, and shared by every run of the loop below.
  static const std::vector<ChangeCase> cases = {
      {"nothing", [](Database&) {}},
      {"create node", [](Database& db) {
         // One property of each value kind. The bytes hold a NUL and 0xff, and the length 2 is
         // given so the NUL is kept.
         ASSERT_TRUE(db.create_node_with_properties(
             labels({"City"}), props({{"tags", Value::list({Value::string("a"), Value::null()})},
                                      {"blob", Value::bytes(std::string("\0\xff", 2))},
                                      {"score", Value::float64(-0.5)},
                                      {"meta", Value::map({{PropertyKey("k"), Value::boolean(true)}})}})));
       }},
      {"create edge", [](Database& db) { ASSERT_TRUE(db.create_edge(NodeId(1), NodeId(1), "SELF")); }},
      {"delete node with its edges", [](Database& db) { ASSERT_TRUE(db.delete_node(NodeId(0)).value()); }},
      {"delete edge", [](Database& db) { ASSERT_TRUE(db.delete_edge(EdgeId(0)).value()); }},
      {"set node property", [](Database& db) {
         ASSERT_TRUE(db.set_node_property(NodeId(0), "name", Value::string("Bea")));
       }},
      {"set edge property", [](Database& db) {
         ASSERT_TRUE(db.set_edge_property(EdgeId(0), "weight", Value::float64(1.5)));
       }},
      {"remove node property", [](Database& db) {
         ASSERT_TRUE(db.remove_node_property(NodeId(0), "name").value());
       }},
      {"remove edge property", [](Database& db) {
         ASSERT_TRUE(db.remove_edge_property(EdgeId(0), "since").value());
       }},
      {"add and remove labels", [](Database& db) {
         LpgStore& store = *db.store();
         // Both label changes go through one writer, so they reach the log as one commit.
         ASSERT_TRUE(db.transaction_manager()->write_directly([&](const WriteContext& writer) -> Result<bool> {
           return store.add_label(NodeId(1), "Root", writer) && store.remove_label(NodeId(1), "Person", writer);
         }));
       }},
      {"insert", [](Database& db) {
         ASSERT_TRUE(db.execute("INSERT (:A {x: 1})-[:R {y: 'z'}]->(:B), (:C {list: [1, 2.5, 'x']})"));
       }},
      {"transaction", [](Database& db) {
         const TxId tx = db.begin_transaction();
         ASSERT_TRUE(db.create_node(labels({"T"}), tx));
         ASSERT_TRUE(db.set_node_property(NodeId(0), "name", Value::string("in tx"), tx));
         // A query run in the same transaction must commit along with the direct writes.
         ASSERT_TRUE(db.session(tx).execute("INSERT (:Q)"));
         ASSERT_TRUE(db.commit(tx));
       }},
      {"rolled back transaction", [](Database& db) {
         const TxId tx = db.begin_transaction();
         // The node created here takes an id that the rollback does not give back until a close.
         // This is why the counters are left out of crash comparisons for these cases.
         ASSERT_TRUE(db.create_node(labels({"Gone"}), tx));
         ASSERT_TRUE(db.delete_node(NodeId(1), tx));
         ASSERT_TRUE(db.rollback(tx));
       }},
      {"keyed imports", [](Database& db) {
         // With nodes 0 and 1 already present, this import creates nodes 2, 3 and 4 keyed by name.
         ASSERT_TRUE(db.import_nodes(labels({"City", "Place"}),
                                     column_table("name", {Value::string("Oslo"), Value::string("Rome"), Value::string("é")}),
                                     "name"));
         ASSERT_TRUE(db.import_nodes(labels({"Code"}), column_table("n", {Value::int64(-7), Value::int64(1) }), "n"));
         // Keys stay what they were at the import, and a deleted node's key
         // stays with it.
         ASSERT_TRUE(db.set_node_property(NodeId(2), "name", Value::string("Bergen")));
         ASSERT_TRUE(db.delete_node(NodeId(3)).value());
         ASSERT_TRUE(db.import_edges("IN", column_table("source", {Value::string("Oslo")}),
                                     {"source", "source", "City", "City"}));
       }},
      {"keyed import in a transaction", [](Database& db) {
         const TxId tx = db.begin_transaction();
         ASSERT_TRUE(db.import_nodes(labels({"City"}), column_table("name", {Value::string("Oslo")}), "name", tx));
         ASSERT_TRUE(db.commit(tx));
       }},
      {"rolled back keyed import", [](Database& db) {
         const TxId tx = db.begin_transaction();
         ASSERT_TRUE(db.import_nodes(labels({"City"}), column_table("name", {Value::string("Oslo")}), "name", tx));
         ASSERT_TRUE(db.rollback(tx));
         // A null key is refused. The import before it was rolled back, so its key must not come
         // back either.
         ASSERT_FALSE(db.import_nodes(labels({"City"}), column_table("name", {Value::null()}), "name"));
       }},
      {"highest ids deleted", [](Database& db) {
         // A node and an edge that are created and then deleted. The next ids must survive even
         // though no remaining entity carries the highest ids.
         const NodeId node = db.create_node({}).value();
         const EdgeId edge = db.create_edge(node, node, "L").value();
         ASSERT_TRUE(db.delete_edge(edge).value());
         ASSERT_TRUE(db.delete_node(node).value());
       }},
  };
  return cases;
}

// Each change survives closing and reopening (from the snapshot) and a crash
// (from the log), and the graph reopened is the one closed, ids included.
TEST(PersistenceTest, EveryKindOfChangeSurvivesReopenAndCrash) {
  for (const ChangeCase& test : change_cases()) {
    SCOPED_TRACE(test.name);
    ScratchDirectory scratch;
    const auto directory = scratch / "db";
    const auto crashed = scratch / "crashed";
    // Rolled back writers take ids that only a close makes permanent.
    const bool counters = !std::string_view(test.name).starts_with("rolled back");
    std::string expected;
    std::string expected_after_crash;
    {
      auto db = open_on(directory);
      ASSERT_TRUE(db);
      base_graph(*db);
      test.change(*db);
      expected = dump(*db);
      // Taken before the copy and the close, so both reopenings are measured against the graph as
      // it was while open.
      expected_after_crash = dump(*db, counters);
      // Copied before the close, so this directory recovers by replaying the log rather than by
      // reading the closing snapshot.
      copy_directory(directory, crashed);
      ASSERT_TRUE(db->close());
    }
    // The closed directory reopens from the snapshot that close wrote, and must match with
    // counters included.
    EXPECT_EQ(dump(*open_on(directory)), expected);
    auto recovered = open_on(crashed);
    EXPECT_EQ(dump(*recovered, counters), expected_after_crash);
    // New ids continue after the recovered ones.
    const uint64_t next = recovered->store()->next_node_id();
    // After recovery the counters must not reuse an id: the first new node gets exactly the
    // recovered next id.
    EXPECT_EQ(recovered->create_node({}).value(), NodeId(next));
  }
}

TEST(PersistenceTest, RecoveringTwiceGivesTheSameGraph) {
  ScratchDirectory scratch;
  auto db = open_on(scratch / "db");
  base_graph(*db);
  // After this checkpoint the copy holds a snapshot plus one logged commit, the insert that
  // follows.
  ASSERT_TRUE(db->checkpoint());
  ASSERT_TRUE(db->execute("INSERT (:After)"));
  copy_directory(scratch / "db", scratch / "copy");
  const std::string expected = dump(*db);
  for (int time = 0; time < 2; ++time) {
    // The first pass replays the insert from the log. Because records were applied, dropping it
    // closes with a checkpoint, and the second pass must give the same graph from that snapshot
    // alone.
    auto reopened = open_on(scratch / "copy");
    EXPECT_EQ(dump(*reopened), expected);
    reopened.reset();
    // Dropping the database closes it: the next open reads a snapshot.
  }
}

TEST(PersistenceTest, OneOpenDatabasePerDirectory) {
  ScratchDirectory scratch;
  auto db = open_on(scratch / "db");
  // The first database still holds the directory's lock, so this open fails. Its error must name
  // the directory's path.
  auto second = Database::open(DatabaseConfig::on_path(scratch / "db"));
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().to_text().find((scratch / "db").string()), std::string::npos) << second.error().to_text();
  ASSERT_TRUE(db->close());
  // Close released the directory lock, so a new open succeeds.
  EXPECT_TRUE(Database::open(DatabaseConfig::on_path(scratch / "db")));
}

TEST(PersistenceTest, IndexDefinitionsSurviveReopenAndAreRefusedAfterClose) {
  ScratchDirectory scratch;
  {
    auto db = open_on(scratch / "db");
    for (int uid = 0; uid < 10; ++uid) {
      ASSERT_TRUE(db->create_node_with_properties(labels({"Person"}), props({{"uid", Value::int64(uid)}})));
    }
    // A unique index over uids 0 to 9. The City index is created and dropped, so only the Person
    // index should remain in the definitions.
    ASSERT_TRUE(db->create_index("Person", "uid", true));
    ASSERT_TRUE(db->create_index("City", "name"));
    ASSERT_TRUE(db->drop_index("City", "name"));
    ASSERT_TRUE(db->close());
    // After close, changing indexes is refused with the closing error that close set on the commit
    // log.
    const Status refused = db->create_index("City", "name");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_text(), "Database is closed");
  }
  auto db = open_on(scratch / "db");
  const std::vector<LpgStore::IndexDescription> expected = {{"Person", "uid", true}};
  // Only the Person index is rebuilt on reopen. The dropped City index must not return.
  EXPECT_EQ(db->indexes(), expected);
  // A second uid 3 must clash, which shows the index came back unique and was rebuilt over the
  // recovered nodes.
  const auto duplicate = db->create_node_with_properties(labels({"Person"}), props({{"uid", Value::int64(3)}}));
  ASSERT_FALSE(duplicate);
  EXPECT_NE(duplicate.error().to_text().find("unique index"), std::string::npos) << duplicate.error().to_text();
}

TEST(PersistenceTest, WritesAfterCloseFailAndReadsGoOn) {
  ScratchDirectory scratch;
  auto db = open_on(scratch / "db");
  base_graph(*db);
  // Opened before the close, so the close finds it active and rolls it back.
  const TxId open_transaction = db->begin_transaction();
  ASSERT_TRUE(db->close());
  const std::string closed = dump(*db);
  struct Write {
    const char* name;
    std::function<Status()> write;
    const char* error;
  };
  const std::vector<Write> writes = {
      {"create node", [&] { return status_of(db->create_node({})); }, "Database is closed"},
      {"set property", [&] { return db->set_node_property(NodeId(0), "x", Value::int64(1)); }, "Database is closed"},
      {"delete edge", [&] { return status_of(db->delete_edge(EdgeId(0))); }, "Database is closed"},
      {"insert", [&] { return status_of(db->execute("INSERT (:X)")); }, "Database is closed"},
      {"transaction",
       [&]() -> Status {
         const TxId tx = db->begin_transaction();
         if (auto created = db->create_node({}, tx); !created) return failure(created.error());
         return status_of(db->commit(tx));
       },
       "Database is closed"},
      // Closing rolled it back.
      {"transaction open at close", [&] { return status_of(db->commit(open_transaction)); }, "is not active"},
  };
  for (const Write& write : writes) {
    SCOPED_TRACE(write.name);
    const Status status = write.write();
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().to_text().find(write.error), std::string::npos) << status.error().to_text();
  }
  // The counters are left out because refused writes may still have taken ids. Nothing else may
  // change.
  EXPECT_EQ(dump(*db, false), dump_without_counters(closed));
  // Reads still run on the closed database: both Person nodes are counted.
  EXPECT_EQ(db->execute("MATCH (n:Person) RETURN count(n)").value().rows[0][0].as_int64(), 2);
  db.reset();
  // Reopening yields the graph as closed, counters included, from the final checkpoint.
  EXPECT_EQ(dump(*open_on(scratch / "db")), closed);
}

// A commit whose log write fails (a full disk) is refused and changes
// nothing; once the disk has room again, writing goes on.
TEST(PersistenceTest, FailedLogWriteRefusesTheCommit) {
  ScratchDirectory scratch;
  DurabilityConfig durability;
  // A reserve step of one byte means each commit must grow the file, so the size limit below hits
  // every commit.
  durability.log_reserve_step = 1;  // every commit needs more room
  auto db = open_on(scratch / "db", durability);
  base_graph(*db);
  const std::string before = dump(*db);
  // The newest log file, the one commits are written to.
  const auto log = list_log_files(scratch / "db").value().back().path;
  const uint64_t size = std::filesystem::file_size(log);
  {
    // While this is in scope the file may grow by only 8 bytes. Each of the three commits below
    // needs more than that, so each is refused.
    testing::FileSizeLimit limit(size + 8);
    auto created = db->create_node_with_properties(labels({"Big"}), props({{"text", Value::string(std::string(100, 'x'))}}));
    EXPECT_FALSE(created);
    auto inserted = db->execute("INSERT (:Big {text: 'some long text that does not fit'})");
    EXPECT_FALSE(inserted);
    const TxId tx = db->begin_transaction();
    // The delete itself succeeds inside the transaction; only its commit needs the log.
    ASSERT_TRUE(db->delete_node(NodeId(0), tx));
    EXPECT_FALSE(db->commit(tx));
  }
  // The refused commits left the graph unchanged, apart from possibly taken ids.
  EXPECT_EQ(dump(*db, false), dump_without_counters(before));
  // Once the limit is gone, commits are written again, and the reopened graph must match.
  ASSERT_TRUE(db->create_node(labels({"Later"})));
  const std::string after = dump(*db);
  db.reset();
  EXPECT_EQ(dump(*open_on(scratch / "db")), after);
}

TEST(PersistenceTest, CheckpointsKeepTheLogShort) {
  ScratchDirectory scratch;
  const auto directory = scratch / "db";
  DurabilityConfig durability;
  // A 4096-byte threshold and 1024-byte files make 500 small commits pass through many files and
  // several automatic checkpoints.
  durability.checkpoint_threshold = 4096;
  durability.max_log_file_size = 1024;
  durability.log_reserve_step = 1;
  auto db = open_on(directory, durability);
  for (int index = 0; index < 500; ++index) {
    ASSERT_TRUE(db->create_node_with_properties(labels({"N"}), props({{"i", Value::int64(index)}})));
  }
  uint64_t log_bytes = 0;
  const std::vector<LogFile> logs = list_log_files(directory).value();
  for (const LogFile& file : logs) log_bytes += std::filesystem::file_size(file.path);
  // The live log stays within the threshold plus two files' worth of bytes, so the files covered
  // by checkpoints were removed.
  EXPECT_LT(log_bytes, 4096u + 2048u);
  // Exactly one snapshot is left, so each checkpoint replaced the previous one.
  EXPECT_EQ(list_snapshot_files(directory).value().size(), 1u);
  copy_directory(directory, scratch / "crashed");
  // A crash image taken now recovers from that snapshot plus the log after it.
  EXPECT_EQ(dump(*open_on(scratch / "crashed")), dump(*db));
}

// A log cut anywhere in its last commit, or damaged in the middle, opens at
// the last whole commit before the damage, with a warning, and keeps what is
// written after it.
TEST(PersistenceTest, DamagedLogOpensAtTheLastWholeCommit) {
  ScratchDirectory scratch;
  const auto original = scratch / "original";
  const std::vector<std::function<void(Database&)>> commits = {
      [](Database& db) { ASSERT_TRUE(db.create_node_with_properties(labels({"A"}), props({{"n", Value::int64(1)}}))); },
      [](Database& db) { ASSERT_TRUE(db.create_node(labels({"B"}))); },
      [](Database& db) { ASSERT_TRUE(db.create_edge(NodeId(0), NodeId(1), "R")); },
      [](Database& db) { ASSERT_TRUE(db.execute("INSERT (:Last {text: 'the last commit'})")); },
  };
  // Index 0 holds the graph and size before any commit; index i holds them after commit i.
  std::vector<std::string> states;  // the graph after each commit
  std::vector<uint64_t> ends;  // the log's size after each commit
  std::filesystem::path log_path;
  {
    DurabilityConfig durability;
    // With one-byte reservation, the sizes in `ends` are exactly where each commit's frames end.
    durability.log_reserve_step = 1;  // the file ends where its frames do
    auto db = open_on(original, durability);
    log_path = list_log_files(original).value().back().path;
    states.push_back(dump(*db));
    ends.push_back(std::filesystem::file_size(log_path));
    for (const auto& commit : commits) {
      commit(*db);
      states.push_back(dump(*db));
      ends.push_back(std::filesystem::file_size(log_path));
    }
    copy_directory(original, scratch / "frozen");
  }
  const std::string log_name = log_path.filename().string();
  const std::string log = testing::read_file(scratch / "frozen" / log_name);
  ASSERT_EQ(log.size(), ends.back());
  // Picks the last state whose commit ends at or before `size`. With ends {e0, e1, e2, e3, e4},
  // any size from e3 up to e4 - 1 gives states[3].
  auto state_at = [&](uint64_t size) {
    size_t state = 0;
    while (state + 1 < ends.size() && ends[state + 1] <= size) ++state;
    return states[state];
  };
  struct Damage {
    std::string name;
    std::string bytes;
    std::string expected;
    // Where the written bytes end, before any reserved room.
    uint64_t written;
  };
  std::vector<Damage> damages;
  // Every cut from the end of the third commit up to one byte short of the full log loses only the
  // last commit.
  for (uint64_t cut = ends[ends.size() - 2]; cut < log.size(); ++cut) {
    damages.push_back({"cut at " + std::to_string(cut), log.substr(0, cut), state_at(cut), cut});
    // The same end followed by room the writer had reserved.
    damages.push_back({"cut at " + std::to_string(cut) + " in reserved room",
                       log.substr(0, cut) + std::string(5000, '\0'), state_at(cut), cut});
  }
  // Flips every 37th bit within the first three commits. The expected graph is the state whose
  // commit ends at or before the damaged byte.
  for (uint64_t bit = ends[0] * 8; bit < ends[ends.size() - 2] * 8; bit += 37) {
    std::string bytes = log;
    testing::flip_bit(bytes, bit);
    damages.push_back({"bit " + std::to_string(bit) + " flipped", bytes, state_at(bit / 8), log.size()});
  }
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    const auto directory = scratch / "case";
    // Each case starts from a fresh copy of the frozen files.
    std::filesystem::remove_all(directory);
    copy_directory(scratch / "frozen", directory);
    testing::write_file(directory / log_name, damage.bytes);
    std::string after;
    {
      LogCapture capture{std::string(kRecoveryTarget)};
      auto db = open_on(directory);
      ASSERT_TRUE(db);
      EXPECT_EQ(dump(*db), damage.expected);
      // A cut exactly at the end of the third commit leaves a whole log, so a warning is required
      // only for the other cases.
      if (damage.written != ends[ends.size() - 2] && damage.written != ends[0]) {
        EXPECT_EQ(capture.messages(LogLevel::Warn).size(), 1u);
      }
      // Writing goes on after the damage; the new node must survive both ways of reopening below.
      ASSERT_TRUE(db->create_node(labels({"After"})));
      after = dump(*db);
      // Dropped without a checkpoint, as by a crash: the next open replays.
      copy_directory(directory, scratch / "case-crashed");
    }
    // The crash image replays the log written after the damage and must give the same graph.
    EXPECT_EQ(dump(*open_on(scratch / "case-crashed")), after);
    std::filesystem::remove_all(scratch / "case-crashed");
    // The directory itself was closed when `db` went out of scope, so it reopens from a snapshot
    // that must hold the same graph.
    EXPECT_EQ(dump(*open_on(directory)), after);
  }
}

}  // namespace
}  // namespace velmora
