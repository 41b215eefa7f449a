# tavrin_lazy_library(NAME PREFIX...): the static library NAME stands for the shared libraries that
# pkg_check_modules found under each PREFIX (its PkgConfig::PREFIX target) and loads each of them
# at the first call of one of its functions, not at the program's start.
#
# Every start of a program that links a shared library maps it and everything it needs, relocates
# them and runs their initialisers, and the sanitizer looks each of its interceptors up through all
# of them: FFmpeg's libraries bring 56 shared objects of their own (every codec's), which cost each
# start of a sanitizer build's `tavrin` and of each test program about 20 ms of CPU, though few of
# them ever decode or encode anything. NAME defines every function that each library exports as a
# trampoline (a jump through a table); the table starts out pointing at a binder that loads the
# library (dlopen), looks the function up (dlsym), writes it into the table and jumps on to it, so
# each later call costs one indirect jump. What links NAME gets the libraries' include folders and
# no link to them; what else a package names (librsvg's GLib) it links as usual. A library's data
# (an object it exports, not a function) cannot be reached this way: a use of one fails the link,
# with its name.
#
# The trampolines are x86-64 assembly (the including folder enables ASM); elsewhere NAME links the
# libraries as usual.
function(tavrin_lazy_library name)
  add_library(${name} INTERFACE)
  foreach(prefix IN LISTS ARGN)
    target_include_directories(${name} SYSTEM INTERFACE ${${prefix}_INCLUDE_DIRS})
    target_compile_options(${name} INTERFACE ${${prefix}_CFLAGS_OTHER})
  endforeach()
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
    foreach(prefix IN LISTS ARGN)
      target_link_libraries(${name} INTERFACE PkgConfig::${prefix})
    endforeach()
    return()
  endif()

  set(libraries "")
  set(names "")
  set(library_of "")
  set(stubs "")
  set(binders "")
  set(table "")
  set(seen "")
  set(others "")
  set(index 0)
  set(library 0)
  foreach(prefix IN LISTS ARGN)
    # The library itself among what pkg-config names (libavcodec.so for libavcodec), by its soname:
    # the file the loader would have opened (libavcodec.so.59), which a machine without the
    # development package has as well.
    # What else the package names (librsvg's GLib, say) links as usual, but for the libraries
    # that NAME loads itself.
    set(file "")
    list(GET ${prefix}_LIBRARIES 0 main)
    foreach(candidate IN LISTS ${prefix}_LINK_LIBRARIES)
      get_filename_component(candidate_name "${candidate}" NAME)
      if(candidate_name STREQUAL "lib${main}.so")
        set(file "${candidate}")
      else()
        list(APPEND others "${candidate}")
      endif()
    endforeach()
    if(NOT file)
      message(FATAL_ERROR "tavrin_lazy_library: no shared library for ${prefix} in ${${prefix}_LINK_LIBRARIES}")
    endif()
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p "${file}" OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
    if(NOT headers MATCHES "SONAME +([^\n ]+)")
      message(FATAL_ERROR "tavrin_lazy_library: ${file} names no soname")
    endif()
    string(APPEND libraries "\"${CMAKE_MATCH_1}\", ")
    # Its exported functions ("T", "W" and "i"), each once though several versions name it.
    execute_process(COMMAND ${CMAKE_NM} -D --defined-only "${file}" OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "[0-9a-f]+ [TWi] [A-Za-z_][A-Za-z0-9_]*" functions "${symbols}")
    foreach(function IN LISTS functions)
      string(REGEX REPLACE "^[0-9a-f]+ . " "" function "${function}")
      if(function IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${function})
      string(APPEND names "\"${function}\", ")
      string(APPEND library_of "${library}, ")
      string(APPEND stubs "  .globl ${function}\n  .type ${function}, @function\n${function}:\n"
                          "  jmp *${name}_table+${index}*8(%rip)\n  .size ${function}, .-${function}\n")
      string(APPEND binders ".Lbind_${index}:\n  pushq $${index}\n  jmp .Lbind\n")
      string(APPEND table "  .quad .Lbind_${index}\n")
      math(EXPR index "${index} + 1")
    endforeach()
    math(EXPR library "${library} + 1")
  endforeach()

  set(LAZY_NAME ${name})
  set(LAZY_STUBS "${stubs}")
  set(LAZY_BINDERS "${binders}")
  set(LAZY_TABLE "${table}")
  set(LAZY_LIBRARIES "${libraries}")
  set(LAZY_NAMES "${names}")
  set(LAZY_LIBRARY_OF "${library_of}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/lazy_library.S.in ${CMAKE_CURRENT_BINARY_DIR}/${name}_trampolines.S @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/lazy_library.cpp.in ${CMAKE_CURRENT_BINARY_DIR}/${name}_binder.cpp @ONLY)
  add_library(${name}_trampolines STATIC ${CMAKE_CURRENT_BINARY_DIR}/${name}_trampolines.S
                                         ${CMAKE_CURRENT_BINARY_DIR}/${name}_binder.cpp)
  target_link_libraries(${name}_trampolines PRIVATE ${CMAKE_DL_LIBS})
  target_link_libraries(${name} INTERFACE ${name}_trampolines)
  foreach(prefix IN LISTS ARGN)
    list(GET ${prefix}_LIBRARIES 0 main)
    list(FILTER others EXCLUDE REGEX "/lib${main}\\.so$")
  endforeach()
  if(others)
    list(REMOVE_DUPLICATES others)
    target_link_libraries(${name} INTERFACE ${others})
  endif()
endfunction()
