/*
 * Pins the numeric positions of LogicalTypeId and checks that LogicalType equality and printing
 * follow structure rather than object identity.
 */
#include "core/common/logical_type.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// These numbers are fixed by the header, so a reordered enum fails here before the name table goes
// out of step.
TEST(LogicalTypeTest, PositionsAreFixed) {
  EXPECT_EQ(static_cast<int>(LogicalTypeId::Any), 0);
  EXPECT_EQ(static_cast<int>(LogicalTypeId::Bool), 2);
  EXPECT_EQ(static_cast<int>(LogicalTypeId::Int64), 6);
  EXPECT_EQ(static_cast<int>(LogicalTypeId::Float64), 8);
  EXPECT_EQ(static_cast<int>(LogicalTypeId::String), 9);
  EXPECT_EQ(static_cast<int>(LogicalTypeId::List), 15);
  EXPECT_EQ(static_cast<int>(LogicalTypeId::Map), 16);
  EXPECT_EQ(static_cast<int>(LogicalTypeId::Struct), 17);
  EXPECT_EQ(static_cast<int>(LogicalTypeId::Node), 18);
  EXPECT_EQ(static_cast<int>(LogicalTypeId::Edge), 19);
  EXPECT_EQ(kLogicalTypeCount, 21);
}

// The arguments rely on the implicit conversion from LogicalTypeId, so list(LogicalTypeId::String)
// builds a List of String.
TEST(LogicalTypeTest, EqualityIsStructural) {
  EXPECT_EQ(LogicalType(LogicalTypeId::Int64), LogicalType(LogicalTypeId::Int64));
  EXPECT_NE(LogicalType(LogicalTypeId::Int64), LogicalType(LogicalTypeId::Int32));
  EXPECT_EQ(LogicalType::list(LogicalTypeId::String), LogicalType::list(LogicalTypeId::String));
  EXPECT_NE(LogicalType::list(LogicalTypeId::String), LogicalType::list(LogicalTypeId::Int64));
  EXPECT_NE(LogicalType::map(LogicalTypeId::String, LogicalTypeId::Int64),
            LogicalType::map(LogicalTypeId::String, LogicalTypeId::Float64));
  const auto point = LogicalType::structure({{"x", LogicalTypeId::Float64}, {"y", LogicalTypeId::Float64}});
  EXPECT_EQ(point, LogicalType::structure({{"x", LogicalTypeId::Float64}, {"y", LogicalTypeId::Float64}}));
  // A struct with fewer fields differs even when the shared prefix matches.
  EXPECT_NE(point, LogicalType::structure({{"x", LogicalTypeId::Float64}}));
  // Same field count, but a different name in the second field makes the types unequal.
  EXPECT_NE(point, LogicalType::structure({{"x", LogicalTypeId::Float64}, {"z", LogicalTypeId::Float64}}));
  EXPECT_EQ(point.to_string(), "Struct(x: Float64, y: Float64)");
}

}  // namespace
}  // namespace velmora
