// Replays the fuzz corpus kept in tests/fuzz/corpus, and a run of seeded
// random inputs, through the same checks as the fuzzer: the fuzzer's findings
// stay fixed in every build, with or without clang.

#include "tests/fuzz/query_fuzz.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace velmora::fuzz {
namespace {

TEST(QueryFuzzTest, TheCorpusPasses) {
  const std::filesystem::path corpus = std::filesystem::path(VELMORA_FUZZ_CORPUS);
  ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
  size_t cases = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const std::vector<uint8_t> input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto problem = run_query_case(input);
    EXPECT_FALSE(problem) << entry.path().filename() << ": " << *problem;
    ++cases;
  }
  EXPECT_GT(cases, 0u);
}

TEST(QueryFuzzTest, SeededRandomInputsPass) {
  std::mt19937_64 generator(20240613);
  for (int iteration = 0; iteration < 300; ++iteration) {
    std::vector<uint8_t> input(generator() % 400);
    for (uint8_t& byte : input) byte = static_cast<uint8_t>(generator());
    auto problem = run_query_case(input);
    EXPECT_FALSE(problem) << "input " << iteration << ": " << *problem;
  }
}

}  // namespace
}  // namespace velmora::fuzz
