# Batched compiles: every target's sources of one folder are compiled a few at a time, as one
# translation unit that includes them (a "batch"). Most of a sanitizer compile here is spent on
# what the files share (the standard library, the JSON value, gtest, the templates they all
# instantiate), so a batch of eight costs about what two or three of its files cost alone.
#
# A batch holds files of one folder only, with the same per-file compile settings, in name order,
# split into batches of about TAVRIN_UNITY_BATCH files. Files of one batch share one scope: their
# file-local names (anonymous namespaces, `static` functions, `using namespace`, macros) meet
# those of the other files of the folder, so a file-local name must not be one that another file
# of its folder also defines (README, "Development"). A file that cannot join a batch sets the
# source property SKIP_UNITY_BUILD_INCLUSION; generated files, and files outside the tree, are
# compiled alone anyway.
#
# CMake's own UNITY_BUILD is not used: it includes the sources by absolute path, so a clone in
# another folder (CI's) would compile every batch again instead of finding it in the compiler
# cache. These batches include their files by a path relative to the batch, which is the same in
# every clone, since the build folders are inside the tree.
option(TAVRIN_UNITY "Compile each folder's sources in batches" ON)
set(TAVRIN_UNITY_BATCH 8 CACHE STRING "Files per batched compile (TAVRIN_UNITY)")
# A test executable's sources batch across its folders (tavrin_add_test marks the target with
# TAVRIN_TEST_BATCHES), into batches of at most about this many bytes of source. Test files spend
# most of their compile on the code they generate from what they share (the standard library's
# templates, gtest's, the records and fixtures they build), and every batch generates its own copy:
# an area's tests as a few large batches cost about half what they cost as folder-sized ones, and
# batches of 200 kB about 5% less again than batches of 100 kB. The limit keeps a batch near half a
# minute, what touching one test file costs.
#
# The test preset, the sanitizer build CI compiles from an empty cache, takes larger batches (32
# files, 200 kB): a folder of more files than a batch holds, or an executable of more test source,
# then compiles as fewer batches, and each merge saves a tenth to a fifth of what its batches cost
# apart (two of the voice tests' batches, 57 s alone on one core, 52 s as one; two of the capture
# library's, 49 s and 39 s). The memory grows with a test batch's source, about 4 GB a megabyte
# over the 0.7 GB every batch holds: at 600 kB the largest held 3.3 GB, at 300 kB 2.0 GB, so that
# a build of one job a core needed more than 2 GB a core. The fast preset keeps the smaller
# values for the inner loop.
set(TAVRIN_TEST_UNITY_BYTES 150000 CACHE STRING "Bytes of test source per batched compile (TAVRIN_UNITY)")
# Folders whose files hold more memory in a compile than most (the app's composition roots, which
# include most of the shell, and the window tooling) count each file as more than one toward
# those limits, in cmake/tavrin_unity_weights.txt: their batches hold fewer files, so that none
# of them needs much more memory than the others (scripts/build-report --memory).
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/tavrin_unity_weights.txt TAVRIN_UNITY_WEIGHT_LINES REGEX "^[^#]")
set(TAVRIN_UNITY_WEIGHTS "")
foreach(line IN LISTS TAVRIN_UNITY_WEIGHT_LINES)
  string(REGEX MATCH "^([^ \t]+)[ \t]+([0-9]+)" matched "${line}")
  if(NOT matched)
    message(FATAL_ERROR "cmake/tavrin_unity_weights.txt: \"${line}\" is not \"FOLDER WEIGHT\"")
  endif()
  set(TAVRIN_UNITY_WEIGHT_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()
# The test and fast presets (CMakePresets.json) pass both values on every configure: a build
# folder configured before a change of them keeps its old values otherwise, and its batches, no
# longer those of a fresh clone, fill the compiler cache with results CI never finds.

# The batches are made once every target and every source property is known: at the end of the
# top directory.
function(tavrin_unity_all)
  if(NOT TAVRIN_UNITY OR TAVRIN_UNITY_BATCH LESS 2)
    return()
  endif()
  set(directories ${PROJECT_SOURCE_DIR})
  while(directories)
    list(POP_FRONT directories directory)
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    list(APPEND directories ${subdirectories})
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(imported ${target} IMPORTED)
      if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" AND NOT imported)
        _tavrin_unity_target(${target})
      endif()
    endforeach()
  endwhile()
endfunction()

# What a file's compile depends on besides the target's settings: files that differ here are
# never batched together.
set(TAVRIN_UNITY_SOURCE_SETTINGS COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)

function(_tavrin_unity_target target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  if(NOT sources)
    return()
  endif()
  get_target_property(test_batches ${target} TAVRIN_TEST_BATCHES)
  set(kept "")
  set(groups "")
  set(batch_names "")
  foreach(source IN LISTS sources)
    if(source MATCHES "\\$<")
      list(APPEND kept "${source}")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
    get_source_file_property(skip ${path} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(generated ${path} TARGET_DIRECTORY ${target} GENERATED)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${path} NORMALIZE in_tree)
    cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${path} NORMALIZE in_build)
    if(NOT path MATCHES "\\.cpp$" OR skip OR generated OR NOT in_tree OR in_build)
      list(APPEND kept "${source}")
      continue()
    endif()
    cmake_path(GET path PARENT_PATH folder)
    if(test_batches)
      set(folder ${source_dir}/tests)  # one scope for the whole executable, named "tests"
    endif()
    set(key "${folder}")
    foreach(setting IN LISTS TAVRIN_UNITY_SOURCE_SETTINGS)
      get_source_file_property(value ${path} TARGET_DIRECTORY ${target} ${setting})
      string(APPEND key "|${value}")
    endforeach()
    string(MD5 group "${key}")
    if(NOT group IN_LIST groups)
      list(APPEND groups ${group})
      set(folder_${group} ${folder})
      set(key_${group} "${key}")
      set(members_${group} "")
    endif()
    list(APPEND members_${group} ${path})
  endforeach()

  set(batches "")
  foreach(group IN LISTS groups)
    list(LENGTH members_${group} count)
    if(count LESS 2)
      list(APPEND kept ${members_${group}})
      continue()
    endif()
    list(SORT members_${group})
    # Where each member's share ends, counted in files, or in bytes for a test executable: batches
    # of nearly equal size, none above TAVRIN_UNITY_BATCH files (TAVRIN_TEST_UNITY_BYTES bytes).
    set(ends "")
    set(total 0)
    foreach(member IN LISTS members_${group})
      if(test_batches)
        file(SIZE ${member} weight)
      else()
        set(weight 1)
      endif()
      cmake_path(GET member PARENT_PATH member_folder)
      file(RELATIVE_PATH member_folder ${PROJECT_SOURCE_DIR} ${member_folder})
      if(DEFINED TAVRIN_UNITY_WEIGHT_${member_folder})
        math(EXPR weight "${weight} * ${TAVRIN_UNITY_WEIGHT_${member_folder}}")
      endif()
      math(EXPR total "${total} + ${weight}")
      list(APPEND ends ${total})
    endforeach()
    if(test_batches)
      set(limit ${TAVRIN_TEST_UNITY_BYTES})
    else()
      set(limit ${TAVRIN_UNITY_BATCH})
    endif()
    math(EXPR batch_count "(${total} + ${limit} - 1) / ${limit}")
    file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR} ${folder_${group}})
    string(REPLACE "/" "_" name "${name}")
    # Two groups of one folder (files with settings of their own) get names of their own.
    # The suffix comes from the group's key with the tree's folders taken out, so that a clone
    # in another folder names the batch alike and finds it in the compiler cache.
    if(name IN_LIST batch_names)
      string(REPLACE "${PROJECT_BINARY_DIR}" "<build>" stable "${key_${group}}")
      string(REPLACE "${PROJECT_SOURCE_DIR}" "<tree>" stable "${stable}")
      string(MD5 stable "${stable}")
      string(SUBSTRING ${stable} 0 6 suffix)
      string(APPEND name "_${suffix}")
    endif()
    list(APPEND batch_names ${name})
    set(unity_dir ${binary_dir}/unity/${target})
    set(first_member "")
    set(from 0)
    foreach(batch RANGE 1 ${batch_count})
      # The members whose share ends within the batch's share of the total, at least one.
      math(EXPR share_end "${batch} * ${total} / ${batch_count}")
      set(to ${from})
      while(to LESS count)
        list(GET ends ${to} end)
        if(end GREATER share_end AND to GREATER from)
          break()
        endif()
        math(EXPR to "${to} + 1")
      endwhile()
      if(batch EQUAL batch_count)
        set(to ${count})
      endif()
      if(to EQUAL from)
        break()  # the members ran out before the batches (files larger than a share)
      endif()
      math(EXPR length "${to} - ${from}")
      list(SUBLIST members_${group} ${from} ${length} members)
      set(from ${to})
      set(unity ${unity_dir}/${name}_${batch}.cpp)
      set(content "// Written by the build (cmake/tavrin_unity.cmake): these sources compiled as one.\n")
      set(depends "")
      foreach(member IN LISTS members)
        file(RELATIVE_PATH relative ${unity_dir} ${member})
        string(APPEND content "#include \"${relative}\"\n")
        get_source_file_property(member_depends ${member} TARGET_DIRECTORY ${target} OBJECT_DEPENDS)
        if(member_depends)
          list(APPEND depends ${member_depends})
        endif()
      endforeach()
      file(CONFIGURE OUTPUT ${unity} CONTENT "${content}" @ONLY)
      list(GET members 0 first_member)
      foreach(setting IN LISTS TAVRIN_UNITY_SOURCE_SETTINGS)
        get_source_file_property(value ${first_member} TARGET_DIRECTORY ${target} ${setting})
        if(value)
          set_property(SOURCE ${unity} TARGET_DIRECTORY ${target} PROPERTY ${setting} "${value}")
        endif()
      endforeach()
      # GCC reads every included file as a header that other translation units may include too,
      # and warns of a class with a member of a file-local type (a module's `State` holding its
      # anonymous-namespace parts). A batch includes each of its files exactly once.
      set_property(SOURCE ${unity} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS -Wno-subobject-linkage)
      if(depends)
        list(REMOVE_DUPLICATES depends)
        set_property(SOURCE ${unity} TARGET_DIRECTORY ${target} PROPERTY OBJECT_DEPENDS "${depends}")
      endif()
      list(APPEND batches ${unity})
    endforeach()
  endforeach()
  if(batches)
    set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${batches})
  endif()
endfunction()

cmake_language(DEFER CALL tavrin_unity_all)
