/*
 * Tests the scan, expand and filter operators against a fresh in-memory LpgStore. The fixture
 * writes nodes and edges through the store's direct writer and reads them with a context at the
 * current epoch. `scan_of` feeds fixed node ids into expand without running a real scan. The tests
 * pin chunk boundaries, label and transaction visibility, and expand's type, direction and
 * deletion handling. They also check that read-ahead yields the same chunks, rows and error as
 * reading one row at a time, and that filter narrows the selection without copying rows.
 */
#include <gtest/gtest.h>

#include "core/execution/operators/expand.h"
#include "core/execution/operators/filter.h"
#include "core/execution/operators/scan.h"
#include "core/execution/test_support.h"

namespace velmora {
namespace {

using namespace testing;
namespace ex = expression;

class ScanExpandTest : public ::testing::Test {
 protected:
  // The config parameter lets a subclass build the store differently; NoReverseAdjacencyTest
  // relies on this.
  explicit ScanExpandTest(StoreConfig config = {}) : store_(std::make_shared<LpgStore>(config)) {}

  NodeId node(std::vector<std::string> labels = {}) { return store_->create_node(labels, store_->direct_writer()); }
  EdgeId edge(NodeId from, NodeId to, const char* type = "T") {
    return store_->create_edge(from, to, type, store_->direct_writer());
  }
  ExecutionContext context() const { return ExecutionContext::at_current_epoch(store_); }

  // Builds a single Node-column source holding the given ids in the given order.
  OperatorPtr scan_of(std::vector<NodeId> ids) {
    Rows rows;
    for (NodeId id : ids) rows.push_back({I(static_cast<int64_t>(id.value))});
    return source({LogicalTypeId::Node}, {rows});
  }

  std::shared_ptr<LpgStore> store_;
};

TEST_F(ScanExpandTest, ScanSplitsIntoChunksAndRereadsAfterReset) {
  // A scan over an empty store yields no rows at all.
  auto empty = make_scan(context());
  EXPECT_TRUE(drain(*empty)->rows.empty());
  for (int index = 0; index < 5000; ++index) node({"A"});
  auto scan = make_scan(context());
  EXPECT_EQ(scan->name(), "Scan");
  // 5000 nodes split at the default capacity of 2048 give 2048 + 2048 + 904 rows.
  EXPECT_EQ(drain(*scan)->chunk_sizes, (std::vector<size_t>{2048, 2048, 904}));
  // This node is created after the ids were listed, so only the drain after reset sees it (5000 +
  // 1 = 5001).
  node();
  scan->reset();
  EXPECT_EQ(drain(*scan)->rows.size(), 5001u);
  // An unknown label takes the scan's early return and yields nothing.
  EXPECT_TRUE(drain(*make_scan(context(), {"Nobody"}))->rows.empty());
}

TEST_F(ScanExpandTest, ScanByLabelsAtTheQuerysView) {
  const NodeId both = node({"A", "B"});
  node({"A"});
  auto drained = drain(*make_scan(context(), {"A", "B"}));
  EXPECT_ROWS(drained->rows, {{I(static_cast<int64_t>(both.value))}});

  // A transaction's own new node is scanned by that transaction only.
  PrivateWrites writes(TxId(4), kLatestEpoch);
  const WriteContext writer{&writes};
  store_->create_node(std::vector<std::string>{"A"}, writer);
  // The default context still sees two A nodes; the transaction's own view sees three, including
  // its new node.
  EXPECT_EQ(drain(*make_scan(context(), {"A"}))->rows.size(), 2u);
  EXPECT_EQ(drain(*make_scan(ExecutionContext{store_, writer.view(), writer}, {"A"}))->rows.size(), 3u);
}

TEST_F(ScanExpandTest, ExpandSpreadsOneRowsEdgesAcrossChunks) {
  const NodeId hub = node();
  const NodeId other = node();
  const NodeId leaf = node();
  for (int index = 0; index < 3000; ++index) edge(hub, leaf);
  edge(other, leaf);
  auto lone = make_expand(scan_of({hub}), context(), {.source_column = 0});
  EXPECT_EQ(lone->name(), "Expand");
  // 3000 edges from one source row split at 2048 into 2048 + 952.
  EXPECT_EQ(drain(*lone)->chunk_sizes, (std::vector<size_t>{2048, 952}));

  auto two_rows = make_expand(scan_of({hub, other}), context(), {.source_column = 0});
  auto drained = drain(*two_rows);
  // The single edge of `other` follows the hub's 3000 edges, so the last chunk holds 953 rows and
  // its final row belongs to `other`.
  EXPECT_EQ(drained->chunk_sizes, (std::vector<size_t>{2048, 953}));
  const Row& last = drained->rows.back();
  EXPECT_TRUE(last[0].equals(I(static_cast<int64_t>(other.value))));
  // Output columns are the source node, the edge and the other end, so column 2 holds the leaf.
  EXPECT_TRUE(last[2].equals(I(static_cast<int64_t>(leaf.value))));
}

TEST_F(ScanExpandTest, ExpandFiltersByTypeDirectionAndVisibility) {
  const NodeId a = node();
  const NodeId b = node();
  const NodeId gone = node();
  const EdgeId knows = edge(a, b, "KNOWS");
  edge(a, b, "LIKES");
  const EdgeId back = edge(b, a, "KNOWS");
  edge(a, gone, "KNOWS");
  // Deleting `gone` leaves its edge in place, so expand itself must drop it.
  store_->delete_node(gone, store_->direct_writer());  // the edge stays, its end is gone

  auto outgoing = make_expand(scan_of({a}), context(), {.source_column = 0, .edge_types = {"KNOWS"}});
  EXPECT_ROWS(drain(*outgoing)->rows, {{I(static_cast<int64_t>(a.value)), I(static_cast<int64_t>(knows.value)),
                                        I(static_cast<int64_t>(b.value))}});
  auto both = make_expand(scan_of({a}), context(),
                          {.source_column = 0, .direction = Direction::Both, .edge_types = {"KNOWS", "LIKES"}});
  // The three rows are knows, the LIKES edge and back; the edge to `gone` is excluded.
  EXPECT_EQ(drain(*both)->rows.size(), 3u);
  auto incoming = make_expand(scan_of({a}), context(), {.source_column = 0, .direction = Direction::Incoming});
  EXPECT_ROWS(drain(*incoming)->rows, {{I(static_cast<int64_t>(a.value)), I(static_cast<int64_t>(back.value)),
                                        I(static_cast<int64_t>(b.value))}});
  auto unknown = make_expand(scan_of({a}), context(), {.source_column = 0, .edge_types = {"NONE"}});
  EXPECT_TRUE(drain(*unknown)->rows.empty());
}

// Source i has 20·i edges, 15600 in all, and a null row follows every seventh source, so the first
// chunk alone fills more than seven output chunks.
TEST_F(ScanExpandTest, ReadingAheadGivesTheSameChunksAndFailsAtTheSameRow) {
  // Forty sources with 0 to 780 edges each, more than one read-ahead batch,
  // with null rows among them.
  const NodeId leaf = node();
  Rows rows;
  for (int index = 0; index < 40; ++index) {
    const NodeId source = node();
    for (int count = 0; count < index * 20; ++count) edge(source, leaf);
    rows.push_back({I(static_cast<int64_t>(source.value))});
    if (index % 7 == 0) rows.push_back({N()});
  }
  struct Pulled {
    std::vector<size_t> chunk_sizes;
    Rows rows;
    std::string error;
  };
  // Returns as soon as the first error or the end of the stream is seen, keeping everything pulled
  // before it.
  auto pull_all = [&](std::vector<DataChunk> chunks, bool read_ahead) {
    auto expand = make_expand(std::make_unique<ChunkSource>(std::move(chunks)), context(),
                              {.source_column = 0, .read_ahead = read_ahead});
    Pulled pulled;
    while (true) {
      auto next = expand->next();
      if (!next) {
        pulled.error = next.error().message();
        return pulled;
      }
      if (!next->has_value()) return pulled;
      pulled.chunk_sizes.push_back((*next)->visible_count());
      (*next)->for_each_visible([&](size_t row) {
        // Records only the edge and target columns of each visible row.
        pulled.rows.push_back({*(*next)->column(1).get(row), *(*next)->column(2).get(row)});
      });
    }
  };
  auto inputs = [&] {
    std::vector<DataChunk> chunks;
    chunks.push_back(make_chunk({LogicalTypeId::Node}, rows));
    // A chunk that hides its first row, and one whose last row lies beyond
    // its column, which fails.
    chunks.push_back(make_chunk({LogicalTypeId::Node}, {rows[5], rows[6], rows[7]}));
    chunks.back().set_selection({1, 2});
    chunks.push_back(make_chunk({LogicalTypeId::Node}, {rows[30], rows[31]}));
    // The count of 3 exceeds the two rows given, so reading the third row fails.
    chunks.back().set_count(3);
    return chunks;
  };
  const Pulled one_by_one = pull_all(inputs(), false);
  const Pulled ahead = pull_all(inputs(), true);
  EXPECT_EQ(one_by_one.error, "Expected node ID in source column");
  EXPECT_EQ(ahead.error, one_by_one.error);
  EXPECT_EQ(ahead.chunk_sizes, one_by_one.chunk_sizes);
  // 15600 edges from the first chunk already need at least eight chunks of 2048.
  EXPECT_GE(ahead.chunk_sizes.size(), 8u);
  EXPECT_ROWS(ahead.rows, one_by_one.rows);
}

TEST_F(ScanExpandTest, ExpandErrors) {
  // A null node, as an OPTIONAL MATCH leaves it, has no edges: no rows, no error.
  auto null_source = make_expand(source({LogicalTypeId::Node}, {{{N()}}}), context(), {.source_column = 0});
  auto nothing = drain(*null_source);
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->rows.empty());

  auto not_nodes = make_expand(source({LogicalTypeId::Int64}, {{{I(0)}}}), context(), {.source_column = 0});
  EXPECT_EQ(drain(*not_nodes).error().message(), "Expected node ID in source column");

  // Column 3 lies beyond the single column of the source.
  auto outside = make_expand(scan_of({node()}), context(), {.source_column = 3});
  auto missing = drain(*outside);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_error().to_text(), "Invalid value: Column not found: Column 3 not found");

  // An error from the child is passed through unchanged.
  auto child_error = make_expand(std::make_unique<FailingSource>(), context(), {});
  EXPECT_EQ(drain(*child_error).error().message(), "boom");
}

class NoReverseAdjacencyTest : public ScanExpandTest {
 protected:
  // The third field is false here, which the test below expects to leave incoming expansion empty.
  NoReverseAdjacencyTest() : ScanExpandTest(StoreConfig{1024, 4096, false}) {}
};

TEST_F(NoReverseAdjacencyTest, IncomingFindsNothing) {
  const NodeId a = node();
  const NodeId b = node();
  edge(a, b);
  auto incoming = make_expand(scan_of({b}), context(), {.source_column = 0, .direction = Direction::Incoming});
  EXPECT_TRUE(drain(*incoming)->rows.empty());
}

TEST_F(ScanExpandTest, FilterNarrowsTheSelectionOnly) {
  // Node i gets property n = i, so the first chunk of 2048 nodes holds n from 0 to 2047.
  for (int index = 0; index < 3000; ++index) {
    const NodeId id = node();
    store_->set_node_property(id, "n", I(index));
  }
  // n % 3 = 0 over a chunk that already hides odd rows.
  auto input = make_scan(context());
  auto predicate = ex::binary(ex::binary(ex::property("v", "n"), FilterBinaryOp::Mod, ex::literal(I(3))),
                              FilterBinaryOp::Eq, ex::literal(I(0)));
  auto filter = make_filter(std::move(input), {predicate, {{"v", 0}}}, context());
  EXPECT_EQ(filter->name(), "Filter");
  auto first = filter->next();
  ASSERT_TRUE(first && first->has_value());
  EXPECT_EQ((*first)->count(), 2048u);
  // Multiples of 3 from 0 to 2047 number 683, and the second of them, 3, sits at row 3.
  EXPECT_EQ((*first)->visible_count(), 683u);
  EXPECT_EQ((*first)->visible_row(1), 3u);

  DataChunk chunk = make_chunk({LogicalTypeId::Int64}, {{I(0)}, {I(1)}, {I(2)}, {I(3)}});
  // The selection hides row 0, so even though 0 is even, only 2 passes.
  chunk.set_selection({1, 2, 3});
  std::vector<DataChunk> chunks;
  chunks.push_back(std::move(chunk));
  auto keep_even = make_filter(std::make_unique<ChunkSource>(std::move(chunks)),
                               {ex::binary(ex::binary(ex::variable("x"), FilterBinaryOp::Mod, ex::literal(I(2))),
                                           FilterBinaryOp::Eq, ex::literal(I(0))),
                                {{"x", 0}}},
                               context());
  EXPECT_ROWS(drain(*keep_even)->rows, {{I(2)}});

  // Rows that all pass leave the chunk untouched; none passing drops it.
  auto all = make_filter(source({LogicalTypeId::Int64}, {{{I(1)}, {I(2)}}, {{I(3)}}}),
                         {ex::binary(ex::variable("x"), FilterBinaryOp::Lt, ex::literal(I(3))), {{"x", 0}}}, context());
  auto passed = all->next();
  // Both rows 1 and 2 pass, so no selection is set on the chunk.
  EXPECT_FALSE((*passed)->has_selection());
  // Row 3 fails, so its chunk is dropped, and the next pull reaches the end of the input.
  EXPECT_FALSE(all->next()->has_value());
}

}  // namespace
}  // namespace velmora
