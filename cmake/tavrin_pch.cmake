# tavrin_use_pch(TARGET OWNER): TARGET's sources compile against the precompiled header of the
# object library OWNER (made with target_precompile_headers there).
#
# GCC uses a precompiled header only when it is the first file a compile includes. Whatever links
# the platform library from outside gets the platform guard forced in by an -include among its
# compile options (libs/platform), and CMake puts its own precompiled header (target_precompile_
# headers, REUSE_FROM) after every option: the header is then read as text in every file, at the
# full cost of parsing what it holds. So the header is named first among the target's own
# options, ahead of those its libraries bring, and built by an owner without the guard. The
# owner's flags must agree with the target's where they reach the header (-Winvalid-pch warns
# where they do not).
function(tavrin_use_pch target owner)
  get_target_property(owner_dir ${owner} BINARY_DIR)
  set(header ${owner_dir}/CMakeFiles/${owner}.dir/cmake_pch.hxx)
  target_compile_options(${target} BEFORE PRIVATE -Winvalid-pch "SHELL:-include ${header}")
  # The compiler's dependency file names neither the header nor its .gch when it uses the
  # precompiled one: each object depends on the .gch, so that it waits for it, and is rebuilt
  # when it changes. Set once the target's sources are final (at the end of the top directory,
  # after the batches are made): a source added after this call (target_sources) would otherwise
  # compile without waiting for the .gch, and fail when it came first.
  # (A deferred call reads its arguments' variables when it runs: these are put in now.)
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL _tavrin_pch_depends [[${target}]] [[${header}.gch]])")
endfunction()

function(_tavrin_pch_depends target gch)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  list(FILTER sources EXCLUDE REGEX "\\$<")
  list(TRANSFORM sources PREPEND ${source_dir}/ REGEX "^[^/]")
  if(sources)
    set_property(SOURCE ${sources} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS ${gch})
  endif()
endfunction()
