// The libFuzzer entry point (built with -DVELMORA_BUILD_FUZZ=ON by clang; see
// scripts/fuzz.sh).

#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/query_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (auto problem = velmora::fuzz::run_query_case({data, size})) {
    std::fprintf(stderr, "%s\n", problem->c_str());
    std::abort();
  }
  return 0;
}
