# Run by ctest (through the include file tavrin_add_test writes) before the tests run, whenever the
# test executable is newer than the list this writes: asks the executable for its tests and
# writes its ctest entries. Suites run together, several in one process (`PREFIX A.*:B.*`, run as
# --gtest_filter=A.*:B.*), since a sanitizer executable's start costs more than most suites. A
# suite named in ISOLATED gets one entry per test instead, `PREFIX Suite.Test`; a single test named
# there (`Suite.Test`) gets its own entry and is left out of its suite's. A suite named in LONG or
# TIMED keeps an entry of its own, `PREFIX Suite.*`; a test named in TIMED gets its own entry, and
# those of TIMED carry the label `timed` (scripts/test runs them alone). PREFIX is the executable's
# name and a slash (`base_test/Json.*`): two executables may have suites of the same name, and ctest
# keeps one set of properties per entry name.
#
# Set by the caller: EXECUTABLE, PREFIX, WORKING_DIRECTORY, OUTPUT (the file written), TIMEOUT (of
# the listing), COSTS (the table of the entries' seconds), ISOLATED, LONG, TIMED, TIMED_BESIDE
# (timed entries that take one slot of the resource `timed`, where the others take both) and SLOW (lists;
# an entry of a test named in SLOW may take 1,200 s), SHARD_TESTS and SHARD_SUITES (the most tests and
# suites of an entry that runs suites together), LABELS, ENVIRONMENT (lists), STARTS_APPS (every
# entry takes one slot of the resource `apps`). Everything runs
# inside a function, so that nothing it sets stays behind in ctest's scope for the next
# executable's list.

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

  # COST orders the start of the entries (ctest's timings of an earlier run count only for
  # entries without one, and a clean clone has none): the seconds each entry took in a two-core
  # run (COSTS, one "<seconds><tab><entry>" a line), so that the longest start first and none
  # starts last on a short run. An entry of the table that runs several suites lends each an equal share; an entry
  # not in the table is the sum of its suites' shares, and a suite or test the table does not know
  # counts a second a test (ten for an executable that starts the app). An entry named long
  # that the table does not know starts before all of them.
  set(per_test 1)
  if(STARTS_APPS)
    set(per_test 10)
  endif()
  if(COSTS AND EXISTS "${COSTS}")
    # CMake's arithmetic is whole numbers: the costs are kept in tenths of a second.
    file(STRINGS "${COSTS}" cost_lines REGEX "^[0-9]+\\.[0-9]\t")
    foreach(line IN LISTS cost_lines)
      if(NOT line MATCHES "^([0-9]+)\\.([0-9])\t(.+)$")
        continue()
      endif()
      math(EXPR seconds "${CMAKE_MATCH_1} * 10 + ${CMAKE_MATCH_2}")
      set(known "${CMAKE_MATCH_3}")
      string(LENGTH "${PREFIX}" prefix_length)
      string(SUBSTRING "${known}" 0 ${prefix_length} known_prefix)
      if(NOT known_prefix STREQUAL PREFIX)
        continue()
      endif()
      string(MD5 key "${known}")
      set(cost_${key} "${seconds}")
      string(SUBSTRING "${known}" ${prefix_length} -1 parts)
      string(REPLACE ":" ";" parts "${parts}")
      list(LENGTH parts part_count)
      math(EXPR share "${seconds} / ${part_count}")
      foreach(part IN LISTS parts)
        string(MD5 key "${part}")
        set(share_${key} ${share})
      endforeach()
    endforeach()
  endif()
  # The cost in tenths of a second of entry `name` (without the prefix) that runs `count` tests,
  # into `out`.
  function(entry_cost name count out)
    string(MD5 key "${PREFIX}${name}")
    if(DEFINED cost_${key})
      set(${out} ${cost_${key}} PARENT_SCOPE)
      return()
    endif()
    string(REPLACE ":" ";" parts "${name}")
    list(LENGTH parts part_count)
    set(tenths 0)
    set(unknown ${part_count})
    foreach(part IN LISTS parts)
      string(MD5 key "${part}")
      if(DEFINED share_${key})
        math(EXPR tenths "${tenths} + ${share_${key}}")
        math(EXPR unknown "${unknown} - 1")
      endif()
    endforeach()
    # The parts the table does not know, each taken to run its share of the entry's tests.
    math(EXPR tenths "${tenths} + ${count} * ${unknown} * ${per_test} * 10 / ${part_count}")
    set(${out} ${tenths} PARENT_SCOPE)
  endfunction()

  # Bracket arguments keep every character of a name or a value as it is.
  set(script "")
  function(add_entry name filter count long timed)
    entry_cost("${name}" ${count} tenths)
    string(MD5 key "${PREFIX}${name}")
    if(long AND NOT DEFINED cost_${key})
      math(EXPR tenths "10000 + ${tenths}")
    endif()
    math(EXPR whole "${tenths} / 10")
    math(EXPR tenth "${tenths} % 10")
    set(cost "${whole}.${tenth}")
    set(own_name "${name}")
    set(name "${PREFIX}${name}")
    set(labels ${LABELS})
    if(timed)
      list(APPEND labels timed)
    endif()
    string(APPEND script
      "add_test([==[${name}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]"
      " ENVIRONMENT [==[${ENVIRONMENT}]==]")
    if(labels)
      string(APPEND script " LABELS [==[${labels}]==]")
    endif()
    string(APPEND script " COST ${cost}")
    if(own_name IN_LIST SLOW)
      string(APPEND script " TIMEOUT 1200")
    endif()
    set(resources "")
    if(STARTS_APPS)
      list(APPEND resources "apps:1")
    endif()
    if(timed)
      string(REGEX REPLACE "\\..*" "" own_suite "${own_name}")
      if(own_name IN_LIST TIMED_BESIDE OR own_suite IN_LIST TIMED_BESIDE)
        list(APPEND resources "timed:1")
      else()
        list(APPEND resources "timed:2")
      endif()
    endif()
    if(resources)
      list(JOIN resources "," group)
      string(APPEND script " RESOURCE_GROUPS ${group}")
    endif()
    # One test's own entry can say that it skipped; a suite's cannot (its output says "SKIPPED"
    # when one of its tests did, and the property would hide the others' failures).
    if(NOT filter MATCHES "\\*")
      string(APPEND script [=[ SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"]=])
    endif()
    if(name MATCHES "(^|[./])DISABLED_")
      string(APPEND script " DISABLED TRUE")
    endif()
    string(APPEND script ")\n")
    set(script "${script}" PARENT_SCOPE)
  endfunction()

  # Suites that need nothing of their own share entries: consecutive ones in one process, up to
  # SHARD_TESTS tests and SHARD_SUITES suites, since starting a sanitizer executable costs more
  # than most suites' tests. The name is the filter's positive part (`A.*:B.*`), so that
  # `ctest -R B` finds the entry that runs B.
  set(shard_suites "")
  set(shard_excluded "")
  set(shard_count 0)
  function(flush_shard)
    if(shard_suites STREQUAL "")
      return()
    endif()
    list(JOIN shard_suites ":" positive)
    set(filter "${positive}")
    if(shard_excluded)
      list(JOIN shard_excluded ":" negative)
      string(APPEND filter "-${negative}")
    endif()
    add_entry("${positive}" "${filter}" ${shard_count} FALSE FALSE)
    set(script "${script}" PARENT_SCOPE)
    set(shard_suites "" PARENT_SCOPE)
    set(shard_excluded "" PARENT_SCOPE)
    set(shard_count 0 PARENT_SCOPE)
  endfunction()

  foreach(suite IN LISTS suites)
    set(tests ${tests_of_${suite}})
    list(LENGTH tests count)
    if(count EQUAL 0)
      continue()
    endif()
    set(suite_timed FALSE)
    if(suite IN_LIST TIMED)
      set(suite_timed TRUE)
    endif()
    set(suite_long FALSE)
    if(suite IN_LIST LONG)
      set(suite_long TRUE)
    endif()
    # A test named isolated, timed or long has its own entry and is left out of its suite's.
    set(alone "")
    foreach(test IN LISTS tests)
      set(full "${suite}.${test}")
      if(suite IN_LIST ISOLATED OR full IN_LIST ISOLATED OR full IN_LIST TIMED)
        list(APPEND alone "${full}")
        set(timed ${suite_timed})
        if(full IN_LIST TIMED)
          set(timed TRUE)
        endif()
        set(long FALSE)
        if(suite_long OR full IN_LIST LONG)
          set(long TRUE)
        endif()
        add_entry("${full}" "${full}" 1 ${long} ${timed})
      endif()
    endforeach()
    list(LENGTH alone alone_count)
    math(EXPR rest "${count} - ${alone_count}")
    if(rest EQUAL 0)
      continue()
    endif()
    set(excluded "")
    if(alone)
      list(JOIN alone ":" excluded)
    endif()
    # Timed suites run alone, long ones start first and disabled ones are marked as such: each
    # keeps an entry of its own.
    if(suite_timed OR suite_long OR suite MATCHES "(^|/)DISABLED_")
      set(filter "${suite}.*")
      if(excluded)
        string(APPEND filter "-${excluded}")
      endif()
      add_entry("${suite}.*" "${filter}" ${rest} ${suite_long} ${suite_timed})
      continue()
    endif()
    list(LENGTH shard_suites shard_size)
    math(EXPR grown "${shard_count} + ${rest}")
    if(shard_size GREATER_EQUAL SHARD_SUITES OR (shard_size GREATER 0 AND grown GREATER SHARD_TESTS))
      flush_shard()
    endif()
    list(APPEND shard_suites "${suite}.*")
    if(alone)
      list(APPEND shard_excluded ${alone})
    endif()
    math(EXPR shard_count "${shard_count} + ${rest}")
  endforeach()
  flush_shard()

  file(WRITE "${OUTPUT}" "${script}")
endfunction()

tavrin_write_test_entries()

cmake_policy(POP)
