/*
 * Tests of the snapshot format, driven through write_snapshot, verify_snapshot, load_snapshot and
 * the lower decoders, with VectorSource feeding a graph in and VectorSink collecting what a load
 * hands back. Round trips are compared as describe() text, so every field and the order of
 * entities, labels and properties must match. Other tests build files by hand from section(),
 * varints() and the two file starts, so that each single fault in framing, ordering, counts or
 * content can be fed to the loader and shown to be refused. Write-side tests check the writer's
 * ordering rules, that counters are raised above written ids, and that a failed write leaves no
 * file behind.
 */
#include "adapters/storage/wal/snapshot.h"

#include <gtest/gtest.h>

#include "adapters/storage/wal/encoding.h"
#include "adapters/storage/wal/test_support.h"

namespace velmora {
namespace {

using log_format::SnapshotSection;
using testing::flip_bit;
using testing::make_edge;
using testing::make_node;
using testing::ScratchDirectory;
using testing::VectorSink;
using testing::VectorSource;

// Renders a node as its id, its labels in stored order (each followed by a comma), then each
// property as key=debug text in stored order; one node 0 with label A and no properties gives
// "Node 0 [A,]".
std::string describe(const Node& node) {
  std::string text = "Node " + std::to_string(node.id.value) + " [";
  for (const SharedString& label : node.labels) text += label.str() + ",";
  text += "]";
  for (const auto& [key, value] : node.properties) text += " " + key.text().str() + "=" + value.debug_text();
  return text;
}

// Renders an edge as id, source->target, type and its properties in stored order, as in "Edge 0
// 0->0 T".
std::string describe(const Edge& edge) {
  std::string text = "Edge " + std::to_string(edge.id.value) + " " + std::to_string(edge.source.value) + "->" +
                     std::to_string(edge.target.value) + " " + edge.type.str();
  for (const auto& [key, value] : edge.properties) text += " " + key.text().str() + "=" + value.debug_text();
  return text;
}

// The kind is printed as the integer of its ValueTag, so an Int64 label shows as 2 in the expected
// text further down.
std::string describe(const SnapshotKeys& keys) {
  std::string text = "Keys " + keys.label + " by " + keys.column + " " + std::to_string(static_cast<int>(keys.kind));
  for (const auto& [value, node] : keys.entries) text += " " + value.debug_text() + "=" + std::to_string(node.value);
  return text;
}

// Turning whole vectors into text lets one EXPECT_EQ compare both contents and order and print
// readable differences.
template <typename Entity>
std::vector<std::string> describe_all(const std::vector<Entity>& entities) {
  std::vector<std::string> texts;
  for (const Entity& entity : entities) texts.push_back(describe(entity));
  return texts;
}

// Covers every value kind including nested list and map, a node with no labels, node ids out of
// order (0, 7, 3), a self-loop edge, edge ids out of order, a key naming a missing node and an
// empty key list.
VectorSource small_graph() {
  VectorSource source;
  source.nodes.push_back(make_node(0, {"Person", "Admin"},
                                   {{PropertyKey("name"), Value::string("Ann")},
                                    {PropertyKey("age"), Value::int64(-34)},
                                    {PropertyKey("score"), Value::float64(2.5)},
                                    {PropertyKey("ok"), Value::boolean(true)},
                                    {PropertyKey("none"), Value::null()},
                                    {PropertyKey("blob"), Value::bytes(std::string("\0\1", 2))},
                                    {PropertyKey("born"), Value::timestamp({-5})},
                                    {PropertyKey("tags"), Value::list({Value::string("a"), Value::int64(1)})},
                                    {PropertyKey("map"), Value::map({{PropertyKey("k"), Value::list({})}})}}));
  source.nodes.push_back(make_node(7, {}, {}));
  source.nodes.push_back(make_node(3, {"Person"}, {{PropertyKey("name"), Value::string("Bob")}}));
  source.edges.push_back(make_edge(4, 0, 3, "KNOWS", {{PropertyKey("since"), Value::int64(2020)}}));
  source.edges.push_back(make_edge(2, 3, 3, "SELF", {}));
  // Node 9's key outlived the node.
  source.keys.push_back(
      {"Person", "name", ValueTag::String, {{Value::string("Ann"), NodeId(0)}, {Value::string("Bob"), NodeId(3)}, {Value::string("Cy"), NodeId(9)}}});
  source.keys.push_back({"Admin", "no", ValueTag::Int64, {{Value::int64(-5), NodeId(0)}}});
  source.keys.push_back({"Empty", "k", ValueTag::Float64, {}});
  // Higher than any id present: the highest ids were deleted.
  source.counters_value = {20, 9};
  return source;
}

// Fields in SnapshotInfo order: sequence 5, epoch 11, tx 3, then time_ms.
const SnapshotInfo kInfo{5, EpochId(11), TxId(3), 1700000000000};

// Takes the source by value so a temporary or a test's local copy can be handed to write_snapshot,
// which needs a mutable source; the returned size must equal the file's length.
std::string snapshot_bytes(VectorSource source, const ScratchDirectory& directory) {
  const auto path = directory / "snapshot";
  auto size = write_snapshot(path, kInfo, source);
  EXPECT_TRUE(size.has_value()) << size.error().to_text();
  std::string bytes = testing::read_file(path);
  EXPECT_EQ(bytes.size(), size.value_or(0));
  return bytes;
}

// Frames a section as the tests expect the format: one kind byte, the payload length as four
// little-endian bytes, the payload, then a crc32 taken over everything before it.
std::string section(SnapshotSection kind, std::string_view payload) {
  std::string bytes(1, static_cast<char>(kind));
  bytes += testing::u32_bytes(static_cast<uint32_t>(payload.size()));
  bytes += payload;
  return bytes + testing::u32_bytes(crc32(bytes));
}

// Each Encoder appends to the same string, so the varints end up back to back in argument order.
std::string varints(std::initializer_list<uint64_t> values) {
  std::string out;
  for (uint64_t value : values) Encoder(out).put_varint(value);
  return out;
}

// A file of the first version, and of the current one.
std::string file_start() { return std::string(log_format::kSnapshotMagic) + testing::u32_bytes(1); }
// Keys sections are accepted only under this start; under file_start the same keys are refused.
std::string newest_start() {
  return std::string(log_format::kSnapshotMagic) + testing::u32_bytes(log_format::kSnapshotVersion);
}

// Full round trip through the file path: write, verify the structure alone, then decode everything
// into a sink.
TEST(SnapshotTest, WritesAndLoadsAGraph) {
  ScratchDirectory directory;
  VectorSource source = small_graph();
  auto size = write_snapshot(directory / "snapshot", kInfo, source);
  ASSERT_TRUE(size.has_value()) << size.error().to_text();
  // The temporary file must be gone once the snapshot has been renamed into place.
  EXPECT_FALSE(std::filesystem::exists(directory / "snapshot.tmp"));

  auto verified = verify_snapshot(directory / "snapshot");
  ASSERT_TRUE(verified.has_value()) << verified.error().to_text();
  EXPECT_EQ(*verified, kInfo);

  VectorSink sink;
  auto info = load_snapshot(directory / "snapshot", sink);
  ASSERT_TRUE(info.has_value()) << info.error().to_text();
  EXPECT_EQ(*info, kInfo);
  EXPECT_EQ(describe_all(sink.nodes), describe_all(source.nodes));
  EXPECT_EQ(describe_all(sink.edges), describe_all(source.edges));
  EXPECT_EQ(describe_all(sink.keys), describe_all(source.keys));
  // The given counters survive because they already exceed the highest ids written (node 7, edge
  // 4).
  EXPECT_EQ(sink.counters, (SnapshotCounters{20, 9}));
}

// 60000 keys of about 35 bytes each are too many for one section, so the writer must split one
// label's keys into parts, each repeating label and column.
TEST(SnapshotTest, KeysLargerThanASectionComeBackInPartsOfOneLabel) {
  ScratchDirectory directory;
  VectorSource source;
  SnapshotKeys keys{"L", "id", ValueTag::String, {}};
  for (uint64_t id = 0; id < 60000; ++id) keys.entries.emplace_back(Value::string(std::string(30, 'k') + std::to_string(id)), NodeId(id));
  source.keys.push_back(keys);
  VectorSink sink;
  ASSERT_TRUE(load_snapshot_bytes(snapshot_bytes(source, directory), sink).has_value());
  // At least two parts must arrive, and joined in arrival order they must equal the original
  // entries exactly.
  ASSERT_GT(sink.keys.size(), 1u);
  SnapshotKeys joined{"L", "id", ValueTag::String, {}};
  for (const SnapshotKeys& part : sink.keys) {
    EXPECT_EQ(part.label + part.column, "Lid");
    joined.entries.insert(joined.entries.end(), part.entries.begin(), part.entries.end());
  }
  EXPECT_EQ(describe(joined), describe(keys));
}

// A string value under an Int64 label is refused, while an Int64 value is accepted; once keys have
// been written, a node is refused because keys must come last.
TEST(SnapshotTest, KeysComeLastAndAreOfTheirLabelsKind) {
  ScratchDirectory directory;
  auto writer = SnapshotWriter::create(directory / "snapshot", kInfo);
  ASSERT_TRUE(writer.has_value());
  EXPECT_FALSE((*writer)->add_keys({"L", "k", ValueTag::Int64, {{Value::string("x"), NodeId(1)}}}).has_value());
  ASSERT_TRUE((*writer)->add_keys({"L", "k", ValueTag::Int64, {{Value::int64(1), NodeId(1)}}}).has_value());
  EXPECT_FALSE((*writer)->add_node(small_graph().nodes[0]).has_value());
}

// Counters of {0, 0} are raised to one past the highest id written: nodes 0, 7, 3 give 8 and edges
// 4, 2 give 5.
TEST(SnapshotTest, CountersNeverFallBelowTheIdsWritten) {
  ScratchDirectory directory;
  VectorSource source = small_graph();
  source.counters_value = {0, 0};
  VectorSink sink;
  ASSERT_TRUE(load_snapshot_bytes(snapshot_bytes(source, directory), sink).has_value());
  EXPECT_EQ(sink.counters, (SnapshotCounters{8, 5}));
}

// Even with no entities, load_counters must be called, which sets the sink's optional counters to
// {0, 0}.
TEST(SnapshotTest, AnEmptyGraph) {
  ScratchDirectory directory;
  VectorSink sink;
  auto info = load_snapshot_bytes(snapshot_bytes(VectorSource(), directory), sink);
  ASSERT_TRUE(info.has_value()) << info.error().to_text();
  EXPECT_TRUE(sink.nodes.empty() && sink.edges.empty());
  EXPECT_EQ(sink.counters, (SnapshotCounters{0, 0}));
}

// Many nodes with 60-byte values push the file over several sections, and the labels and keys
// change every thousand nodes, so later sections must bring names of their own.
TEST(SnapshotTest, AGraphLargerThanASectionSpansSeveralWithTheirOwnNames) {
  ScratchDirectory directory;
  VectorSource source;
  for (uint64_t id = 0; id < 30000; ++id) {
    // Every thousandth node brings a new label and key, so later sections
    // introduce names of their own.
    const std::string suffix = std::to_string(id / 1000);
    source.nodes.push_back(make_node(id, {"L" + suffix},
                                     {{PropertyKey("k" + suffix), Value::string(std::string(60, 'a' + id % 26))}}));
  }
  // Targets (id * 7) % 30000 always fall within the node ids 0..29999.
  for (uint64_t id = 0; id < 30000; ++id) source.edges.push_back(make_edge(id, id, (id * 7) % 30000, "T", {}));
  const std::string bytes = snapshot_bytes(source, directory);
  // size_t{2} << 20 is 2 MiB, which makes sure the file really is large.
  EXPECT_GT(bytes.size(), size_t{2} << 20);
  VectorSink sink;
  auto info = load_snapshot_bytes(bytes, sink);
  ASSERT_TRUE(info.has_value()) << info.error().to_text();
  EXPECT_EQ(describe_all(sink.nodes), describe_all(source.nodes));
  EXPECT_EQ(describe_all(sink.edges), describe_all(source.edges));
}

// Every strict prefix, from the empty file to one byte short, must be refused both by
// verify_snapshot on a file and by load_snapshot_bytes in memory.
TEST(SnapshotTest, EveryTruncationIsRefused) {
  ScratchDirectory directory;
  const std::string bytes = snapshot_bytes(small_graph(), directory);
  for (size_t size = 0; size < bytes.size(); ++size) {
    testing::write_file(directory / "cut", bytes.substr(0, size));
    EXPECT_FALSE(verify_snapshot(directory / "cut").has_value()) << size;
    VectorSink sink;
    EXPECT_FALSE(load_snapshot_bytes(bytes.substr(0, size), sink).has_value()) << size;
  }
}

// Flips each bit of the file in turn, covering magic, version, framing, payloads and checksums;
// every single flip must make the load fail.
TEST(SnapshotTest, EveryBitFlipIsRefused) {
  ScratchDirectory directory;
  const std::string bytes = snapshot_bytes(small_graph(), directory);
  for (size_t bit = 0; bit < bytes.size() * 8; ++bit) {
    std::string damaged = bytes;
    flip_bit(damaged, bit);
    VectorSink sink;
    EXPECT_FALSE(load_snapshot_bytes(damaged, sink).has_value()) << "bit " << bit;
  }
  // One stray byte after the End section must be refused as well.
  std::string stray = bytes + "x";
  VectorSink sink;
  EXPECT_FALSE(load_snapshot_bytes(stray, sink).has_value());
}

// Each case below is correctly checksummed, so only the structure or content checks can reject it.
TEST(SnapshotTest, WellChecksummedButMalformedContentIsRefused) {
  const std::string header = section(SnapshotSection::Header, varints({5, 11, 3, 0}));
  const std::string end = section(SnapshotSection::End, varints({0, 0, 0, 0, 0}));
  // One node 0 with label name 0 ("A").
  const std::string nodes = section(SnapshotSection::Nodes, varints({1, 1}) + "A" + varints({1, 0, 1, 0, 0}));
  // One edge 0 of type "T", a name of its own.
  const std::string edges = section(SnapshotSection::Edges, varints({1, 1}) + "T" + varints({1, 0, 0, 0, 1, 0}));
  // Label "L" keyed by "k": Int64 keys, one naming node 1.
  const std::string keys = section(SnapshotSection::Keys, std::string("\x01L\x01k\x02\x01\x01\x02\x02", 9));
  // Each case pairs a file with the reason printed if it is loaded by mistake.
  const struct {
    std::string bytes;
    const char* why;
  } cases[] = {
      {"VELMSNAX" + testing::u32_bytes(1) + header + end, "wrong magic"},
      {std::string(log_format::kSnapshotMagic) + testing::u32_bytes(log_format::kSnapshotVersion + 1) + header + end,
       "unknown version"},
      {std::string(log_format::kSnapshotMagic) + testing::u32_bytes(0) + header + end, "version 0"},
      {file_start() + header + keys + end, "keys in a file of the version before them"},
      {newest_start() + header + keys + nodes + end, "nodes after keys"},
      {newest_start() + header + section(SnapshotSection::Keys, "\x01L\x01k\x02\x01\x01\x04\x01x") + end,
       "a key of another kind than its label's"},
      {newest_start() + header + section(SnapshotSection::Keys, std::string("\x01L\x01k\x09\x00", 6)) + end, "unknown key kind"},
      {newest_start() + header + section(SnapshotSection::Keys, "\x01L\x01k\x02\x05\x01\x02\x02") + end,
       "key count beyond the section"},
      {file_start() + end, "no header"},
      {file_start() + header + header + end, "two headers"},
      {file_start() + header, "no end"},
      {file_start() + header + end + end, "something after the end"},
      {file_start() + header + section(SnapshotSection(9), "") + end, "unknown section"},
      {file_start() + header + edges + nodes + end, "nodes after edges"},
      {file_start() + header + nodes + end, "end counts differ from the contents"},
      {file_start() + section(SnapshotSection::Header, varints({5, 11, 3})) + end, "short header"},
      {file_start() + header + section(SnapshotSection::Nodes, varints({0, 1, 0, 1, 5, 0})) + end,
       "unknown label number"},
      {file_start() + header +
           section(SnapshotSection::Nodes, varints({0, 1}) + "\xFD" + std::string(8, '\xFF') + varints({0, 0})) + end,
       "invalid node id"},
      {file_start() + header + section(SnapshotSection::Nodes, varints({0, 200, 0, 0, 0})) + end,
       "node count beyond the section"},
      {file_start() + header + section(SnapshotSection::Nodes, varints({0, 1, 0, 0, 0, 9})) + end,
       "stray bytes in a section"},
  };
  // Every case must fail to load, whatever part of the graph the sink may have received first.
  for (const auto& test : cases) {
    VectorSink sink;
    auto loaded = load_snapshot_bytes(test.bytes, sink);
    EXPECT_FALSE(loaded.has_value()) << test.why;
  }
  // The pieces themselves are sound: put together rightly, they load.
  VectorSink sink;
  // The same pieces in the right order load, which shows the failures above come from the one
  // fault each case adds.
  auto loaded = load_snapshot_bytes(file_start() + header + nodes + edges + section(SnapshotSection::End, varints({1, 1, 2, 1, 1})), sink);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_text();
  EXPECT_EQ(describe_all(sink.nodes), (std::vector<std::string>{"Node 0 [A,]"}));
  EXPECT_EQ(describe_all(sink.edges), (std::vector<std::string>{"Edge 0 0->0 T"}));
  VectorSink with_keys;
  // The keys section loads only under newest_start, after nodes and edges and before End.
  loaded = load_snapshot_bytes(newest_start() + header + nodes + edges + keys + section(SnapshotSection::End, varints({1, 1, 2, 1, 1})), with_keys);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_text();
  EXPECT_EQ(describe_all(with_keys.keys), (std::vector<std::string>{"Keys L by k 2 Int64(1)=1"}));
}

// Feeds payloads straight to decode_entity_section, bypassing checksums, and requires every
// refusal to be a Serialization error.
TEST(SnapshotTest, EntitySectionsCheckTheirNamesAndKeys) {
  const struct {
    SnapshotSection kind;
    std::string payload;
    const char* why;
  } cases[] = {
      // Names "a" and "b"; a node with properties b then a.
      {SnapshotSection::Nodes, varints({2, 1}) + "a" + varints({1}) + "b" + varints({1, 0, 0, 2, 1, 0, 0, 0}),
       "keys out of order"},
      {SnapshotSection::Nodes, varints({1, 1}) + "a" + varints({1, 0, 0, 2, 0, 0, 0, 0}), "key repeated"},
      {SnapshotSection::Nodes, varints({1, 1}) + "\xFF" + varints({0}), "name not UTF-8"},
      {SnapshotSection::Edges, varints({0, 1, 0, 1, 2, 0, 0}), "unknown edge type number"},
      {SnapshotSection::Nodes, varints({1, 1}) + "a" + varints({1, 0, 0, 1, 0, 9}), "unknown value tag"},
  };
  for (const auto& test : cases) {
    // Names start empty in every case, so a payload can use only the name numbers it introduces
    // itself.
    std::vector<SharedString> names;
    VectorSink sink;
    uint64_t count = 0;
    auto decoded = decode_entity_section(test.kind, test.payload, names, sink, count);
    ASSERT_FALSE(decoded.has_value()) << test.why;
    EXPECT_EQ(decoded.error().kind(), ErrorKind::Serialization) << test.why;
  }
}

// After one edge has been written, a node is refused.
TEST(SnapshotTest, NodesMustComeBeforeEdges) {
  ScratchDirectory directory;
  VectorSource source = small_graph();
  source.nodes.clear();
  auto writer = SnapshotWriter::create(directory / "snapshot", kInfo);
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE((*writer)->add_edge(small_graph().edges[0]).has_value());
  EXPECT_FALSE((*writer)->add_node(small_graph().nodes[0]).has_value());
}

// A source that fails after one node must make write_snapshot return that same error and leave the
// directory empty, temporary file included.
TEST(SnapshotTest, AFailedWriteLeavesNoFile) {
  ScratchDirectory directory;
  class FailingSource final : public SnapshotSource {
   public:
    Status write_entities(SnapshotOutput& out) override {
      if (Status status = out.add_node(make_node(1, {}, {})); !status) return status;
      return failure(Error::internal("source failed"));
    }
    SnapshotCounters counters() override { return {}; }
  } failing;
  auto written = write_snapshot(directory / "snapshot", kInfo, failing);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().to_text(), "Internal error: source failed");
  EXPECT_TRUE(std::filesystem::is_empty(directory.path()));

  // A disk that fills up part-way.
  VectorSource large;
  // About 2 MB of node data, well past the 1 MiB limit set below.
  for (uint64_t id = 0; id < 20000; ++id) {
    large.nodes.push_back(make_node(id, {}, {{PropertyKey("p"), Value::string(std::string(100, 'x'))}}));
  }
  {
    // The limit lasts only for this scope; running out of space must give an Io error.
    testing::FileSizeLimit limit(1 << 20);
    auto full = write_snapshot(directory / "snapshot", kInfo, large);
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().kind(), ErrorKind::Io);
  }
  // After the full-disk failure the directory must again be empty.
  EXPECT_TRUE(std::filesystem::is_empty(directory.path()));
}

}  // namespace
}  // namespace velmora
