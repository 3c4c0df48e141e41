/*
 * Pins the printed forms of identifiers and keys, and the ordering and equality they rely on.
 */
#include "core/common/ids.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(IdsTest, PrintedForms) {
  EXPECT_EQ(debug_text(NodeId::invalid()), "NodeId(INVALID)");
  EXPECT_EQ(debug_text(EdgeId::invalid()), "EdgeId(INVALID)");
  EXPECT_EQ(debug_text(NodeId(0)), "NodeId(0)");
  // One below the sentinel is an ordinary id and prints as its number.
  EXPECT_EQ(debug_text(NodeId(NodeId::kInvalidRaw - 1)), "NodeId(18446744073709551614)");
  EXPECT_EQ(to_string(NodeId(7)), "7");
  EXPECT_EQ(to_string(EdgeId(9)), "9");
  EXPECT_EQ(debug_text(EpochId(3)), "EpochId(3)");
  // A quote inside the key is escaped with a backslash by append_quoted.
  EXPECT_EQ(debug_text(PropertyKey("na\"me")), "PropertyKey(\"na\\\"me\")");
  EXPECT_EQ(debug_text(EntityId::node(NodeId(7))), "Node(NodeId(7))");
  EXPECT_EQ(debug_text(EntityId::edge(EdgeId(2))), "Edge(EdgeId(2))");
  EXPECT_EQ(debug_text(EntityId::node(NodeId(7)), true), "Node(\n    NodeId(7),\n)");
}

TEST(IdsTest, OnlyTheAllOnesValueIsInvalid) {
  EXPECT_TRUE(NodeId::invalid().is_invalid());
  EXPECT_FALSE(NodeId(0).is_invalid());
  EXPECT_LT(NodeId(1), NodeId(2));
  EXPECT_LT(PropertyKey("a"), PropertyKey("b"));
  // Equal raw values of different kinds stay distinct, since the kind takes part in comparison.
  EXPECT_NE(EntityId::node(NodeId(1)), EntityId::edge(EdgeId(1)));
}

}  // namespace
}  // namespace velmora
