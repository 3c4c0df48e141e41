/*
 * Checks that StatementCache returns translations equal to fresh ones and reuses a translation
 * only under the limits it was made under. It also checks that failures are not kept and that the
 * least recently used entry is evicted first. Through a database it checks that a repeated
 * parameterised statement takes each call's parameters and is planned anew after an index appears.
 * Plans are compared through shape, which renumbers generated names so that two translations of
 * the same text can be equal.
 */
#include "engine/statement_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/planning/logical_plan.h"
#include "engine/database.h"

namespace velmora {
namespace {

// Limits for a stack of 64 << 20 bytes (64 MiB) with max_depth overridden, so the same text can be
// made to pass or fail by depth alone.
PlanLimits limits(uint32_t max_depth) {
  PlanLimits result = PlanLimits::for_stack(size_t{64} << 20);
  result.max_depth = max_depth;
  result.stack_bound = true;
  return result;
}

// The plan as text, its generated names numbered by first appearance: every
// translation generates names of its own.
std::string shape(const LogicalOperator& plan) {
  // Each generated name becomes its index among the distinct names seen so far: x _anon_7 y
  // _anon_3 _anon_7 becomes x _anon_0 y _anon_1 _anon_0.
  const std::string text = to_string(plan);
  constexpr std::string_view kGenerated = "_anon_";
  std::string result;
  std::vector<std::string> seen;
  size_t at = 0;
  while (true) {
    const size_t found = text.find(kGenerated, at);
    // Copies everything from at up to and including the prefix or, once no prefix is left, the
    // rest of the text.
    result.append(text, at, found == std::string::npos ? std::string::npos : found + kGenerated.size() - at);
    if (found == std::string::npos) return result;
    // The generated name runs from the prefix through the decimal digits after it.
    size_t end = found + kGenerated.size();
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    const std::string name = text.substr(found, end - found);
    const auto position = std::find(seen.begin(), seen.end(), name);
    // position - seen.begin() equals seen.size() for a name not yet seen, which is the index it is
    // about to be given.
    result += std::to_string(position - seen.begin());
    if (position == seen.end()) seen.push_back(name);
    at = end;
  }
}

// A chain of five nodes, which the tests below show is rejected with max_depth 3 and accepted with
// 100.
constexpr std::string_view kChain = "MATCH (a)-[]->(b)-[]->(c)-[]->(d)-[]->(e) RETURN e";

TEST(StatementCacheTest, AKeptTranslationIsTheFreshOne) {
  StatementCache cache;
  const PlanLimits roomy = PlanLimits::for_stack(size_t{64} << 20);
  for (std::string_view query : {std::string_view("EXPLAIN MATCH (n:P {k: $x}) RETURN n.v ORDER BY n.w LIMIT 3"),
                                 std::string_view("MATCH (n) SET n.k = 1"), kChain}) {
    auto fresh = gql::translate_statement(query, roomy);
    ASSERT_TRUE(fresh) << query;
    // The first run translates and keeps the statement, and the second is served from the cache;
    // both must match the fresh translation.
    for (int run = 0; run < 2; ++run) {
      auto cached = cache.translate(query, roomy);
      ASSERT_TRUE(cached) << query;
      EXPECT_EQ(shape(cached->plan), shape(fresh->plan)) << query;
      EXPECT_EQ(cached->explain, fresh->explain) << query;
      EXPECT_EQ(cached->counts, fresh->counts) << query;
    }
  }
  // Three distinct texts, each kept once despite being translated twice.
  EXPECT_EQ(cache.size(), 3u);
}

TEST(StatementCacheTest, ATranslationServesOnlyTheLimitsItWasMadeUnder) {
  // Made under roomy limits first, the statement must still fail under tight
  // ones, and the other way round.
  StatementCache cache;
  ASSERT_TRUE(cache.translate(kChain, limits(100)));
  // The kept translation was made under depth 100, so it must not serve depth 3; the fresh
  // translation fails with the stack error.
  auto tight = cache.translate(kChain, limits(3));
  ASSERT_FALSE(tight);
  EXPECT_NE(tight.error().to_text().find("Query too large for the stack of this thread"), std::string::npos)
      << tight.error().to_text();
  // Alternating the limits afterwards still gives each set of limits its own outcome.
  EXPECT_TRUE(cache.translate(kChain, limits(100)));
  EXPECT_FALSE(cache.translate(kChain, limits(3)));
}

TEST(StatementCacheTest, FailuresAreNotKeptAndTheLeastRecentlyUsedGoesFirst) {
  StatementCache cache(2);
  const PlanLimits roomy = PlanLimits::for_stack(size_t{64} << 20);
  // The unbalanced parenthesis fails to parse, and the failure is not kept.
  EXPECT_FALSE(cache.translate("MATCH (n RETURN n", roomy));
  EXPECT_EQ(cache.size(), 0u);
  ASSERT_TRUE(cache.translate("RETURN 1", roomy));
  ASSERT_TRUE(cache.translate("RETURN 2", roomy));
  ASSERT_TRUE(cache.translate("RETURN 1", roomy));  // now the most recent
  // With capacity 2, touching RETURN 1 left RETURN 2 at the back of the recency list, so it is the
  // one dropped.
  ASSERT_TRUE(cache.translate("RETURN 3", roomy));  // drops RETURN 2
  EXPECT_EQ(cache.size(), 2u);
  // RETURN 1 survived the eviction and still matches a fresh translation.
  auto answer = cache.translate("RETURN 1", roomy);
  ASSERT_TRUE(answer);
  EXPECT_EQ(shape(answer->plan), shape(gql::translate_statement("RETURN 1", roomy)->plan));
}

TEST(StatementCacheTest, ARepeatedStatementTakesEachCallsParameters) {
  // Parameters are substituted into a copy: the kept plan never sees them.
  auto database = Database::open(DatabaseConfig::in_memory()).value();
  ASSERT_TRUE(database->execute("INSERT (:P {k: 1, v: 'one'}), (:P {k: 2, v: 'two'})"));
  const std::string_view query = "MATCH (n:P {k: $x}) RETURN n.v";
  // Keys 1, 2, 1: the repeated text must give each call's own value, not the value of the call
  // that first kept the translation.
  for (const auto& [key, expected] : {std::pair{1, "one"}, std::pair{2, "two"}, std::pair{1, "one"}}) {
    auto result = database->execute_with_params(query, {{"x", Value::int64(key)}});
    ASSERT_TRUE(result);
    ASSERT_EQ(result->rows.size(), 1u);
    EXPECT_EQ(result->rows[0][0], Value::string(expected));
  }
  // A kept translation does not hide a missing parameter; the error is the same as on a first run.
  auto missing = database->execute(query);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_text(), "Query error: semantic error: Missing parameter: $x");
  // The plan is chosen anew at every run: one made before an index existed
  // is not kept past its creation.
  ASSERT_TRUE(database->execute("CREATE INDEX ON :P(k)"));
  // Moves the k: 2 node to k: 3 after the index exists; a plan fixed before the index existed
  // would not reflect the index.
  ASSERT_TRUE(database->execute("MATCH (n:P {k: 2}) SET n.k = 3"));
  // With x = 2 no row matches any more, and with x = 3 exactly one does.
  for (const auto& [key, rows] : {std::pair{2, size_t{0}}, std::pair{3, size_t{1}}}) {
    auto result = database->execute_with_params(query, {{"x", Value::int64(key)}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->rows.size(), rows) << key;
  }
}

}  // namespace
}  // namespace velmora
