# The sanitizer build's hot folders: the code every frame of the app runs (painting the nodes,
# planning and recording the layers, the glyphs of the text on screen, the host presentation, the
# animation store) and the developer channel's answers, which the end-to-end tests ask for
# hundreds of times. At -O0 their time goes on std::array's operator[], std::min and std::max,
# std::optional's tests and each of their sanitizer checks, called out of line; at -O1 those are
# inlined and the checks of one value shared. Profiled on MainWindowSpeakers (perf, one core),
# these folders' batches were a quarter of the entry's CPU at -O0.
#
# Only the folders' own sources in the tree's libraries get the flags, never a test's: what a
# test executable compiles keeps the build type's flags. Every sanitizer check stays, and so do
# the frame pointers the interaction watchdog walks (leaf functions too). A folder here is
# compiled as batches of its own as before (the flags are one setting of all its files).
#
# The cost is in the cold build: the sanitizer batches of these folders take 21 CPU-s more at
# -O1 than at -O0 (76 -> 97 s, ccache off, a loaded 15-core machine), about 11 s more on CI's two
# cores.
set(TAVRIN_HOT_FLAGS "-O1 -fno-omit-frame-pointer -mno-omit-leaf-frame-pointer" CACHE STRING
    "Compiler flags of the hot folders (TAVRIN_HOT_FOLDERS) in the sanitizer builds; empty: none")
set(TAVRIN_HOT_FOLDERS
    libs/kivra/kivra/runtime/paint
    libs/kivra/kivra/render
    libs/kivra/kivra/text
    libs/kivra/kivra/gpu/vk
    libs/kivra_motion/kivra_motion
    src/interfaces/control
    CACHE STRING "Folders (relative to the tree) whose library sources get TAVRIN_HOT_FLAGS")

# Set once every target and source is known, before the batches are made (cmake/tavrin_unity.cmake
# defers its own call after this one).
function(tavrin_hot_all)
  if(NOT TAVRIN_SANITIZE OR NOT CMAKE_BUILD_TYPE STREQUAL "Debug" OR NOT TAVRIN_HOT_FLAGS)
    return()
  endif()
  separate_arguments(flags NATIVE_COMMAND "${TAVRIN_HOT_FLAGS}")
  set(folders "")
  foreach(folder IN LISTS TAVRIN_HOT_FOLDERS)
    list(APPEND folders ${PROJECT_SOURCE_DIR}/${folder})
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
        if(folder IN_LIST folders)
          set_property(SOURCE ${path} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS ${flags})
        endif()
      endforeach()
    endforeach()
  endwhile()
endfunction()

cmake_language(DEFER CALL tavrin_hot_all)
