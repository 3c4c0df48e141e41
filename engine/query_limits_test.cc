// Queries as large as their text allows: every one answers or fails with a
// clear error, on a thread with a main thread's stack and on one with a small
// stack, and never exhausts the stack.

#include <pthread.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/database.h"

namespace velmora {
namespace {

// Sanitizer builds have frames several times larger.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kFrameScale = 6;
#else
constexpr size_t kFrameScale = 1;
#endif
constexpr size_t kSmallStack = size_t{512} * 1024 * kFrameScale;
// Enough that only the fixed maxima bound a query, in every build.
constexpr size_t kRoomyStack = size_t{64} << 20;

void run_on_stack(size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack_bytes), 0);
  pthread_t thread;
  const auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body)), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attributes);
}

std::string repeated(std::string_view unit, size_t count) {
  std::string text;
  text.reserve(unit.size() * count);
  for (size_t index = 0; index < count; ++index) text += unit;
  return text;
}

// count comma-separated patterns: (n0), (n1), ... each made by `pattern`.
std::string numbered(size_t count, const std::function<std::string(const std::string&)>& pattern,
                     std::string_view separator) {
  std::string text;
  for (size_t index = 0; index < count; ++index) {
    if (index > 0) text += separator;
    text += pattern(std::to_string(index));
  }
  return text;
}

struct Shape {
  const char* name;
  std::function<std::string(size_t)> query;
  // A size at which the query once exhausted the stack: a main thread's for
  // the long shapes, a 512 KiB thread's for the nested ones.
  size_t once_fatal;
};

const Shape kShapes[] = {
    {"comma patterns",
     [](size_t n) { return "MATCH " + numbered(n, [](auto i) { return "(n" + i + ")"; }, ", ") + " RETURN count(*)"; },
     4870},
    {"MATCH clauses",
     [](size_t n) { return numbered(n, [](auto i) { return "MATCH (n" + i + ")"; }, " ") + " RETURN count(*)"; }, 4870},
    {"hops", [](size_t n) { return "MATCH (a)" + repeated("-[]->()", n) + " RETURN count(*)"; }, 4900},
    {"WITH clauses", [](size_t n) { return "MATCH (n) " + repeated("WITH n ", n) + "RETURN n"; }, 4900},
    {"inserted paths",
     [](size_t n) { return "INSERT " + numbered(n, [](auto i) { return "(a" + i + ")-[:T]->(b" + i + ")"; }, ", "); },
     4060},
    {"hops with a label and a property map",
     [](size_t n) { return "MATCH (a:L0)" + repeated("-[:T]->(:L0 {x: 1})", n) + " RETURN count(*)"; }, 2080},
    {"aggregating WITH clauses",
     [](size_t n) { return "MATCH (n) WITH count(*) AS s " + repeated("WITH sum(s) AS s ", n) + "RETURN s"; }, 1630},
    {"OPTIONAL MATCH with DISTINCT",
     [](size_t n) { return "MATCH (n) " + repeated("OPTIONAL MATCH (n)-[]->(m) WITH DISTINCT n ", n) + "RETURN n"; },
     860},
    {"patterns with a label and a property map",
     [](size_t n) {
       return "MATCH " + numbered(n, [](auto i) { return "(n" + i + ":L0 {x: 1})"; }, ", ") + " RETURN count(*)";
     },
     500},
    {"nested EXISTS",
     [](size_t n) {
       return "MATCH (n) WHERE " + repeated("EXISTS { MATCH (n)-[]->(m) WHERE ", n) + "true" + repeated(" }", n) +
              " RETURN count(*)";
     },
     100},
    {"nested lists", [](size_t n) { return "MATCH (n) RETURN " + repeated("[", n) + "1" + repeated("]", n); }, 500},
    {"nested calls",
     [](size_t n) { return "MATCH (n) RETURN " + repeated("coalesce(", n) + "1" + repeated(")", n); }, 500},
};

class QueryLimitsTest : public ::testing::Test {
 protected:
  // One node with label L0 and x = 1, and an edge from it to itself, so that
  // every hop of a pattern matches.
  void SetUp() override {
    ASSERT_TRUE(database_->execute("INSERT (:L0 {x: 1})"));
    database_->create_edge(NodeId{0}, NodeId{0}, "T");
  }

  // Runs `query`: it answers, or fails with a query error located in the
  // text that says the query is too large.
  void expect_answer_or_limit(const std::string& query, const std::string& what) {
    auto result = database_->execute(query);
    if (result) return;
    const QueryError* error = result.error().query_error();
    ASSERT_NE(error, nullptr) << what << ": " << result.error().to_text();
    const std::string& message = error->message();
    EXPECT_TRUE(message.starts_with("Query too large") || message.starts_with("Expression nested too deeply"))
        << what << ": " << message;
    EXPECT_TRUE(error->span().has_value()) << what;
  }
  // The same on a thread with a stack of `stack_bytes`.
  void expect_answer_or_limit(const std::string& query, size_t stack_bytes, const std::string& what) {
    run_on_stack(stack_bytes, [&] { expect_answer_or_limit(query, what); });
  }

  std::shared_ptr<Database> database_ = Database::open(DatabaseConfig::in_memory()).value();
};

TEST_F(QueryLimitsTest, TenTimesTheOnceFatalSizeAnswersOrFailsCleanly) {
  for (const Shape& shape : kShapes) {
    const std::string query = shape.query(10 * shape.once_fatal);
    expect_answer_or_limit(query, std::string(shape.name) + " on the main thread");
    expect_answer_or_limit(query, kSmallStack, std::string(shape.name) + " on a small stack");
  }
}

TEST_F(QueryLimitsTest, EverySizeUpToTheLimitsRunsOnASmallStack) {
  // Each shape at sizes up to well past the limits of a small stack: what the
  // limits admit must run there.
  for (const Shape& shape : kShapes) {
    for (size_t size : {size_t{10}, size_t{60}, size_t{150}, size_t{400}, size_t{1100}}) {
      expect_answer_or_limit(shape.query(size), kSmallStack, std::string(shape.name) + " of " + std::to_string(size));
    }
  }
}

TEST_F(QueryLimitsTest, LargeQueriesWithinTheLimitsAnswer) {
  const struct {
    std::string query;
    int64_t count;
  } cases[] = {
      {kShapes[5].query(200), 1},
      {kShapes[0].query(1000), 1},
      {kShapes[8].query(500), 1},
      {kShapes[2].query(1500), 1},
      {"MATCH (n) WHERE " + repeated("n.x = 1 AND ", 10000) + "true RETURN count(*)", 1},
      {"MATCH (n) WHERE " + repeated("n.x = 2 OR ", 10000) + "false RETURN count(*)", 0},
      {"MATCH (n) RETURN " + repeated("1 + ", 10000) + "1", 10001},
  };
  for (const auto& test_case : cases) {
    run_on_stack(kRoomyStack, [&] {
      auto result = database_->execute(test_case.query);
      ASSERT_TRUE(result) << test_case.query.substr(0, 80) << ": " << result.error().to_text();
      ASSERT_EQ(result->rows.size(), 1u);
      EXPECT_EQ(result->rows[0].back().debug_text(), Value::int64(test_case.count).debug_text());
    });
  }
}

TEST_F(QueryLimitsTest, TheErrorPointsWhereTheQueryPassesTheLimit) {
  // Each hop is one expansion above the scan: the 2000th hop passes the
  // limit of 2000 operators one above the other.
  const std::string hop = "-[]->()";
  const std::string query = "MATCH (a)" + repeated(hop, 2500) + " RETURN count(*)";
  run_on_stack(kRoomyStack, [&] {
    auto result = database_->execute(query);
    ASSERT_FALSE(result);
    const QueryError* error = result.error().query_error();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message(), "Query too large: its plan would have more than 2000 operators one above the other");
    EXPECT_EQ(error->help(), "split it into several queries");
    const size_t edge = std::string("MATCH (a)").size() + 1999 * hop.size();
    EXPECT_EQ(error->span(), (SourceSpan{edge, edge + 5, 1, static_cast<uint32_t>(edge + 1)}));
  });
  // A thread with a small stack has lower limits, and says so.
  run_on_stack(kSmallStack, [&] {
    auto result = database_->execute(query);
    ASSERT_FALSE(result);
    const QueryError* error = result.error().query_error();
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->message().starts_with("Query too large for the stack of this thread")) << error->message();
    EXPECT_EQ(error->help(), "run it on a thread with a larger stack, or split it into several queries");
  });
}

}  // namespace
}  // namespace velmora
