# Run by ctest (through the include file tavrin_add_test writes) before the tests run, whenever the
# test executable is newer than the list this writes: asks the executable for its tests and
# writes one ctest entry per test suite, `PREFIX Suite.*`, run as --gtest_filter=Suite.*. A suite
# named in ISOLATED gets one entry per test instead, `PREFIX Suite.Test`; a single test named
# there (`Suite.Test`) gets its own entry and is left out of its suite's. PREFIX is the
# executable's name and a slash (`base_test/Json.*`): two executables may have suites of the same
# name, and ctest keeps one set of properties per entry name.
#
# Set by the caller: EXECUTABLE, PREFIX, WORKING_DIRECTORY, OUTPUT (the file written), TIMEOUT (of
# the listing), ISOLATED and LONG (lists), LABELS, ENVIRONMENT (lists). Everything runs inside a function,
# so that nothing it sets stays behind in ctest's scope for the next executable's list.

cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

function(tavrin_write_test_entries)
  execute_process(
    COMMAND "${EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${WORKING_DIRECTORY}"
    TIMEOUT ${TIMEOUT}
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}\n${errors}")
  endif()

  # The listing: "Suite." lines, each followed by "  Test" lines; parameterised ones carry a
  # "  # GetParam() = …" or "  # TypeParam = …" comment. Values may hold any character, so the
  # comments go before the text is split into a list.
  string(REGEX REPLACE "[ ]+#[^\n]*" "" listing "${listing}")
  string(REPLACE ";" "" listing "${listing}")
  string(REPLACE "[" "" listing "${listing}")
  string(REPLACE "]" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")

  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^  ([^ ]+)$")
      if(suite STREQUAL "")
        continue()
      endif()
      list(APPEND tests_of_${suite} "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^([^ ]+)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set(tests_of_${suite} "")
    endif()
  endforeach()

  # Bracket arguments keep every character of a name or a value as it is.
  set(script "")
  function(add_entry name filter count)
    string(REGEX REPLACE "\\.\\*$" "" plain "${name}")
    set(name "${PREFIX}${name}")
    string(APPEND script
      "add_test([==[${name}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]"
      " ENVIRONMENT [==[${ENVIRONMENT}]==]")
    if(NOT LABELS STREQUAL "")
      string(APPEND script " LABELS [==[${LABELS}]==]")
    endif()
    # Without timings from an earlier run, ctest starts the entries with the most tests first, so
    # that a long suite does not start last on a short run; the entries named long start before
    # them, and so do the one-test entries of a suite named long.
    string(REGEX REPLACE "\\..*$" "" suite_of "${plain}")
    if(plain IN_LIST LONG OR suite_of IN_LIST LONG)
      string(APPEND script " COST 1000")
    else()
      string(APPEND script " COST ${count}")
    endif()
    # One test's own entry can say that it skipped; a suite's cannot (its output says "SKIPPED"
    # when one of its tests did, and the property would hide the others' failures).
    if(count EQUAL 1 AND NOT filter MATCHES "\\*")
      string(APPEND script [=[ SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"]=])
    endif()
    if(name MATCHES "(^|[./])DISABLED_")
      string(APPEND script " DISABLED TRUE")
    endif()
    string(APPEND script ")\n")
    set(script "${script}" PARENT_SCOPE)
  endfunction()

  foreach(suite IN LISTS suites)
    set(tests ${tests_of_${suite}})
    list(LENGTH tests count)
    if(count EQUAL 0)
      continue()
    endif()
    if(suite IN_LIST ISOLATED)
      foreach(test IN LISTS tests)
        add_entry("${suite}.${test}" "${suite}.${test}" 1)
      endforeach()
      continue()
    endif()
    set(alone "")
    foreach(test IN LISTS tests)
      if("${suite}.${test}" IN_LIST ISOLATED)
        list(APPEND alone "${suite}.${test}")
        add_entry("${suite}.${test}" "${suite}.${test}" 1)
      endif()
    endforeach()
    list(LENGTH alone alone_count)
    math(EXPR rest "${count} - ${alone_count}")
    if(rest GREATER 0)
      set(filter "${suite}.*")
      if(alone)
        list(JOIN alone ":" excluded)
        string(APPEND filter "-${excluded}")
      endif()
      add_entry("${suite}.*" "${filter}" ${rest})
    endif()
  endforeach()

  file(WRITE "${OUTPUT}" "${script}")
endfunction()

tavrin_write_test_entries()

cmake_policy(POP)
