# The sanitizer build's hot folders: the code every frame of the app runs (painting the nodes,
# planning and recording the layers, the glyphs of the text on screen, the host presentation, the
# animation store, the elements a build makes), what every start runs (the built-in sounds'
# synthesis, a shaped window's mask) and the developer channel's answers, which the end-to-end
# tests ask for hundreds of times. At -O0 their time goes on std::array's operator[], std::min and
# std::max, std::optional's tests and each of their sanitizer checks, called out of line; at -O1
# those are inlined and the checks of one value shared.
#
# Profiled (perf, one core) on MainWindowSpeakers, these folders' batches took 7.7 of the entry's
# 28.6 CPU-s at -O0 and 2.3 s at -O1. Measured with scripts/entry-cpu (sanitizer build, three
# paired runs each), the app entries cost 2% to 21% less CPU: MainWindowSpeakers 36.4 -> 32.6 s,
# MainWindowMeetings' list of three hundred 25.6 -> 20.2 s, PlaygroundApp 47.1 -> 44.7 s,
# MeetingCapsulesInTheApp 12.9 -> 12.6 s. kivra_window_test's OpenedWindow (29 s, nearly all of it
# in lavapipe and the address sanitizer's allocator) stays as it was.
#
# The cost is in the cold build: the nine batches take 30 CPU-s more at -O1 than at -O0
# (74 -> 105 s, ccache off, one batch at a time next to five others), about 15 s more on CI's two
# cores. The runtime's commit folder and base (its JSON writer, which writes every answer of the
# developer channel) followed: +9 and +10 CPU-s of compile (one batch each, 12 -> 21 s and
# 11 -> 20 s, ccache off), for 186.3 -> 183.5 CPU-s over the eight heaviest app entries on two
# cores (scripts/entry-cpu -j4 --apps 4, three rotated runs each), about 0.4 s an entry.
#
# Only the folders' own sources in the tree's libraries get the flags, never a test's: what a
# test executable compiles keeps the build type's flags (the one test support file named below is
# a library's, and holds only the JSON library's code). Every sanitizer check stays, and so do
# the frame pointers the interaction watchdog walks (leaf functions too). A folder here is still
# compiled as batches of its own (the flags are one setting of all its files). A target with a
# precompiled header made at -O0 compiles these batches without it (GCC takes a header only at
# the optimisation level it was made at), so its warning that the header went unused is off.
set(TAVRIN_HOT_FLAGS "-O1 -fno-omit-frame-pointer -mno-omit-leaf-frame-pointer" CACHE STRING
    "Compiler flags of the hot folders (TAVRIN_HOT_FOLDERS) in the sanitizer builds; empty: none")
# The folders, relative to the tree (a plain list, so that a build folder configured before a
# change of it follows the change).
set(TAVRIN_HOT_FOLDERS
    libs/kivra/kivra/runtime/paint
    libs/kivra/kivra/runtime/commit
    libs/base/base
    libs/kivra/kivra/render
    libs/kivra/kivra/text
    libs/kivra/kivra/gpu/vk
    libs/kivra_motion/kivra_motion
    libs/kivra/kivra/el
    libs/kivra/kivra/platform
    src/sound/feedback
    src/interfaces/control)

# Single files that get the same flags: the test support's one copy of the JSON reader
# (support/nlohmann_json.hpp), which the end-to-end tests run at every ask of a wait on the app's
# listing of its elements (+2.5 CPU-s of compile, 3.6 -> 6.2 s).
set(TAVRIN_HOT_SOURCES
    tests/support/support/nlohmann_json.cpp)

# Set once every target and source is known, before the batches are made (cmake/tavrin_unity.cmake
# defers its own call after this one).
function(tavrin_hot_all)
  if(NOT TAVRIN_SANITIZE OR NOT CMAKE_BUILD_TYPE STREQUAL "Debug" OR NOT TAVRIN_HOT_FLAGS)
    return()
  endif()
  separate_arguments(flags NATIVE_COMMAND "${TAVRIN_HOT_FLAGS}")
  list(APPEND flags -Wno-invalid-pch)
  set(folders "")
  foreach(folder IN LISTS TAVRIN_HOT_FOLDERS)
    list(APPEND folders ${PROJECT_SOURCE_DIR}/${folder})
  endforeach()
  set(files "")
  foreach(file IN LISTS TAVRIN_HOT_SOURCES)
    list(APPEND files ${PROJECT_SOURCE_DIR}/${file})
  endforeach()
  set(directories ${PROJECT_SOURCE_DIR})
  while(directories)
    list(POP_FRONT directories directory)
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    list(APPEND directories ${subdirectories})
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(imported ${target} IMPORTED)
      if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$" OR imported)
        continue()
      endif()
      get_target_property(sources ${target} SOURCES)
      get_target_property(source_dir ${target} SOURCE_DIR)
      foreach(source IN LISTS sources)
        if(source MATCHES "\\$<" OR NOT source MATCHES "\\.cpp$")
          continue()
        endif()
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
        cmake_path(GET path PARENT_PATH folder)
        if(folder IN_LIST folders OR path IN_LIST files)
          set_property(SOURCE ${path} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS ${flags})
        endif()
      endforeach()
    endforeach()
  endwhile()
endfunction()

cmake_language(DEFER CALL tavrin_hot_all)
