# Widget tests run under the offscreen platform; Chromium refuses to start as
# root with its sandbox on, so a build made as root (as CI's is) runs them
# without it.
execute_process(COMMAND id -u OUTPUT_VARIABLE ZEL_CONFIGURE_UID OUTPUT_STRIP_TRAILING_WHITESPACE)
set(ZEL_WIDGET_TEST_ENV "QT_QPA_PLATFORM=offscreen")
if(ZEL_CONFIGURE_UID STREQUAL "0")
  list(APPEND ZEL_WIDGET_TEST_ENV "QTWEBENGINE_DISABLE_SANDBOX=1")
endif()

# zel_add_gtest(NAME [WIDGETS] SOURCES ... LIBS ... [LABELS ...] [ENV ...])
# One GoogleTest executable registered with CTest as a single test (WIDGETS:
# with the environment of widget tests); it links
# the shared test support (tests/support) and GoogleTest (found once, in
# tests/CMakeLists.txt).
function(zel_add_gtest name)
  cmake_parse_arguments(T "WIDGETS" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(T_WIDGETS)
    list(APPEND T_ENV ${ZEL_WIDGET_TEST_ENV})
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} zel_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}"
                       ENVIRONMENT "BUILD_BIN=${CMAKE_BINARY_DIR}/bin;${T_ENV}")
endfunction()

# zel_add_fuzz_target(NAME SOURCES ... LIBS ... [CORPUS dir])
# With ZEL_FUZZ (clang) a libFuzzer binary; otherwise the same entry point
# linked with a small driver that replays the corpus, registered as a test so
# the seeds are exercised on every build.
function(zel_add_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  add_dependencies(zel_fuzz_targets ${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(ZEL_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    if(NOT ZEL_FUZZ_SECONDS)
      set(ZEL_FUZZ_SECONDS 20)
    endif()
    # New inputs go to a scratch folder of the build; the seeds stay read-only.
    set(scratch ${CMAKE_BINARY_DIR}/corpus/${name})
    file(MAKE_DIRECTORY ${scratch})
    add_test(NAME ${name}_fuzz
             COMMAND ${name} -max_total_time=${ZEL_FUZZ_SECONDS} -rss_limit_mb=2048
                     -timeout=10 ${scratch} ${F_CORPUS})
    set_tests_properties(${name}_fuzz PROPERTIES LABELS "fuzz" TIMEOUT 600)
  else()
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
    if(F_CORPUS)
      add_test(NAME ${name}_replay COMMAND ${name} ${F_CORPUS})
      set_tests_properties(${name}_replay PROPERTIES LABELS "fuzz" TIMEOUT 120)
    endif()
  endif()
endfunction()
