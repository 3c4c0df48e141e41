/*
 * Exercises LpgStore one behaviour per test, mostly through immediate writes from direct_writer,
 * each of which commits on its own and moves the epoch on by one. Pending work goes through a
 * PrivateWrites wrapped in a WriteContext. The fixture's commit then publishes it under the commit
 * lock, or revert undoes it, either wholly or back to a mark. Reads are checked at the latest
 * view, at explicit epochs, at a writer's own view and through caller-supplied sinks. Batched and
 * non-waiting reads must give the same answers as plain point reads for the same ids, including
 * missing, deleted and repeated ones.
 */
#include "core/graph/lpg/store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velmora {
namespace {

// Copies the literals into owned strings for create_node.
std::vector<std::string> labels(std::initializer_list<const char*> texts) { return {texts.begin(), texts.end()}; }

// Each test starts from an empty store, so the first node and the first edge both get id 0.
class StoreTest : public ::testing::Test {
 protected:
  // Creates through direct_writer, so the node is committed at once, at the next epoch.
  NodeId node(std::initializer_list<const char*> label_texts = {}) {
    return store_.create_node(labels(label_texts), store_.direct_writer());
  }
  // Through direct_writer the edge comes back as a plain id, and its ends need not exist. The type
  // defaults to T.
  EdgeId edge(NodeId source, NodeId target, const char* type = "T") {
    return store_.create_edge(source, target, type, store_.direct_writer());
  }
  // Keeps only the edge ids, in the order out_neighbors lists them.
  std::vector<EdgeId> out_edges(NodeId id) {
    std::vector<EdgeId> edges;
    for (const Neighbor& entry : store_.out_neighbors(id)) edges.push_back(entry.edge);
    return edges;
  }
  // Takes the commit lock for one publish and returns the epoch the writes were published at.
  EpochId commit(PrivateWrites& writes) {
    auto commit_lock = store_.lock_commits();
    return store_.publish(writes, commit_lock).epoch;
  }

  LpgStore store_;
};

// Records what a whole-entity read hands to its sink, in order.
class RecordingSink final : public EntitySink {
 public:
  // Called first, with the label count and then the property count, e.g. "reserve 2 2" for two
  // labels and two properties.
  void reserve(size_t label_count, size_t property_count) override {
    calls.push_back("reserve " + std::to_string(label_count) + " " + std::to_string(property_count));
  }
  // The value is rendered through debug_text, so a string shows quoted, as in String("Ann").
  void add_property(const PropertyKey& key, const StoredValue& value) override {
    calls.push_back("property " + std::string(key.view()) + "=" + value.to_value().debug_text());
  }
  void add_label(const SharedString& label) override { calls.push_back("label " + label.str()); }
  void set_type(const SharedString& type) override { calls.push_back("type " + type.str()); }

  // Holds every call in arrival order, and the tests compare it whole.
  std::vector<std::string> calls;
};

// Ids count up separately for nodes and edges, and deleting node 0 does not free its id, so the
// next node is 1. An edge on the deleted node is still accepted through direct_writer.
TEST_F(StoreTest, IdsStartAtZeroPerKindAndAreNeverReused) {
  const NodeId first = node();
  EXPECT_EQ(first, NodeId(0));
  EXPECT_EQ(edge(first, first), EdgeId(0));
  EXPECT_TRUE(store_.delete_node(first, store_.direct_writer()));
  EXPECT_EQ(node(), NodeId(1));
  EXPECT_EQ(edge(first, first), EdgeId(1));
}

TEST_F(StoreTest, ReadsAssembleLabelsAndPropertiesOrderedByKey) {
  // The label Person given twice counts once.
  const NodeId id = node({"Person", "Person", "Employee"});
  store_.set_node_property(id, "name", Value::string("Ann"));
  store_.set_node_property(id, "age", Value::int64(30));
  auto read = store_.get_node(id);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->labels.size(), 2u);  // duplicate labels collapse
  EXPECT_TRUE(read->has_label("Employee"));
  ASSERT_EQ(read->properties.size(), 2u);
  // age comes before name even though it was set after, because properties come ordered by key.
  EXPECT_EQ(read->properties[0].first.view(), "age");
  EXPECT_EQ(read->properties[1].first.view(), "name");
  EXPECT_EQ(read->property("name")->as_string(), "Ann");
  EXPECT_EQ(store_.node_property(id, "age")->as_int64(), 30);
  EXPECT_FALSE(store_.node_property(id, "missing"));
  EXPECT_FALSE(store_.get_node(NodeId(99)));

  const EdgeId link = edge(id, id, "SELF");
  store_.set_edge_property(link, "w", Value::float64(2.5));
  auto read_edge = store_.get_edge(link);
  ASSERT_TRUE(read_edge);
  EXPECT_EQ(read_edge->type.view(), "SELF");
  EXPECT_EQ(read_edge->property("w")->as_float64(), 2.5);
  EXPECT_EQ(store_.edge_type(link)->view(), "SELF");

  // The same reads into a sink of the caller's own: counts first, properties
  // by key, then labels or the type.
  RecordingSink node_sink;
  // The sink gets the reserve counts first, then the properties by key, then the labels.
  ASSERT_TRUE(store_.read_node(id, store_.current_view(), node_sink));
  EXPECT_EQ(node_sink.calls, (std::vector<std::string>{"reserve 2 2", "property age=Int64(30)",
                                                       "property name=String(\"Ann\")", "label Person",
                                                       "label Employee"}));
  RecordingSink edge_sink;
  // read_edge returns the endpoints, and its sink gets no labels, one property, then the type.
  const auto endpoints = store_.read_edge(link, store_.current_view(), edge_sink);
  ASSERT_TRUE(endpoints);
  EXPECT_EQ(endpoints->source, id);
  EXPECT_EQ(endpoints->target, id);
  EXPECT_EQ(edge_sink.calls, (std::vector<std::string>{"reserve 0 1", "property w=Float64(2.5)", "type SELF"}));
  RecordingSink missing_sink;
  EXPECT_FALSE(store_.read_node(NodeId(99), store_.current_view(), missing_sink));
  EXPECT_FALSE(store_.read_edge(EdgeId(99), store_.current_view(), missing_sink));
  // A missing id returns nothing and makes no call on the sink.
  EXPECT_TRUE(missing_sink.calls.empty());
}

// The cases are a live node, a bare one, a deleted one and one never created, with the same kinds
// of edge. For each, the non-waiting read must report Found or Absent as the waiting read does,
// and make the same sink calls.
TEST_F(StoreTest, ReadsThatMustNotWaitAnswerAsTheWaitingReadsDo) {
  const NodeId ann = node({"Person", "Admin"});
  store_.set_node_property(ann, "name", Value::string("Ann"));
  store_.set_node_property(ann, "age", Value::int64(30));
  const NodeId bare = node();
  const NodeId gone = node({"Person"});
  store_.delete_node(gone, store_.direct_writer());
  const EdgeId knows = edge(ann, bare, "KNOWS");
  store_.set_edge_property(knows, "since", Value::int64(2020));
  const EdgeId deleted = edge(bare, ann);
  store_.delete_edge(deleted, store_.direct_writer());

  for (NodeId id : {ann, bare, gone, NodeId(99)}) {
    SCOPED_TRACE(id.value);
    RecordingSink waited;
    RecordingSink tried;
    const bool found = store_.read_node(id, store_.current_view(), waited);
    EXPECT_EQ(store_.try_read_node(id, store_.current_view(), tried),
              found ? LpgStore::ReadAttempt::Found : LpgStore::ReadAttempt::Absent);
    EXPECT_EQ(tried.calls, waited.calls);
  }
  for (EdgeId id : {knows, deleted, EdgeId(99)}) {
    SCOPED_TRACE(id.value);
    RecordingSink waited;
    RecordingSink tried;
    const auto found = store_.read_edge(id, store_.current_view(), waited);
    // The endpoints are compared only when the edge was found.
    EdgeEndpoints endpoints{};
    EXPECT_EQ(store_.try_read_edge(id, store_.current_view(), tried, endpoints),
              found ? LpgStore::ReadAttempt::Found : LpgStore::ReadAttempt::Absent);
    EXPECT_EQ(tried.calls, waited.calls);
    if (found) {
      EXPECT_EQ(endpoints.source, found->source);
      EXPECT_EQ(endpoints.target, found->target);
    }
  }
}

// Deleting a node removes only the node. The edge to it stays readable, is still counted and stays
// in the source's adjacency.
TEST_F(StoreTest, DeletingANodeLeavesItsEdges) {
  const NodeId a = node({"A"});
  const NodeId b = node();
  const EdgeId link = edge(a, b);
  store_.set_node_property(a, "x", Value::int64(1));
  EXPECT_TRUE(store_.delete_node(b, store_.direct_writer()));
  // A second delete of the same node returns false.
  EXPECT_FALSE(store_.delete_node(b, store_.direct_writer()));
  EXPECT_TRUE(store_.get_edge(link));
  EXPECT_EQ(store_.edge_count(), 1u);
  EXPECT_EQ(out_edges(a), std::vector<EdgeId>{link});
  EXPECT_EQ(store_.node_count(), 1u);

  EXPECT_TRUE(store_.delete_node(a, store_.direct_writer()));
  EXPECT_TRUE(store_.nodes_with_label("A").empty());
  EXPECT_FALSE(store_.node_property(a, "x"));
  EXPECT_EQ(store_.label_count(), 1u);  // labels stay counted
}

// Deleting the middle of three edges out of a leaves the first and third in creation order, and
// removes it from b's incoming list as well.
TEST_F(StoreTest, DeletedEdgesLeaveTheAdjacencyOfBothEnds) {
  const NodeId a = node();
  const NodeId b = node();
  const EdgeId first = edge(a, b);
  const EdgeId second = edge(a, b);
  const EdgeId third = edge(a, a);
  store_.set_edge_property(second, "w", Value::int64(1));
  EXPECT_TRUE(store_.delete_edge(second, store_.direct_writer()));
  EXPECT_FALSE(store_.delete_edge(second, store_.direct_writer()));
  EXPECT_EQ(out_edges(a), (std::vector<EdgeId>{first, third}));
  EXPECT_EQ(store_.neighbors(b, Direction::Incoming), (std::vector<Neighbor>{{a, first}}));
  EXPECT_EQ(store_.neighbors(a, Direction::Both).size(), 3u);  // the self-loop appears in both directions
  EXPECT_FALSE(store_.edge_property(second, "w"));

  // delete_node_edges takes every edge of a, both in and out, leaving none in the store.
  store_.delete_node_edges(a);
  EXPECT_EQ(store_.edge_count(), 0u);
  EXPECT_TRUE(store_.out_neighbors(a).empty());
}

// A writer's create_edge checks both ends and fails with the missing id in the error text, leaving
// the writer with no changes.
TEST_F(StoreTest, WritersCannotAttachEdgesToMissingNodesButLoadersMay) {
  const NodeId present = node();
  PrivateWrites writes(TxId(5), kLatestEpoch);
  auto refused = store_.create_edge(present, NodeId(500), "T", WriteContext{&writes});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_text(), "Node not found: 500");
  EXPECT_EQ(store_.create_edge(NodeId(501), present, "T", WriteContext{&writes}).error().to_text(),
            "Node not found: 501");
  EXPECT_TRUE(writes.empty());
  EXPECT_TRUE(store_.out_neighbors(present).empty());

  // Immediate writes load a graph as given, like recovery.
  const EdgeId link = edge(NodeId(500), NodeId(1ULL << 60));
  // The immediate edge sits in the adjacency of node 500, which was never created, and points to a
  // target of 2^60.
  EXPECT_EQ(store_.out_neighbors(NodeId(500)), (std::vector<Neighbor>{{NodeId(1ULL << 60), link}}));
  EXPECT_TRUE(store_.out_neighbors(NodeId(7)).empty());
}

// Property writes first check that the id exists. The failure names the id, and an edge id of 2^50
// is printed in decimal.
TEST_F(StoreTest, PropertyWritesToMissingIdsFailAndStoreNothing) {
  auto early = store_.set_node_property(NodeId(0), "early", Value::int64(1));
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().to_text(), "Node not found: 0");
  EXPECT_EQ(store_.set_edge_property(EdgeId(1ULL << 50), "far", Value::int64(2)).error().to_text(),
            "Edge not found: 1125899906842624");
  // The node that later gets the id carries nothing.
  EXPECT_EQ(node(), NodeId(0));
  // The failed write to id 0 left nothing on the node that later took that id.
  EXPECT_TRUE(store_.get_node(NodeId(0))->properties.empty());
  ASSERT_TRUE(store_.set_node_property(NodeId(0), "early", Value::int64(1)));
  EXPECT_EQ(store_.remove_node_property(NodeId(0), "early")->as_int64(), 1);
  // Removal returns the value the first time and nothing after that. It also returns nothing for
  // an unknown key or a missing node.
  EXPECT_FALSE(store_.remove_node_property(NodeId(0), "early"));
  EXPECT_FALSE(store_.remove_node_property(NodeId(0), "never"));
  EXPECT_FALSE(store_.remove_node_property(NodeId(7), "early"));
  // Only early counts, because the removal of never added no key.
  EXPECT_EQ(store_.property_key_count(), 1u);  // empty columns still count
}

// Adding a label the node already has returns false. Adding one to a missing node fails without
// interning the name. After B is removed, the dictionary still holds A and B.
TEST_F(StoreTest, Labels) {
  const NodeId id = node({"A"});
  EXPECT_FALSE(store_.add_label(id, "A"));
  EXPECT_TRUE(store_.add_label(id, "B"));
  EXPECT_FALSE(store_.add_label(NodeId(42), "Ghost"));
  EXPECT_FALSE(store_.label_id("Ghost"));  // the dictionary is untouched
  EXPECT_EQ(store_.label_count(), 2u);
  EXPECT_EQ(store_.nodes_with_label("B"), std::vector<NodeId>{id});
  EXPECT_TRUE(store_.nodes_with_label("Never").empty());
  EXPECT_TRUE(store_.remove_label(id, "B"));
  EXPECT_FALSE(store_.remove_label(id, "B"));
  EXPECT_FALSE(store_.remove_label(id, "Never"));
  EXPECT_TRUE(store_.nodes_with_label("B").empty());
  EXPECT_EQ(store_.label_count(), 2u);
}

// A ReadView at an epoch sees what committed at or before it. new_node, committed at epoch 2, is
// unseen at 0 and 1. old_node, deleted at epoch 3, is seen at 2 but not at 3.
TEST_F(StoreTest, VersionsFollowTheirEpochs) {
  // Each immediate write commits at the next epoch.
  const NodeId old_node = node();
  EXPECT_EQ(store_.current_epoch(), EpochId(1));
  const PinnedSnapshot before_new = store_.pin_snapshot();
  const NodeId new_node = node();
  EXPECT_TRUE(store_.node_visible(old_node, ReadView{EpochId(1)}));
  EXPECT_FALSE(store_.node_visible(new_node, ReadView{EpochId(1)}));
  EXPECT_TRUE(store_.node_visible(new_node, ReadView{EpochId(2)}));
  EXPECT_FALSE(store_.node_visible(new_node, ReadView{EpochId(0)}));
  EXPECT_TRUE(store_.delete_node(old_node, store_.direct_writer()));
  EXPECT_EQ(store_.current_epoch(), EpochId(3));
  EXPECT_TRUE(store_.get_node(old_node, EpochId(2)));
  EXPECT_FALSE(store_.get_node(old_node, EpochId(3)));
  // The snapshot pinned at epoch 1 lists only old_node, and the latest view lists only new_node.
  EXPECT_EQ(store_.node_ids(before_new.view()), std::vector<NodeId>{old_node});
  EXPECT_EQ(store_.node_ids(), std::vector<NodeId>{new_node});
}

// Neighbours are filtered by a span of type ids. With the visible-neighbour flag on, the KNOWS
// edge to the deleted c is dropped; with it off, the edge is listed.
TEST_F(StoreTest, ExpansionFiltersByTypeAndVisibleNeighbour) {
  const NodeId a = node();
  const NodeId b = node();
  const NodeId c = node();
  const EdgeId knows = edge(a, b, "KNOWS");
  edge(a, c, "LIKES");
  const EdgeId to_deleted = edge(a, c, "KNOWS");
  store_.delete_node(c, store_.direct_writer());
  std::vector<Neighbor> out;
  const EdgeTypeId knows_type = *store_.edge_type_id("KNOWS");
  store_.append_neighbors(a, Direction::Outgoing, store_.current_view(), std::span(&knows_type, 1), false, out);
  EXPECT_EQ(out, (std::vector<Neighbor>{{b, knows}, {c, to_deleted}}));
  out.clear();
  store_.append_neighbors(a, Direction::Outgoing, store_.current_view(), std::span(&knows_type, 1), true, out);
  EXPECT_EQ(out, (std::vector<Neighbor>{{b, knows}}));
}

// The walk visits sources in ascending id order and each source's edges in adjacency order. It
// skips the deleted edge, reaches the edge at id 5,000,000,000, and shows the writer's unpublished
// edge only to that writer, after a's committed edges.
TEST_F(StoreTest, OutEdgeWalkGroupsBySourceAndSkipsEdgesTheViewDoesNotSee) {
  const NodeId a = node();
  const NodeId b = node();
  const EdgeId first = edge(a, b);
  const EdgeId deleted = edge(a, a);
  const EdgeId back = edge(b, a);
  const EdgeId second = edge(a, b);
  store_.delete_edge(deleted, store_.direct_writer());
  const EdgeId far_off(5'000'000'000);
  store_.create_edge_with_id(far_off, b, b, "T");
  PrivateWrites writer(TxId(7), kLatestEpoch);
  const EdgeId unpublished = store_.create_edge(a, a, "T", WriteContext{&writer}).value();

  using Visit = std::pair<NodeId, Neighbor>;
  auto walk = [&](const ReadView& view) {
    std::vector<Visit> visits;
    store_.visit_out_edges(view, [&](NodeId source, const Neighbor& entry) { visits.emplace_back(source, entry); });
    return visits;
  };
  EXPECT_EQ(walk(store_.current_view()),
            (std::vector<Visit>{{a, {b, first}}, {a, {b, second}}, {b, {a, back}}, {b, {b, far_off}}}));
  EXPECT_EQ(walk(writer.view()),
            (std::vector<Visit>{
                {a, {b, first}}, {a, {b, second}}, {a, {a, unpublished}}, {b, {a, back}}, {b, {b, far_off}}}));
}

// The visit reports only positions whose edge holds w. Position 0 has only other, and id 99 does
// not exist. second is listed twice, so it is reported at both 1 and 3.
TEST_F(StoreTest, EdgePropertyVisitReportsPositionsOfEdgesThatHoldTheKey) {
  const NodeId a = node();
  const EdgeId first = edge(a, a);
  const EdgeId second = edge(a, a);
  store_.set_edge_property(second, "w", Value::int64(7));
  store_.set_edge_property(first, "other", Value::int64(1));
  const auto key = store_.edge_property_key("w");
  ASSERT_TRUE(key);
  const std::vector<EdgeId> edges = {first, second, EdgeId(99), second};
  std::vector<std::pair<size_t, int64_t>> seen;
  store_.visit_edge_property(*key, edges, [&](size_t position, const Value& value) {
    seen.emplace_back(position, value.as_int64());
  });
  EXPECT_EQ(seen, (std::vector<std::pair<size_t, int64_t>>{{1, 7}, {3, 7}}));
}

// Creating with a given id raises the counters past it, so the next node is 11 and the next edge
// is 5.
TEST_F(StoreTest, RecoveryCreatesWithGivenIdsAndRaisesTheCounters) {
  store_.create_node_with_id(NodeId(10), labels({"R"}));
  store_.create_edge_with_id(EdgeId(4), NodeId(10), NodeId(10), "LOOP");
  EXPECT_TRUE(store_.get_node(NodeId(10)));
  EXPECT_EQ(node(), NodeId(11));
  EXPECT_EQ(edge(NodeId(10), NodeId(10)), EdgeId(5));
  store_.create_node_with_id(NodeId(10), labels({"S"}));  // replaces
  // The replaced node's label R leaves the index, and S takes its place.
  EXPECT_TRUE(store_.nodes_with_label("R").empty());
  EXPECT_EQ(store_.nodes_with_label("S"), std::vector<NodeId>{NodeId(10)});
}

// A writer makes one change of each kind and sees them in its own view. revert then puts the store
// back as it was before them, with the writer's change list empty.
TEST_F(StoreTest, RevertUndoesEveryKindOfChangeNewestFirst) {
  const NodeId kept = node({"Keep"});
  const NodeId other = node();
  const EdgeId kept_edge = edge(kept, other, "OLD");
  store_.set_node_property(kept, "p", Value::int64(1));
  store_.set_edge_property(kept_edge, "w", Value::int64(5));
  const size_t labels_before = store_.label_count();

  PrivateWrites writes(TxId(9), kLatestEpoch);
  const WriteContext writer{&writes};
  const NodeId created = store_.create_node(labels({"New"}), writer);
  const EdgeId created_edge = store_.create_edge(kept, created, "NEW", writer).value();
  ASSERT_TRUE(store_.set_node_property(created, "c", Value::int64(0), writer));
  ASSERT_TRUE(store_.set_node_property(kept, "p", Value::int64(2), writer));
  ASSERT_TRUE(store_.set_node_property(kept, "q", Value::int64(3), writer));
  // The removal returns the writer's own value 2, not the committed 1.
  EXPECT_EQ(store_.remove_node_property(kept, "p", writer)->as_int64(), 2);
  EXPECT_TRUE(store_.add_label(kept, "Extra", writer));
  EXPECT_TRUE(store_.add_label(created, "Extra", writer));
  EXPECT_TRUE(store_.remove_label(kept, "Keep", writer));
  EXPECT_TRUE(store_.delete_edge(kept_edge, writer));
  EXPECT_TRUE(store_.delete_node(other, writer));
  // The writer sees its work.
  const ReadView own = writes.view();
  EXPECT_FALSE(store_.node_property(kept, "p", own));
  EXPECT_EQ(store_.node_property(kept, "q", own)->as_int64(), 3);
  // Removing Keep and adding Extra leaves one label.
  EXPECT_EQ(store_.node_labels(kept, own).size(), 1u);
  // The created node appears in the label index for its own writer.
  EXPECT_EQ(store_.nodes_with_label(*store_.label_id("Extra"), own), (std::vector<NodeId>{kept, created}));
  EXPECT_FALSE(store_.edge_visible(kept_edge, own));
  EXPECT_FALSE(store_.node_visible(other, own));

  // After revert, the created node and edge are gone and kept_edge is back in kept's adjacency. p,
  // q, w, other and the labels return to their committed state.
  store_.revert(writes);
  EXPECT_TRUE(writes.empty());
  EXPECT_FALSE(store_.get_node(created));
  EXPECT_FALSE(store_.get_edge(created_edge));
  EXPECT_EQ(out_edges(kept), std::vector<EdgeId>{kept_edge});
  EXPECT_EQ(store_.node_property(kept, "p")->as_int64(), 1);
  EXPECT_FALSE(store_.node_property(kept, "q"));
  EXPECT_EQ(store_.edge_property(kept_edge, "w")->as_int64(), 5);
  EXPECT_TRUE(store_.get_node(other));
  EXPECT_EQ(store_.nodes_with_label("Keep"), std::vector<NodeId>{kept});
  EXPECT_TRUE(store_.nodes_with_label("Extra").empty());
  EXPECT_TRUE(store_.nodes_with_label("New").empty());
  EXPECT_EQ(store_.node_count(), 2u);
  EXPECT_EQ(store_.edge_count(), 1u);
  // Dictionaries only grow.
  EXPECT_EQ(store_.label_count(), labels_before + 2);
}

// mark is the change count after the first creation and the first write of x. Reverting to it
// undoes only the later creation and write, and the commit then publishes what is left.
TEST_F(StoreTest, RevertToAMarkKeepsEarlierChanges) {
  const NodeId existing = node();
  PrivateWrites writes(TxId(9), kLatestEpoch);
  const WriteContext writer{&writes};
  const NodeId first = store_.create_node({}, writer);
  ASSERT_TRUE(store_.set_node_property(existing, "x", Value::int64(1), writer));
  const size_t mark = writes.changes().size();
  const NodeId second = store_.create_node({}, writer);
  ASSERT_TRUE(store_.set_node_property(existing, "x", Value::int64(2), writer));
  store_.revert(writes, mark);
  EXPECT_EQ(writes.changes().size(), mark);
  EXPECT_TRUE(store_.node_visible(first, writes.view()));
  EXPECT_FALSE(store_.node_visible(second, writes.view()));
  EXPECT_EQ(store_.node_property(existing, "x", writes.view())->as_int64(), 1);
  commit(writes);
  EXPECT_TRUE(store_.get_node(first));
  EXPECT_FALSE(store_.get_node(second));
  EXPECT_EQ(store_.node_property(existing, "x")->as_int64(), 1);
}

// Deleting every other one of 5000 labelled nodes leaves the 2500 odd ids. The read by name and
// the read by id at a view agree.
TEST_F(StoreTest, ManyDeletionsFromOneLabel) {
  std::vector<NodeId> ids;
  for (int index = 0; index < 5000; ++index) ids.push_back(node({"L"}));
  for (size_t index = 0; index < ids.size(); index += 2) store_.delete_node(ids[index], store_.direct_writer());
  const auto remaining = store_.nodes_with_label("L");
  ASSERT_EQ(remaining.size(), 2500u);
  EXPECT_TRUE(std::all_of(remaining.begin(), remaining.end(), [](NodeId id) { return id.value % 2 == 1; }));
  EXPECT_EQ(store_.nodes_with_label(*store_.label_id("L"), store_.current_view()).size(), 2500u);
}

// Reads by key id at a view return nothing for entities the view cannot see. The pending node's x
// shows only to its writer, and the ids 42 show to nobody.
TEST_F(StoreTest, PropertyReadsAtAViewSeeOnlyVisibleEntities) {
  const NodeId id = node();
  const EdgeId link = edge(id, id);
  store_.set_node_property(id, "x", Value::int64(1));
  store_.set_edge_property(link, "w", Value::int64(2));
  const PropertyKeyId node_key = *store_.node_property_key("x");
  const PropertyKeyId edge_key = *store_.edge_property_key("w");
  EXPECT_EQ(store_.node_property(id, node_key, store_.current_view())->as_int64(), 1);
  EXPECT_EQ(store_.edge_property(link, edge_key, store_.current_view())->as_int64(), 2);

  PrivateWrites writes(TxId(5), store_.current_epoch());
  const WriteContext transaction{&writes};
  const NodeId pending = store_.create_node({}, transaction);
  ASSERT_TRUE(store_.set_node_property(pending, "x", Value::int64(3), transaction));
  EXPECT_FALSE(store_.node_property(pending, node_key, store_.current_view()));
  EXPECT_EQ(store_.node_property(pending, node_key, transaction.view())->as_int64(), 3);
  EXPECT_FALSE(store_.node_property(NodeId(42), node_key, store_.current_view()));
  EXPECT_FALSE(store_.edge_property(EdgeId(42), edge_key, store_.current_view()));
}

// Creations, deletions and edge property changes move graph_version. Node property writes, label
// writes and calls that change nothing leave it where it is.
TEST_F(StoreTest, GraphVersionAdvancesOnWritesThatChangeShapeOrEdgeProperties) {
  // Each step must advance the version (true) or leave it alone (false).
  auto advances = [&](auto&& write) {
    const uint64_t before = store_.graph_version();
    write();
    return store_.graph_version() != before;
  };
  NodeId first;
  NodeId second;
  EdgeId link;
  EXPECT_TRUE(advances([&] { first = node(); }));
  EXPECT_TRUE(advances([&] { second = node(); }));
  EXPECT_TRUE(advances([&] { link = edge(first, second); }));
  EXPECT_TRUE(advances([&] { store_.set_edge_property(link, "w", Value::int64(2)); }));
  EXPECT_TRUE(advances([&] { store_.remove_edge_property(link, "w"); }));
  // The second removal finds no w, so it does not advance the version.
  EXPECT_FALSE(advances([&] { store_.remove_edge_property(link, "w"); }));
  EXPECT_FALSE(advances([&] { store_.set_node_property(first, "x", Value::int64(1)); }));
  EXPECT_FALSE(advances([&] { store_.add_label(first, "L"); }));
  EXPECT_TRUE(advances([&] { store_.create_node_with_id(NodeId(20), {}); }));
  EXPECT_TRUE(advances([&] { store_.create_edge_with_id(EdgeId(20), first, NodeId(20), "T"); }));
  EXPECT_TRUE(advances([&] { store_.delete_edge(link, store_.direct_writer()); }));
  EXPECT_FALSE(advances([&] { store_.delete_edge(link, store_.direct_writer()); }));
  EXPECT_TRUE(advances([&] { store_.delete_node(second, store_.direct_writer()); }));

  // A writer's work changes the graph when it commits, not before, and an
  // undone one never did.
  PrivateWrites writes(TxId(5), kLatestEpoch);
  const WriteContext transaction{&writes};
  // A writer's edge moves the version only when it is published.
  EXPECT_FALSE(advances([&] { ASSERT_TRUE(store_.create_edge(first, first, "T", transaction)); }));
  EXPECT_TRUE(advances([&] { commit(writes); }));
  store_.create_node({}, transaction);
  // Reverting pending work leaves the version as it was.
  EXPECT_FALSE(advances([&] { store_.revert(writes); }));
}

// Batched node reads are checked against point reads at the committed view and at the writer's
// view. The list holds a committed node, one the writer overwrote and relabelled, the writer's new
// node, a missing id and a repeat.
TEST_F(StoreTest, BatchedReadsAnswerAsThePointReadsDo) {
  const NodeId person = node({"Person"});
  const NodeId other = node();
  PrivateWrites writes(TxId(5), kLatestEpoch);
  const WriteContext transaction{&writes};
  const NodeId pending = store_.create_node(labels({"Person"}), transaction);
  ASSERT_TRUE(store_.set_node_property(person, "x", Value::int64(1)));
  ASSERT_TRUE(store_.set_node_property(pending, "x", Value::int64(3), transaction));
  // A private write over a committed value, and a private label change.
  ASSERT_TRUE(store_.set_node_property(other, "x", Value::int64(4), transaction));
  ASSERT_TRUE(store_.add_label(other, "Person", transaction));
  const PropertyKeyId key = *store_.node_property_key("x");
  const LabelId label = *store_.label_id("Person");
  const std::vector<NodeId> nodes = {person, other, pending, NodeId(42), person};
  for (const ReadView& view : {store_.current_view(), transaction.view()}) {
    std::vector<std::optional<Value>> values;
    store_.for_each_node_property(view, key, nodes, [&](size_t position, const Value* value) {
      // Positions arrive one per listed id, in order from 0.
      EXPECT_EQ(position, values.size());
      values.push_back(value == nullptr ? std::nullopt : std::optional<Value>(*value));
    });
    std::vector<std::optional<bool>> carries;
    store_.for_each_node_has_label(view, label, nodes, [&](size_t, std::optional<bool> answer) {
      carries.push_back(answer);
    });
    ASSERT_EQ(values.size(), nodes.size());
    ASSERT_EQ(carries.size(), nodes.size());
    for (size_t position = 0; position < nodes.size(); ++position) {
      EXPECT_EQ(values[position], store_.node_property(nodes[position], key, view)) << position;
      EXPECT_EQ(carries[position], store_.node_has_label(nodes[position], label, view)) << position;
    }
  }

  const EdgeId link = edge(person, other);
  store_.set_edge_property(link, "w", Value::int64(2));
  const PropertyKeyId edge_key = *store_.edge_property_key("w");
  const std::vector<EdgeId> edges = {EdgeId(42), link};
  std::vector<const Value*> seen;
  store_.for_each_edge_property(store_.current_view(), edge_key, edges,
                                [&](size_t, const Value* value) { seen.push_back(value); });
  ASSERT_EQ(seen.size(), 2u);
  // The missing edge 42 is reported at its position as a null value pointer.
  EXPECT_EQ(seen[0], nullptr);
  EXPECT_EQ(seen[1]->as_int64(), 2);
}

// append_neighbor_lists must match one append_neighbors call per source. ends holds the running
// output size after each source, and the call returns how many sources it took.
TEST_F(StoreTest, NeighbourListsOfManySourcesMatchOneByOneReadsAndStopAfterTheSoftLimit) {
  const NodeId a = node();
  const NodeId b = node();
  const NodeId c = node();
  edge(a, b, "KNOWS");
  edge(a, c, "LIKES");
  edge(b, a, "KNOWS");
  edge(c, a, "KNOWS");
  edge(a, a, "KNOWS");
  store_.delete_node(c, store_.direct_writer());
  // The sources include a missing id, the deleted c and a repeat of a.
  const std::vector<NodeId> sources = {a, b, NodeId(42), c, a};
  const EdgeTypeId knows = *store_.edge_type_id("KNOWS");
  for (Direction direction : {Direction::Outgoing, Direction::Incoming, Direction::Both}) {
    for (bool visible_neighbor : {false, true}) {
      std::vector<Neighbor> expected;
      std::vector<size_t> expected_ends;
      for (NodeId source : sources) {
        store_.append_neighbors(source, direction, store_.current_view(), std::span(&knows, 1), visible_neighbor,
                                expected);
        expected_ends.push_back(expected.size());
      }
      std::vector<Neighbor> out;
      std::vector<size_t> ends;
      EXPECT_EQ(store_.append_neighbor_lists(sources, direction, store_.current_view(), std::span(&knows, 1),
                                             visible_neighbor, SIZE_MAX, out, ends),
                sources.size());
      EXPECT_EQ(out, expected);
      EXPECT_EQ(ends, expected_ends);
    }
  }
  std::vector<Neighbor> out;
  std::vector<size_t> ends;
  // With a soft limit of 1 and every type, a's whole list of three edges (to b, to c and to
  // itself) goes out before the read stops. So it takes one source, and ends is {3}.
  EXPECT_EQ(store_.append_neighbor_lists(sources, Direction::Outgoing, store_.current_view(), {}, false, 1, out, ends),
            1u);
  EXPECT_EQ(ends, std::vector<size_t>{3});
}

}  // namespace
}  // namespace velmora
