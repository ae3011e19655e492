# Shared build helpers: warnings, sanitizers, tests, fuzzers, benchmarks.

if(RAVELTO_SANITIZE)
  string(REPLACE ";" "," _rv_san "${RAVELTO_SANITIZE}")
  add_compile_options(-fsanitize=${_rv_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_rv_san})
endif()

find_program(RAVELTO_CCACHE ccache)
if(RAVELTO_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${RAVELTO_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${RAVELTO_CCACHE})
endif()

# Warnings apply to our own targets only; JUCE's sources keep their own flags.
function(ravelto_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
    -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference
    -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
endfunction()

# ravelto_add_gtest(name SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s] [RESOURCE_LOCK name] [WHOLE])
# WHOLE registers the executable as one test, so its cases run one after the
# other in one process (for cases that share a fixed resource such as a port).
# Labels in use: "threaded" (also run under ThreadSanitizer), "process"
# (starts real binaries), "plugin" (needs the built plug-in), "slow".
function(ravelto_add_gtest name)
  cmake_parse_arguments(T "WHOLE" "TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  ravelto_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # An empty LABELS value would swallow the next property, so add it only when set.
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  if(T_WHOLE)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
    if(T_RESOURCE_LOCK)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ${T_RESOURCE_LOCK})
    endif()
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
  endif()
endfunction()

# ravelto_add_fuzzer(name SOURCES ... [LIBS ...] [CORPUS dir])
# Built only in a clang build with RAVELTO_FUZZ; ctest runs each for
# RAVELTO_FUZZ_SECONDS from its seed corpus (copied, so seeds stay clean).
function(ravelto_add_fuzzer name)
  if(NOT RAVELTO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  set(seed "")
  if(F_CORPUS)
    set(seed "cp -r '${F_CORPUS}/.' '${work}/' && ")
  endif()
  add_test(NAME ${name}
    COMMAND sh -c "mkdir -p '${work}' && ${seed}'$<TARGET_FILE:${name}>' -max_total_time=${RAVELTO_FUZZ_SECONDS} -rss_limit_mb=2048 -print_final_stats=1 '${work}'")
  set_tests_properties(${name} PROPERTIES LABELS "fuzz" TIMEOUT 600)
endfunction()

# ravelto_add_benchmark(name SOURCES ... [LIBS ...]) — not run by ctest.
function(ravelto_add_benchmark name)
  if(NOT RAVELTO_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  ravelto_warnings(${name})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()
