#include "core/execution/operator.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>

#include "core/execution/operators/hash_join.h"
#include "core/execution/operators/limit.h"
#include "core/execution/test_support.h"

namespace velmora {
namespace {

using namespace testing;

void run_with_stack(size_t stack_bytes, const std::function<void()>& body) {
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

// A tree as deep as the longest plan a query could make many times over is
// destroyed one operator at a time, on a small stack: chains of single-input
// operators, and joins whose inputs are chains.
TEST(OperatorTest, DeepTreesAreDestroyedWithoutRecursion) {
  const std::vector<LogicalType> schema = {LogicalTypeId::Int64};
  auto chain = [&](size_t length) {
    OperatorPtr op = source(schema, {{{I(1)}}});
    for (size_t index = 0; index < length; ++index) op = make_limit(std::move(op), 1);
    return op;
  };
  OperatorPtr tree = chain(100000);
  for (int join = 0; join < 1000; ++join) {
    tree = make_hash_join(std::move(tree), chain(50), {0}, {0}, JoinType::Inner, schema);
  }
  ASSERT_EQ(tree->name(), "HashJoin");
  run_with_stack(size_t{256} << 10, [&] { tree.reset(); });
  EXPECT_EQ(tree, nullptr);

  // A shallow tree works as before its inputs could be released.
  OperatorPtr shallow = make_limit(make_limit(source(schema, {{{I(1)}, {I(2)}}}), 2), 1);
  auto drained = drain(*shallow);
  ASSERT_TRUE(drained);
  EXPECT_TRUE(same_rows(drained->rows, {{I(1)}})) << rows_text(drained->rows);
}

}  // namespace
}  // namespace velmora
