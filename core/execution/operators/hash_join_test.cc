/*
 * Checks the hash join and union operators over small in-memory sources: which key pairs join
 * under each join type, how null keys and keyless joins behave, how output splits into chunks,
 * that reset replays the stream, and the exact error texts. The helper `join` wraps two (key, tag)
 * row lists in sources, runs the join on column 0 (or on no keys), drains it, and yields no rows
 * after recording any failure.
 */
#include "core/execution/operators/hash_join.h"

#include <gtest/gtest.h>

#include "core/execution/operators/union.h"
#include "core/execution/test_support.h"

namespace velmora {
namespace {

using namespace testing;

// Inputs carry a key of any kind and a string tag; `kFour` is the joined row, the probe pair
// followed by the build pair.
const std::vector<LogicalType> kPair = {LogicalTypeId::Any, LogicalTypeId::String};
const std::vector<LogicalType> kFour = {LogicalTypeId::Any, LogicalTypeId::String, LogicalTypeId::Any,
                                        LogicalTypeId::String};

// Probe rows (key, tag) joined with build rows (key, tag) on the keys.
Rows join(JoinType type, const Rows& probe, const Rows& build, bool on_keys = true) {
  // Semi and anti joins emit only the probe columns, so they get the two-column schema and every
  // other type gets four.
  const bool probe_only = type == JoinType::Semi || type == JoinType::Anti;
  // An empty key list makes every pair of rows join, which the cross and keyless inner checks rely
  // on.
  std::vector<size_t> keys = on_keys ? std::vector<size_t>{0} : std::vector<size_t>{};
  auto op = make_hash_join(source(kPair, {probe}), source(kPair, {build}), keys, keys, type, probe_only ? kPair : kFour);
  auto drained = drain(*op);
  EXPECT_TRUE(drained) << drained.error().message();
  return drained ? drained->rows : Rows{};
}

// Both sides hold two rows keyed 2 and one null key, so an inner join gives 2 × 2 = 4 pairs and
// the null rows exercise null handling.
const Rows kProbe = {{I(1), S("p1")}, {I(2), S("p2")}, {I(2), S("p2b")}, {N(), S("pn")}};
const Rows kBuild = {{I(2), S("b2")}, {I(2), S("b2b")}, {I(3), S("b3")}, {N(), S("bn")}};

TEST(HashJoinTest, InnerJoinMatchesEveryPairOfEqualKeysButNoNulls) {
  EXPECT_ROWS(join(JoinType::Inner, kProbe, kBuild),
              {{I(2), S("p2"), I(2), S("b2")},
               {I(2), S("p2"), I(2), S("b2b")},
               {I(2), S("p2b"), I(2), S("b2")},
               {I(2), S("p2b"), I(2), S("b2b")}});
  // Int64 1 and Float64 1.0 differ in kind, so they do not join.
  EXPECT_TRUE(join(JoinType::Inner, {{I(1), S("p")}}, {{F(1.0), S("b")}}).empty());
}

TEST(HashJoinTest, OuterJoinsKeepUnmatchedRows) {
  // In a left join the probe's null key meets the build's null key, so "pn" pairs with "bn"; "p1"
  // has no partner and gets null build columns.
  EXPECT_ROWS(join(JoinType::Left, kProbe, kBuild),
              {{I(1), S("p1"), N(), N()},
               {I(2), S("p2"), I(2), S("b2")},
               {I(2), S("p2"), I(2), S("b2b")},
               {I(2), S("p2b"), I(2), S("b2")},
               {I(2), S("p2b"), I(2), S("b2b")},
               {N(), S("pn"), N(), S("bn")}});
  // Build rows "b3" and "bn" find no probe partner (the probe has no null key), so they follow the
  // matches with null probe columns.
  EXPECT_ROWS(join(JoinType::Right, {{I(2), S("p2")}}, kBuild),
              {{I(2), S("p2"), I(2), S("b2")},
               {I(2), S("p2"), I(2), S("b2b")},
               {N(), N(), I(3), S("b3")},
               {N(), N(), N(), S("bn")}});
  // The unmatched probe row stays in probe order while the unmatched build row "b4" comes last.
  EXPECT_ROWS(join(JoinType::Full, {{I(1), S("p1")}, {I(3), S("p3")}}, {{I(3), S("b3")}, {I(4), S("b4")}}),
              {{I(1), S("p1"), N(), N()}, {I(3), S("p3"), I(3), S("b3")}, {N(), N(), I(4), S("b4")}});
  // An empty build input still lets a left join emit the probe row, padded with nulls.
  EXPECT_ROWS(join(JoinType::Left, {{I(1), S("p1")}}, {}), {{I(1), S("p1"), N(), N()}});
}

TEST(HashJoinTest, SemiAntiAndCross) {
  EXPECT_ROWS(join(JoinType::Semi, kProbe, kBuild), {{I(2), S("p2")}, {I(2), S("p2b")}});
  // Anti keeps "pn" because a null key never matches in an anti join.
  EXPECT_ROWS(join(JoinType::Anti, kProbe, kBuild), {{I(1), S("p1")}, {N(), S("pn")}});
  // With no keys, 4 probe rows × 4 build rows = 16, null keys included.
  EXPECT_EQ(join(JoinType::Cross, kProbe, kBuild, false).size(), 16u);
  EXPECT_EQ(join(JoinType::Inner, kProbe, kBuild, false).size(), 16u);
}

TEST(HashJoinTest, SeveralKeyColumnsNeverMatchNullParts) {
  const std::vector<LogicalType> pair = {LogicalTypeId::Any, LogicalTypeId::Any};
  const std::vector<LogicalType> four = {LogicalTypeId::Any, LogicalTypeId::Any, LogicalTypeId::Any,
                                         LogicalTypeId::Any};
  // The (1, null) rows on both sides do not meet, and (1, 3) has no build partner, so only (1, 2)
  // joins.
  auto op = make_hash_join(source(pair, {{{I(1), I(2)}, {I(1), N()}, {I(1), I(3)}}}),
                           source(pair, {{{I(1), I(2)}, {I(1), N()}}}), {0, 1}, {0, 1}, JoinType::Inner, four);
  EXPECT_ROWS(drain(*op)->rows, {{I(1), I(2), I(1), I(2)}});
}

TEST(HashJoinTest, MatchesSpreadAcrossChunks) {
  Rows build;
  for (int index = 0; index < 5000; ++index) build.push_back({I(7), S("b")});
  auto op = make_hash_join(source(kPair, {{{I(7), S("p")}}}), source(kPair, {build}), {0}, {0}, JoinType::Inner, kFour);
  EXPECT_EQ(op->name(), "HashJoin");
  // One probe row matching 5000 build rows spreads over chunks of at most 2048 rows: 2048 + 2048 +
  // 904 = 5000.
  EXPECT_EQ(drain(*op)->chunk_sizes, (std::vector<size_t>{2048, 2048, 904}));
  // After reset, draining again yields every match a second time.
  op->reset();
  EXPECT_EQ(drain(*op)->rows.size(), 5000u);
}

TEST(HashJoinTest, Errors) {
  auto key_outside = make_hash_join(source(kPair, {{{I(1), S("p")}}}), source(kPair, {{{I(1), S("b")}}}), {5}, {0},
                                    JoinType::Inner, kFour);
  // Key column 5 lies outside the two-column probe input.
  EXPECT_EQ(drain(*key_outside).error().to_error().to_text(), "Invalid value: Column not found: column 5");
  auto narrow = make_hash_join(source(kPair, {{{I(1), S("p")}}}), source(kPair, {{{I(1), S("b")}}}), {0}, {0},
                               JoinType::Inner, kPair);
  // The inner row needs four output columns, but `kPair` has two, so writing column index 2 fails.
  EXPECT_EQ(drain(*narrow).error().message(), "output column 2");
  // A failing build input's error reaches the caller with its own message.
  auto failing = make_hash_join(source(kPair, {}), std::make_unique<FailingSource>(), {0}, {0}, JoinType::Inner, kFour);
  EXPECT_EQ(drain(*failing).error().message(), "boom");
}

TEST(UnionTest, ConcatenatesInputsInOrder) {
  std::vector<OperatorPtr> inputs;
  inputs.push_back(source(kPair, {{{I(1), S("a")}}}));
  // An empty input adds nothing; the other inputs' rows keep their order.
  inputs.push_back(source(kPair, {}));
  inputs.push_back(source(kPair, {{{I(3), S("c")}}, {{I(4), S("d")}}}));
  auto op = make_union(std::move(inputs));
  EXPECT_EQ(op->name(), "Union");
  auto drained = drain(*op);
  EXPECT_ROWS(drained->rows, {{I(1), S("a")}, {I(3), S("c")}, {I(4), S("d")}});
  op->reset();
  EXPECT_EQ(drain(*op)->rows.size(), 3u);
}

}  // namespace
}  // namespace velmora
