# Ninja's job pools for the steps that hold the most memory. scripts/setup sizes them from the
# memory available (scripts/build-jobs): the compiles of the targets whose batches are the
# heaviest (every test executable's, and the libraries of TAVRIN_HEAVY_TARGETS) and the links (a
# sanitizer link of a test executable holds about as much as a large compile) each run in a pool
# of their own, smaller than the build's -j where memory is short, so that the light compiles
# still run on every core. 0 leaves a pool out: its steps then run in Ninja's default pool.
set(TAVRIN_HEAVY_JOBS 0 CACHE STRING "Compiles of the heaviest targets at once; 0: no limit")
set(TAVRIN_LINK_JOBS 0 CACHE STRING "Links at once; 0: no limit")
# The libraries whose batches held the most memory (scripts/build-report --memory).
set(TAVRIN_HEAVY_TARGETS kivra_tooling kivra_runtime kivra_window kivra_app marvex_capture capture_core
    tavrin_shell tavrin_program base)

if(TAVRIN_LINK_JOBS GREATER 0)
  set_property(GLOBAL APPEND PROPERTY JOB_POOLS tavrin_link=${TAVRIN_LINK_JOBS})
  set(CMAKE_JOB_POOL_LINK tavrin_link)
endif()
if(TAVRIN_HEAVY_JOBS GREATER 0)
  set_property(GLOBAL APPEND PROPERTY JOB_POOLS tavrin_heavy=${TAVRIN_HEAVY_JOBS})
endif()

# tavrin_heavy_target(TARGET): TARGET's compiles run in the heavy pool.
function(tavrin_heavy_target target)
  if(TAVRIN_HEAVY_JOBS GREATER 0)
    set_property(TARGET ${target} PROPERTY JOB_POOL_COMPILE tavrin_heavy)
  endif()
endfunction()

function(_tavrin_heavy_libraries)
  foreach(target IN LISTS TAVRIN_HEAVY_TARGETS)
    if(TARGET ${target})
      tavrin_heavy_target(${target})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL _tavrin_heavy_libraries)
