/*
 * Checks that encoding a change directly gives the same bytes as encoding its record, that those
 * bytes decode back to the same change, and that a refused value leaves the output untouched.
 */
#include "adapters/storage/wal/wal_commit_log.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "adapters/storage/wal/log_format.h"

namespace velmora {
namespace {

// One or more changes of each kind, including an empty label list, a long non-ASCII label list, an
// edge endpoint of 2^32, an empty property key, nested list and map values and a two-label key
// import, so that each encoding branch and its length fields are exercised.
std::vector<CommittedChange> every_kind() {
  ImportedKeys keys;
  keys.labels = {"Person", "Admin"};
  keys.column = "uid";
  keys.first = NodeId(7);
  keys.values = std::make_shared<const std::vector<Value>>(std::vector<Value>{Value::string("a"), Value::int64(-3)});
  return {
      CommittedChange::create_node(NodeId(0), {}),
      CommittedChange::create_node(NodeId(300), {"A", "Bé", std::string(300, 'x')}),
      CommittedChange::create_edge(EdgeId(70000), NodeId(1), NodeId(4294967296), "KNOWS"),
      CommittedChange::delete_node(NodeId(251)),
      CommittedChange::delete_edge(EdgeId(65536)),
      CommittedChange::set_node_property(NodeId(2), "age", Value::int64(-1)),
      CommittedChange::set_node_property(NodeId(2), "tags",
                                         Value::list({Value::string("a"), Value::null(), Value::float64(0.5)})),
      CommittedChange::set_edge_property(EdgeId(3), "w", Value::map({{PropertyKey("b"), Value::boolean(true)}, {PropertyKey("a"), Value::null()}})),
      CommittedChange::remove_node_property(NodeId(4), "age"),
      CommittedChange::remove_edge_property(EdgeId(5), ""),
      CommittedChange::add_label(NodeId(6), "L"),
      CommittedChange::remove_label(NodeId(6), "L"),
      CommittedChange::import_keys(keys),
  };
}

TEST(WalCommitLogTest, ChangesEncodeAsTheirRecordsDo) {
  for (const CommittedChange& change : every_kind()) {
    SCOPED_TRACE(change.debug_text());
    // Starting from six bytes of text checks that encode_change appends rather than overwrites;
    // substr(6) then skips them before decoding.
    std::string direct = "prefix";
    ASSERT_TRUE(encode_change(change, direct).has_value());
    std::string through_record = "prefix";
    ASSERT_TRUE(encode_record(to_record(change), through_record).has_value());
    EXPECT_EQ(direct, through_record);
    auto decoded = decode_record(std::string_view(direct).substr(6));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_text();
    auto back = to_change(*decoded);
    ASSERT_TRUE(back.has_value());
    // The round trip is compared through the debug_text of the original change and of the decoded
    // one.
    EXPECT_EQ(back->debug_text(), change.debug_text());
  }
}

TEST(WalCommitLogTest, AValueTooDeepLeavesTheOutputAsItWas) {
  Value deep = Value::int64(1);
  // Wraps the int in kMaxValueNesting + 1 lists, a depth that encode_change refuses.
  for (size_t level = 0; level <= log_format::kMaxValueNesting; ++level) deep = Value::list({deep});
  std::string out = "kept";
  auto refused = encode_change(CommittedChange::set_edge_property(EdgeId(1), "deep", deep), out);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::Serialization);
  EXPECT_EQ(out, "kept");
}

}  // namespace
}  // namespace velmora
