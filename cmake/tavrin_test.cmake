include(GoogleTest)

# tavrin_add_test(NAME name SOURCES a_test.cpp ... LIBS lib ... [LABELS label ...])
# One test executable per library or app area keeps link time low.
function(tavrin_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT TAVRIN_TESTS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Labels go first: the environment list that follows spreads over several arguments.
  set(T_PROPERTIES "")
  if(T_LABELS)
    set(T_PROPERTIES LABELS ${T_LABELS})
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ${T_PROPERTIES}
               ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()
