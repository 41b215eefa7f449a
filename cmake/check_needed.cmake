# Run after `tavrin` links in a build with the run modes' module: fails the build when the
# executable needs a shared library that only the module's code should reach (the display, the
# sound server, codecs, the network, machine learning, the keyring, graphics and text shaping).
# Such a library is loaded by every `tavrin --version` and `tavrin status`, each of which then
# spends milliseconds on the loader's symbol lookups. Called as
#   cmake -DPROGRAM=<executable> -DREADELF=<readelf> -P check_needed.cmake
set(refused "X11|Xext|Xtst|Xi|Xrandr|Xfixes|xkbcommon|xcb|pulse|sndfile|FLAC|ogg|curl|ssl|protobuf|onnx"
            "|secret|gio|gobject|glib|atspi|dbus|systemd|vulkan|freetype|harfbuzz|png|fftw|pcre2|ical")
string(JOIN "" refused ${refused})
execute_process(COMMAND ${READELF} -d ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not read the dynamic section of ${PROGRAM}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[[^]]*\\]" needed "${dynamic}")
set(wrong "")
foreach(entry IN LISTS needed)
  string(REGEX REPLACE ".*\\[(.*)\\]" "\\1" library "${entry}")
  if(library MATCHES "^lib(${refused})[^a-zA-Z]")
    list(APPEND wrong ${library})
  endif()
endforeach()
if(wrong)
  list(JOIN wrong ", " wrong)
  message(FATAL_ERROR "${PROGRAM} needs ${wrong}, which only the run modes' module should load: "
          "a subcommand the executable runs itself now reaches code that calls it (docs/building.md, "
          "\"The executable and the run modes' module\", says how to find which)")
endif()
