# Shared build helpers: warnings, sanitizers, tests, fuzzers, benchmarks.

if(RAVELTO_SANITIZE)
  string(REPLACE ";" "," _rv_san "${RAVELTO_SANITIZE}")
  add_compile_options(-fsanitize=${_rv_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_rv_san})
  # The real-time structures check that no side of theirs is entered by two
  # threads at once (realtime/RoleGuard.h); set for the whole tree, since it
  # changes their layout.
  add_compile_definitions(RAVELTO_ROLE_GUARDS=1)
endif()

find_program(RAVELTO_CCACHE ccache)
if(RAVELTO_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${RAVELTO_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${RAVELTO_CCACHE})
endif()

# For every folder whose code goes into the plug-in's library. GCC marks
# static locals of inline functions (the standard library's and nlohmann's
# among them) as "unique" symbols, and the dynamic loader never unloads a
# library that has one: a host's unload of the plug-in would silently keep
# its code mapped. Plain weak symbols, as clang emits, let it go, so the
# unload is real and tested.
macro(ravelto_unloadable_code)
  add_compile_options($<$<COMPILE_LANG_AND_ID:CXX,GNU>:-fno-gnu-unique>)
endmacro()

# Warnings apply to our own targets only; JUCE's sources keep their own flags.
function(ravelto_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
    -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference
    -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
endfunction()

# Builds every test executable labelled "threaded" (what the ThreadSanitizer
# run needs, without the rest of the tree).
if(NOT TARGET threaded_tests)
  add_custom_target(threaded_tests)
endif()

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
  if("threaded" IN_LIST T_LABELS)
    add_dependencies(threaded_tests ${name})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  if(T_WHOLE)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ${props})
    if(T_LABELS)
      set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
    endif()
  else()
    # Labels are not passed through gtest_discover_tests: its PROPERTIES list
    # is flattened on the way into the generated script, so a second label
    # turns into a property name and is lost. Instead a script that ctest
    # includes after the discovered tests labels them by their list.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props} TEST_LIST ${name}_TESTS)
    if(T_LABELS)
      set(labels_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
      file(WRITE ${labels_script}
        "if(${name}_TESTS)\n"
        "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\n"
        "endif()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_script})
    endif()
  endif()
endfunction()

# ravelto_add_process_test(name MATCHES regex COMMAND command [args...]
#                          [LABELS ...] [TIMEOUT s] [RESOURCE_LOCK name] [FAIL_REGEX regex])
# A test of a program's run: it passes only when the program exits with 0 and
# its output (standard output and error) matches MATCHES. FAIL_REGEX fails it
# whenever the output matches, whatever the status. The arguments pass
# through a CMake list, so none of them may hold a semicolon.
function(ravelto_add_process_test name)
  cmake_parse_arguments(P "" "MATCHES;TIMEOUT;RESOURCE_LOCK;FAIL_REGEX" "COMMAND;LABELS" ${ARGN})
  if(NOT P_MATCHES OR NOT P_COMMAND)
    message(FATAL_ERROR "ravelto_add_process_test(${name}) needs MATCHES and COMMAND")
  endif()
  add_test(NAME ${name} COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/expect-output.sh "${P_MATCHES}" ${P_COMMAND})
  if(NOT P_TIMEOUT)
    set(P_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${P_TIMEOUT})
  if(P_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${P_LABELS}")
  endif()
  if(P_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ${P_RESOURCE_LOCK})
  endif()
  if(P_FAIL_REGEX)
    set_tests_properties(${name} PROPERTIES FAIL_REGULAR_EXPRESSION "${P_FAIL_REGEX}")
  endif()
endfunction()

# ravelto_add_fuzzer(name SOURCES ... [LIBS ...] [CORPUS dir] [REGRESSIONS dir]
#                    [RSS_LIMIT_MB n] [SECONDS_PER_INPUT n])
# Built only in a clang build with RAVELTO_FUZZ. RSS_LIMIT_MB (2048 unless
# given) bounds the process and any one allocation; SECONDS_PER_INPUT makes
# an input that runs longer a failure (a hang). CORPUS is the committed,
# minimised corpus (grown by longer runs during development, see README);
# ctest copies it and fuzzes the copy for RAVELTO_FUZZ_SECONDS, so each run
# starts from what earlier runs reached. A crash is written next to the
# copy; keep it in REGRESSIONS, whose inputs ctest replays first as
# "<name>_regressions".
function(ravelto_add_fuzzer name)
  if(NOT RAVELTO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS;REGRESSIONS;RSS_LIMIT_MB;SECONDS_PER_INPUT" "SOURCES;LIBS" ${ARGN})
  if(NOT F_RSS_LIMIT_MB)
    set(F_RSS_LIMIT_MB 2048)
  endif()
  set(limits "-rss_limit_mb=${F_RSS_LIMIT_MB}")
  if(F_SECONDS_PER_INPUT)
    string(APPEND limits " -timeout=${F_SECONDS_PER_INPUT}")
  endif()
  add_executable(${name} ${F_SOURCES})
  # The libraries under test need coverage feedback too, or the fuzzer sees
  # only its own entry point and mutates blind.
  foreach(lib ${F_LIBS})
    if(TARGET ${lib})
      get_target_property(type ${lib} TYPE)
      if(type STREQUAL "STATIC_LIBRARY")
        target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
      endif()
    endif()
  endforeach()
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  set(crashes ${CMAKE_CURRENT_BINARY_DIR}/${name}-crashes)
  set(seed "")
  if(F_CORPUS)
    set(seed "cp -r '${F_CORPUS}/.' '${work}/' && ")
  endif()
  add_test(NAME ${name}
    COMMAND sh -c "rm -rf '${work}' && mkdir -p '${work}' '${crashes}' && ${seed}'$<TARGET_FILE:${name}>' -max_total_time=${RAVELTO_FUZZ_SECONDS} ${limits} -print_final_stats=1 -artifact_prefix='${crashes}/' '${work}'")
  set_tests_properties(${name} PROPERTIES LABELS "fuzz" TIMEOUT 600)
  if(F_REGRESSIONS AND IS_DIRECTORY ${F_REGRESSIONS})
    file(GLOB inputs LIST_DIRECTORIES false CONFIGURE_DEPENDS ${F_REGRESSIONS}/*)
    if(inputs)
      separate_arguments(limit_args UNIX_COMMAND "${limits}")
      add_test(NAME ${name}_regressions COMMAND ${name} ${limit_args} ${inputs})
      set_tests_properties(${name}_regressions PROPERTIES LABELS "fuzz" TIMEOUT 120)
      set_tests_properties(${name} PROPERTIES DEPENDS ${name}_regressions)
    endif()
  endif()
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
