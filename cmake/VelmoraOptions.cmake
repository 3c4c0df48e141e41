# Warnings and sanitizers shared by every velmora target.
add_library(velmora_options INTERFACE)
target_compile_options(velmora_options INTERFACE -Wall -Wextra -Wpedantic -Wno-unused-parameter)
target_include_directories(velmora_options INTERFACE "${PROJECT_SOURCE_DIR}")

if(VELMORA_SANITIZE)
  set(velmora_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_compile_options(velmora_options INTERFACE ${velmora_sanitizers})
  target_link_options(velmora_options INTERFACE ${velmora_sanitizers})
endif()

# Fuzzing instruments every velmora object for coverage and checks it with the
# sanitizers; only the fuzz targets themselves link libFuzzer's main.
if(VELMORA_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VELMORA_BUILD_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++-19")
  endif()
  set(velmora_fuzz_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer)
  target_compile_options(velmora_options INTERFACE ${velmora_fuzz_flags})
  target_link_options(velmora_options INTERFACE -fsanitize=address,undefined)
endif()

# Adds a GoogleTest executable made of the given sources and registers its tests with CTest.
function(velmora_add_test name)
  if(NOT VELMORA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(arg "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gtest GTest::gtest_main velmora_options)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
endfunction()
