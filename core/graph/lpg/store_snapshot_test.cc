// Isolation and reclamation: what writers see of their own work, what pinned
// snapshots keep seeing, and that nothing is kept once no snapshot needs it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/graph/lpg/store.h"

namespace velmora {
namespace {

// Copies the literals into owned strings, the form of label list that create_node takes here.
std::vector<std::string> labels(std::initializer_list<const char*> texts) { return {texts.begin(), texts.end()}; }

// Every test gets its own empty LpgStore, so node and edge ids start at zero and the stats
// counters start from nothing.
class StoreSnapshotTest : public ::testing::Test {
 protected:
  // publish takes the held commit lock as an argument, so the lock is taken here for exactly one
  // publication and dropped on return. The result's epoch is the one the writes became visible at.
  EpochId commit(PrivateWrites& writes) {
    auto commit_lock = store_.lock_commits();
    return store_.publish(writes, commit_lock).epoch;
  }
  // Sorted so the comparisons do not depend on the order in which node_labels yields labels.
  std::vector<std::string> label_texts(NodeId id, const ReadView& view) {
    std::vector<std::string> texts;
    for (const SharedString& label : store_.node_labels(id, view)) texts.push_back(label.str());
    std::sort(texts.begin(), texts.end());
    return texts;
  }
  // label_id is dereferenced unchecked, so this is only called for labels that an earlier write
  // has already interned, as the first creations do for "Old" and "New".
  std::vector<NodeId> with_label(const char* label, const ReadView& view) {
    return store_.nodes_with_label(*store_.label_id(label), view);
  }

  LpgStore store_;
};

// Changes made through a PrivateWrites show only in its own view. The store's latest view keeps
// the committed state until publish, and publishing with nothing pinned keeps no old state.
TEST_F(StoreSnapshotTest, AWritersChangesAreItsOwnUntilItCommits) {
  const NodeId id = store_.create_node(labels({"Old"}), store_.direct_writer());
  ASSERT_TRUE(store_.set_node_property(id, "x", Value::int64(1)));
  ASSERT_TRUE(store_.set_node_property(id, "y", Value::int64(2)));
  // This node, id 1, already carries "New", so once id 0 gains it the writer's view lists both, in
  // ascending id order.
  store_.create_node(labels({"New"}), store_.direct_writer());

  PrivateWrites writes(TxId(5), store_.current_epoch());
  const WriteContext writer{&writes};
  ASSERT_TRUE(store_.set_node_property(id, "x", Value::int64(10), writer));
  // The first removal hands back the committed value 2. The second finds nothing, because y is
  // already gone in the writer's own view.
  EXPECT_EQ(store_.remove_node_property(id, "y", writer)->as_int64(), 2);
  EXPECT_FALSE(store_.remove_node_property(id, "y", writer));
  ASSERT_TRUE(store_.add_label(id, "New", writer));
  ASSERT_TRUE(store_.remove_label(id, "Old", writer));

  const ReadView own = writes.view();
  const ReadView latest = store_.current_view();
  EXPECT_EQ(store_.node_property(id, "x", own)->as_int64(), 10);
  EXPECT_FALSE(store_.node_property(id, "y", own));
  EXPECT_EQ(label_texts(id, own), std::vector<std::string>{"New"});
  EXPECT_EQ(with_label("New", own), (std::vector<NodeId>{id, NodeId(1)}));
  EXPECT_TRUE(with_label("Old", own).empty());
  // Only x is left for the writer, since y was removed in its own view.
  EXPECT_EQ(store_.get_node(id, own)->properties.size(), 1u);

  // The latest view still reads the committed 1 and 2 while the writes are pending.
  EXPECT_EQ(store_.node_property(id, "x", latest)->as_int64(), 1);
  EXPECT_EQ(store_.node_property(id, "y", latest)->as_int64(), 2);
  EXPECT_EQ(label_texts(id, latest), std::vector<std::string>{"Old"});
  EXPECT_EQ(with_label("New", latest), std::vector<NodeId>{NodeId(1)});

  commit(writes);
  EXPECT_EQ(store_.node_property(id, "x")->as_int64(), 10);
  EXPECT_FALSE(store_.node_property(id, "y"));
  // latest was taken before the commit yet now shows "New". A view from current_view follows later
  // commits instead of holding an epoch the way a pinned snapshot does.
  EXPECT_EQ(label_texts(id, latest), std::vector<std::string>{"New"});
  EXPECT_EQ(with_label("New", latest), (std::vector<NodeId>{id, NodeId(1)}));
  EXPECT_TRUE(with_label("Old", latest).empty());
  // Nobody could have read the old state, so nothing of it was kept.
  const StoreStats stats = store_.stats();
  EXPECT_EQ(stats.kept_property_values, 0u);
  EXPECT_EQ(stats.kept_label_sets, 0u);
  EXPECT_EQ(stats.awaiting_reclamation, 0u);
}

// A snapshot pinned before two commits must still read the first state after both. What it held
// must go once it is released and reclaim runs.
TEST_F(StoreSnapshotTest, APinnedSnapshotKeepsSeeingWhatLaterCommitsReplace) {
  const NodeId id = store_.create_node(labels({"Old"}), store_.direct_writer());
  ASSERT_TRUE(store_.set_node_property(id, "x", Value::int64(1)));
  // The pin holds the state as of now: x is 1, the label is "Old" and there is no z.
  PinnedSnapshot snapshot = store_.pin_snapshot();
  const ReadView before = snapshot.view();

  // Two commits that replace the value and the labels, one after the other.
  for (int64_t value : {2, 3}) {
    PrivateWrites writes(TxId(5), store_.current_epoch());
    ASSERT_TRUE(store_.set_node_property(id, "x", Value::int64(value), WriteContext{&writes}));
    ASSERT_TRUE(store_.set_node_property(id, "z", Value::string("new"), WriteContext{&writes}));
    // The results are ignored because in the second round "New" is already present and "Old"
    // already gone, so these calls return false.
    store_.add_label(id, "New", WriteContext{&writes});
    store_.remove_label(id, "Old", WriteContext{&writes});
    commit(writes);
  }
  // Pinned after both commits, this snapshot holds none of the state the first commit left (x of
  // 2). After reclamation it must still read the latest values.
  const PinnedSnapshot middle_is_gone = store_.pin_snapshot();
  EXPECT_EQ(store_.node_property(id, "x")->as_int64(), 3);
  EXPECT_EQ(store_.node_property(id, "x", before)->as_int64(), 1);
  EXPECT_FALSE(store_.node_property(id, "z", before));
  EXPECT_EQ(label_texts(id, before), std::vector<std::string>{"Old"});
  EXPECT_EQ(with_label("Old", before), std::vector<NodeId>{id});
  EXPECT_TRUE(with_label("New", before).empty());
  // The current view no longer lists the node under "Old", though the pinned one does.
  EXPECT_TRUE(with_label("Old", store_.current_view()).empty());
  // Only x is present, since z was added by the later commits.
  EXPECT_EQ(store_.get_node(id, before)->properties.size(), 1u);

  // The batched reads agree with the point reads.
  const std::vector<NodeId> nodes = {id};
  // The batched readers take the key and the label by id. "New" exists in the dictionary, but the
  // node did not carry it at the snapshot, so the answer is false rather than no answer.
  store_.for_each_node_property(before, *store_.node_property_key("x"), nodes,
                                [&](size_t, const Value* value) { EXPECT_EQ(value->as_int64(), 1); });
  store_.for_each_node_has_label(before, *store_.label_id("New"), nodes,
                                 [&](size_t, std::optional<bool> carries) { EXPECT_EQ(carries, false); });

  // While the snapshot is pinned, the replaced values and label sets are kept for it.
  EXPECT_GT(store_.stats().kept_property_values, 0u);
  EXPECT_GT(store_.stats().kept_label_sets, 0u);
  // After the release, reclaim drops all of it. middle_is_gone is newer than every replaced
  // version, so it holds none of them.
  snapshot.release();
  store_.reclaim();
  const StoreStats stats = store_.stats();
  EXPECT_EQ(stats.kept_property_values, 0u);
  EXPECT_EQ(stats.kept_label_sets, 0u);
  EXPECT_EQ(stats.awaiting_reclamation, 0u);
  EXPECT_TRUE(with_label("Old", middle_is_gone.view()).empty());
  EXPECT_EQ(store_.node_property(id, "x", middle_is_gone.view())->as_int64(), 3);
}

// The label is removed and re-added twice while a snapshot is pinned, so older label sets are
// kept. After release and reclaim the index must still list the node once, and a later removal
// must clear it.
TEST_F(StoreSnapshotTest, ALabelTakenAwayAndGivenBackStaysIndexed) {
  const NodeId id = store_.create_node(labels({"L"}), store_.direct_writer());
  PinnedSnapshot snapshot = store_.pin_snapshot();
  EXPECT_TRUE(store_.remove_label(id, "L"));
  EXPECT_TRUE(store_.add_label(id, "L"));
  EXPECT_TRUE(store_.remove_label(id, "L"));
  EXPECT_TRUE(store_.add_label(id, "L"));
  snapshot.release();
  store_.reclaim();
  EXPECT_EQ(with_label("L", store_.current_view()), std::vector<NodeId>{id});
  EXPECT_TRUE(store_.remove_label(id, "L"));
  EXPECT_TRUE(with_label("L", store_.current_view()).empty());
}

// A node and an edge deleted after a snapshot is pinned stay readable at that snapshot, with their
// properties, labels and adjacency. They are reclaimed only after the release.
TEST_F(StoreSnapshotTest, DeletedEntitiesStayWholeForPinnedSnapshotsThenGo) {
  const NodeId a = store_.create_node(labels({"P"}), store_.direct_writer());
  const NodeId b = store_.create_node({}, store_.direct_writer());
  const EdgeId link = store_.create_edge(a, b, "T", store_.direct_writer());
  ASSERT_TRUE(store_.set_node_property(a, "x", Value::int64(1)));
  ASSERT_TRUE(store_.set_edge_property(link, "w", Value::int64(2)));
  PinnedSnapshot snapshot = store_.pin_snapshot();

  // The node's edges go first, because deleting a node on its own leaves its edges in place.
  store_.delete_node_edges(a);
  ASSERT_TRUE(store_.delete_node(a, store_.direct_writer()));
  EXPECT_FALSE(store_.get_node(a));
  EXPECT_FALSE(store_.get_edge(link));
  EXPECT_TRUE(store_.out_neighbors(a).empty());
  const auto old = store_.get_node(a, snapshot.view());
  ASSERT_TRUE(old);
  EXPECT_EQ(old->property("x")->as_int64(), 1);
  EXPECT_TRUE(old->has_label("P"));
  EXPECT_EQ(store_.get_edge(link, snapshot.view())->property("w")->as_int64(), 2);
  std::vector<Neighbor> seen;
  // An empty type span takes every type. With the visible-neighbour flag on, a still counts,
  // because the snapshot sees it.
  store_.append_neighbors(b, Direction::Incoming, snapshot.view(), {}, true, seen);
  EXPECT_EQ(seen, (std::vector<Neighbor>{{a, link}}));
  // Two entities are waiting: node a and edge link.
  EXPECT_EQ(store_.stats().awaiting_reclamation, 2u);

  snapshot.release();
  // The next commit reclaims what no snapshot can see.
  store_.create_node({}, store_.direct_writer());
  const StoreStats stats = store_.stats();
  EXPECT_EQ(stats.awaiting_reclamation, 0u);
  // Two node slots remain, b and the node just created. The slots of a and of the edge were freed.
  EXPECT_EQ(stats.node_slots, 2u);
  EXPECT_EQ(stats.edge_slots, 0u);
  EXPECT_EQ(stats.adjacency_entries, 0u);
  EXPECT_TRUE(store_.nodes_with_label("P").empty());
}

// With no snapshot pinned, each deleted edge and its property are reclaimed at once, so 20,000
// create-and-delete cycles leave the slot and adjacency counts where they began.
TEST_F(StoreSnapshotTest, EdgeChurnLeavesNothingBehind) {
  const NodeId a = store_.create_node({}, store_.direct_writer());
  const NodeId b = store_.create_node({}, store_.direct_writer());
  const StoreStats start = store_.stats();
  for (int cycle = 0; cycle < 20'000; ++cycle) {
    const EdgeId link = store_.create_edge(a, b, "T", store_.direct_writer());
    ASSERT_TRUE(store_.set_edge_property(link, "n", Value::int64(cycle)));
    ASSERT_TRUE(store_.delete_edge(link, store_.direct_writer()));
  }
  StoreStats end = store_.stats();
  EXPECT_EQ(end.edge_slots, start.edge_slots);
  EXPECT_EQ(end.adjacency_entries, start.adjacency_entries);
  EXPECT_EQ(end.awaiting_reclamation, 0u);

  // With a snapshot pinned throughout, the deleted edges wait for it, and go
  // once it is released.
  PinnedSnapshot snapshot = store_.pin_snapshot();
  for (int cycle = 0; cycle < 2'000; ++cycle) {
    ASSERT_TRUE(store_.delete_edge(store_.create_edge(a, b, "T", store_.direct_writer()), store_.direct_writer()));
  }
  // Each of the 2,000 deleted edges keeps its slot while the snapshot is pinned, yet none shows in
  // the current adjacency.
  EXPECT_EQ(store_.stats().edge_slots, 2'000u);
  EXPECT_TRUE(store_.out_neighbors(a).empty());
  snapshot.release();
  // Each commit reclaims a share of the backlog.
  for (int commit = 0; commit < 2; ++commit) store_.create_node({}, store_.direct_writer());
  end = store_.stats();
  // Two commits after the release are enough to clear all 2,000.
  EXPECT_EQ(end.edge_slots, 0u);
  EXPECT_EQ(end.adjacency_entries, 0u);
  EXPECT_EQ(end.awaiting_reclamation, 0u);
}

// A writer's deletions hide committed nodes and its creations show new ones, but only in its own
// view. A node it creates and then deletes never appears anywhere.
TEST_F(StoreSnapshotTest, AWritersDeletionsAndCreationsHideAndShowForItOnly) {
  const NodeId kept = store_.create_node({}, store_.direct_writer());
  const NodeId doomed = store_.create_node({}, store_.direct_writer());
  PrivateWrites writes(TxId(7), store_.current_epoch());
  const WriteContext writer{&writes};
  ASSERT_TRUE(store_.delete_node(doomed, writer));
  // Deleting twice fails, because the writer already sees the node as gone.
  EXPECT_FALSE(store_.delete_node(doomed, writer));
  const NodeId born = store_.create_node({}, writer);
  const NodeId short_lived = store_.create_node({}, writer);
  ASSERT_TRUE(store_.delete_node(short_lived, writer));
  // born took id 2 and short_lived id 3, and only born shows to the writer.
  EXPECT_EQ(store_.node_ids(writes.view()), (std::vector<NodeId>{kept, born}));
  EXPECT_EQ(store_.node_ids(), (std::vector<NodeId>{kept, doomed}));
  // A property write to a node the writer deleted is refused.
  EXPECT_FALSE(store_.set_node_property(doomed, "x", Value::int64(1), writer));
  commit(writes);
  EXPECT_EQ(store_.node_ids(), (std::vector<NodeId>{kept, born}));
  // With no snapshot pinned, the commit frees the slots of doomed and short_lived, leaving kept
  // and born.
  EXPECT_EQ(store_.stats().node_slots, 2u);
}

// The batched reads of a label, of properties, of label tests and of
// adjacency skip the stamps of every entity while no version in the store is
// pending, deleted or newer than the reader. They must answer as the
// entity-by-entity reads do for every reader at every step: before and after
// commits that create, delete and reclaim, for pinned snapshots older than a
// commit, for a writer with its own creations and deletions, and once a
// writer's creations are undone.
class BatchedReadsTest : public StoreSnapshotTest {
 protected:
  // Compares every batched read with the point reads, for `view`.
  void expect_agree(const ReadView& view, const char* step) {
    SCOPED_TRACE(step);
    std::vector<NodeId> every_node;
    // Ids run two past the next id, so ids never handed out are asked about too, and both kinds of
    // read must report them alike.
    for (uint64_t id = 0; id < store_.next_node_id() + 2; ++id) every_node.emplace_back(id);
    std::vector<EdgeId> every_edge;
    for (uint64_t id = 0; id < store_.next_edge_id() + 2; ++id) every_edge.emplace_back(id);
    // The dictionary ids are dereferenced unchecked, so the label P, the keys x and w and the type
    // T must exist before the first call.
    const LabelId person = *store_.label_id("P");

    // The expected list is built from node_ids and the point label test. nodes_with_label must
    // return the same ids in the same order.
    std::vector<NodeId> carriers;
    for (NodeId id : store_.node_ids(view)) {
      if (store_.node_has_label(id, person, view).value_or(false)) carriers.push_back(id);
    }
    EXPECT_EQ(store_.nodes_with_label(person, view), carriers);

    // For every id, the batched answer must equal the point answer, including for ids the view
    // does not see.
    store_.for_each_node_has_label(view, person, every_node, [&](size_t position, std::optional<bool> carries) {
      EXPECT_EQ(carries, store_.node_has_label(every_node[position], person, view)) << position;
    });
    const PropertyKeyId x = *store_.node_property_key("x");
    // Presence must match first. Values are compared only when both reads found one.
    store_.for_each_node_property(view, x, every_node, [&](size_t position, const Value* value) {
      const auto expected = store_.node_property(every_node[position], x, view);
      EXPECT_EQ(value != nullptr, expected.has_value()) << position;
      if (value != nullptr && expected) {
        EXPECT_EQ(value->as_int64(), expected->as_int64());
      }
    });
    const PropertyKeyId w = *store_.edge_property_key("w");
    store_.for_each_edge_property(view, w, every_edge, [&](size_t position, const Value* value) {
      const auto expected = store_.edge_property(every_edge[position], w, view);
      EXPECT_EQ(value != nullptr, expected.has_value()) << position;
      if (value != nullptr && expected) {
        EXPECT_EQ(value->as_int64(), expected->as_int64());
      }
    });

    // The soft limit of SIZE_MAX lets the batched read take every source. Its output must
    // therefore equal, source by source and in ascending edge id order, the list built by scanning
    // every edge id for each source.
    for (bool require_visible_neighbor : {false, true}) {
      std::vector<Neighbor> batched;
      std::vector<size_t> ends;
      store_.append_neighbor_lists(every_node, Direction::Outgoing, view, {}, require_visible_neighbor, SIZE_MAX,
                                   batched, ends);
      std::vector<Neighbor> expected;
      for (NodeId source : every_node) {
        for (EdgeId edge : every_edge) {
          const auto ends_of = store_.edge_endpoints(edge, view);
          if (!ends_of || ends_of->source != source) continue;
          // The visible-neighbour flag drops edges whose target the view does not see, such as the
          // edge to the deleted target.
          if (require_visible_neighbor && !store_.node_visible(ends_of->target, view)) continue;
          expected.push_back({ends_of->target, edge});
        }
      }
      EXPECT_EQ(batched, expected) << "require_visible_neighbor " << require_visible_neighbor;
    }

    // The walk over the edges of a type, in stretches of two, with and without
    // tests of the ends and of `w`.
    const EdgeTypeId type = *store_.edge_type_id("T");
    // The cases are: no test; w within 1 to 1; w of at least 2; and a range with low above high,
    // which no integer meets. The expected list drops an edge only when its w is an Int64 outside
    // the range, so edges with no w or a non-integer w always pass.
    const std::optional<LpgStore::EdgeIntegerTest> tests[] = {
        std::nullopt, LpgStore::EdgeIntegerTest{w, 1, 1}, LpgStore::EdgeIntegerTest{w, 2, INT64_MAX},
        LpgStore::EdgeIntegerTest{w, INT64_MAX, INT64_MIN}};
    for (const auto& test : tests) {
      // The end checks cover no ends, the source only, and both ends.
      for (const auto [check_source, check_target] : {std::pair{false, false}, {true, false}, {true, true}}) {
        std::vector<LpgStore::TypedEdge> walked;
        uint64_t cursor = 0;
        // The walk starts at cursor 0 and is resumed until the cursor reads kEdgeWalkDone. Each
        // call passes the current output size plus two as its limit, and the cap of 100 calls ends
        // a walk that never finishes.
        for (int stretch = 0; cursor != LpgStore::kEdgeWalkDone && stretch < 100; ++stretch) {
          store_.append_edges_of_type(type, view, check_source, check_target, test, walked.size() + 2, cursor, walked);
        }
        std::vector<EdgeId> expected;
        for (EdgeId edge : every_edge) {
          const auto ends_of = store_.edge_endpoints(edge, view);
          if (!ends_of || ends_of->type != type) continue;
          if (check_source && !store_.node_visible(ends_of->source, view)) continue;
          if (check_target && !store_.node_visible(ends_of->target, view)) continue;
          const auto value = store_.edge_property(edge, w, view);
          if (test && value && value->is(ValueTag::Int64) &&
              (value->as_int64() < test->low || value->as_int64() > test->high)) {
            continue;
          }
          expected.push_back(edge);
        }
        // Every walked edge must carry the same ends as the point read, and the walked ids must
        // equal the expected list in order.
        std::vector<EdgeId> found;
        for (const LpgStore::TypedEdge& edge : walked) {
          const auto ends_of = store_.edge_endpoints(edge.edge, view);
          ASSERT_TRUE(ends_of.has_value());
          EXPECT_EQ(edge.source, ends_of->source);
          EXPECT_EQ(edge.target, ends_of->target);
          found.push_back(edge.edge);
        }
        EXPECT_EQ(found, expected) << "test " << test.has_value() << ", ends " << check_source << check_target;
      }
    }
  }
};

// The walk over type T must reach an edge whose id, 2^40, was given through create_edge_with_id.
// With a limit of 1, the first call returns edge 0 and leaves the cursor unfinished. The second
// call, with a limit of 2, adds the far edge and finishes.
TEST_F(StoreSnapshotTest, AWalkOverTheEdgesOfATypeReachesFarOffIds) {
  const NodeId a = store_.create_node(labels({"P"}), store_.direct_writer());
  const NodeId b = store_.create_node(labels({"P"}), store_.direct_writer());
  const EdgeId near = store_.create_edge(a, b, "T", store_.direct_writer());
  const EdgeId far(uint64_t{1} << 40);
  // Its ends are given reversed, b to a, and the walk must report them as stored.
  store_.create_edge_with_id(far, b, a, "T");
  std::vector<LpgStore::TypedEdge> walked;
  uint64_t cursor = 0;
  store_.append_edges_of_type(*store_.edge_type_id("T"), store_.current_view(), true, true, std::nullopt, 1, cursor,
                              walked);
  ASSERT_EQ(walked.size(), 1u);
  EXPECT_NE(cursor, LpgStore::kEdgeWalkDone);
  store_.append_edges_of_type(*store_.edge_type_id("T"), store_.current_view(), true, true, std::nullopt, 2, cursor,
                              walked);
  EXPECT_EQ(cursor, LpgStore::kEdgeWalkDone);
  ASSERT_EQ(walked.size(), 2u);
  EXPECT_EQ(walked[0].edge, near);
  EXPECT_EQ(walked[1].edge, far);
  EXPECT_EQ(walked[1].source, b);
  EXPECT_EQ(walked[1].target, a);
}

TEST_F(BatchedReadsTest, AnswerAsPointReadsThroughCommitsSnapshotsOwnWritesAndUndo) {
  std::vector<NodeId> nodes;
  // Four labelled nodes get x of 0 to 3, and one unlabelled node gets x of 9.
  for (int64_t index = 0; index < 4; ++index) {
    nodes.push_back(store_.create_node(labels({"P"}), store_.direct_writer()));
    ASSERT_TRUE(store_.set_node_property(nodes.back(), "x", Value::int64(index)));
  }
  const NodeId unlabelled = store_.create_node({}, store_.direct_writer());
  ASSERT_TRUE(store_.set_node_property(unlabelled, "x", Value::int64(9)));
  std::vector<EdgeId> edges;
  // A chain of T edges from node 0 to 1 to 2 to 3, with w of 0, 1 and 2.
  for (size_t index = 0; index + 1 < nodes.size(); ++index) {
    edges.push_back(store_.create_edge(nodes[index], nodes[index + 1], "T", store_.direct_writer()));
    ASSERT_TRUE(store_.set_edge_property(edges.back(), "w", Value::int64(static_cast<int64_t>(index))));
  }
  // An edge whose target is deleted on its own, as recovery or the store's
  // own API may leave it.
  const NodeId target = store_.create_node(labels({"P"}), store_.direct_writer());
  const EdgeId dangling = store_.create_edge(nodes[0], target, "T", store_.direct_writer());
  ASSERT_TRUE(store_.set_edge_property(dangling, "w", Value::int64(7)));
  // Of another type, and one whose value is no integer.
  ASSERT_TRUE(store_.set_edge_property(store_.create_edge(nodes[0], nodes[1], "U", store_.direct_writer()), "w",
                                       Value::int64(1)));
  // A T edge whose w is a float, which the integer range tests let through.
  ASSERT_TRUE(store_.set_edge_property(store_.create_edge(nodes[1], nodes[2], "T", store_.direct_writer()), "w",
                                       Value::float64(1.0)));
  expect_agree(store_.current_view(), "all committed");

  PinnedSnapshot before_changes = store_.pin_snapshot();
  // The target goes while the dangling edge stays. The end checks and the visible-neighbour flag
  // now drop that edge for the current view, but not for the snapshot.
  ASSERT_TRUE(store_.delete_node(target, store_.direct_writer()));
  expect_agree(store_.current_view(), "a target deleted");
  expect_agree(before_changes.view(), "a snapshot from before the deletion");

  // A commit that creates and deletes while a snapshot from before it reads.
  {
    // One writer creates a labelled node and an edge to it, and deletes an edge and a node, whose
    // edges stay. It also changes one w and removes another. Everything is checked from the writer
    // and from others before the commit.
    PrivateWrites writes(TxId(5), store_.current_epoch());
    const WriteContext writer{&writes};
    const NodeId born = store_.create_node(labels({"P"}), writer);
    ASSERT_TRUE(store_.set_node_property(born, "x", Value::int64(4), writer));
    ASSERT_TRUE(store_.create_edge(nodes[3], born, "T", writer));
    ASSERT_TRUE(store_.delete_edge(edges[0], writer));
    ASSERT_TRUE(store_.delete_node(nodes[1], writer));
    ASSERT_TRUE(store_.set_edge_property(edges[1], "w", Value::int64(2), writer));
    ASSERT_TRUE(store_.remove_edge_property(edges[2], "w", writer));
    expect_agree(writes.view(), "a writer's own creations and deletions");
    expect_agree(store_.current_view(), "others while a writer is pending");
    commit(writes);
  }
  expect_agree(store_.current_view(), "after the commit");
  // The older snapshot must still see edges[0], nodes[1] and the old w values.
  expect_agree(before_changes.view(), "a snapshot older than the commit");

  // Creations undone leave the store as it was.
  {
    PrivateWrites writes(TxId(6), store_.current_epoch());
    const WriteContext writer{&writes};
    const NodeId undone = store_.create_node(labels({"P"}), writer);
    ASSERT_TRUE(store_.set_node_property(undone, "x", Value::int64(5), writer));
    ASSERT_TRUE(store_.create_edge(nodes[2], undone, "T", writer));
    expect_agree(writes.view(), "a writer before undoing");
    // revert takes back the node, its property and its edge, and the writer's own view must agree
    // afterwards.
    store_.revert(writes);
    expect_agree(writes.view(), "a writer after undoing");
  }
  expect_agree(store_.current_view(), "after an undo");

  before_changes.release();
  store_.reclaim();
  // With the snapshot released, reclaim leaves nothing waiting.
  EXPECT_EQ(store_.stats().awaiting_reclamation, 0u);
  expect_agree(store_.current_view(), "after reclamation");
  // A snapshot older than the newest creation covers a version that is newer than the reader.
  PinnedSnapshot settled = store_.pin_snapshot();
  store_.create_node(labels({"P"}), store_.direct_writer());
  expect_agree(settled.view(), "a snapshot older than the last creation");
  expect_agree(store_.current_view(), "the latest state");
}

}  // namespace
}  // namespace velmora
