# Every package here is installed by scripts/setup; keep the two lists together.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst)
# XShape for click-through windows and MIT-SHM for host-side presents; XRandR for refresh rates.
pkg_check_modules(XEXT REQUIRED IMPORTED_TARGET xext)
pkg_check_modules(XRANDR REQUIRED IMPORTED_TARGET xrandr)
pkg_check_modules(XI REQUIRED IMPORTED_TARGET xi)
pkg_check_modules(XFIXES REQUIRED IMPORTED_TARGET xfixes)
pkg_check_modules(XCURSOR REQUIRED IMPORTED_TARGET xcursor)
# Composite for the window pixmaps that screen captures read, so a covering window never shows.
pkg_check_modules(XCOMPOSITE REQUIRED IMPORTED_TARGET xcomposite)
# DAMAGE tells a screen recording's grabber which frames changed; X-Resource names the process of a
# window that lacks _NET_WM_PID.
pkg_check_modules(XDAMAGE REQUIRED IMPORTED_TARGET xdamage)
pkg_check_modules(XRES REQUIRED IMPORTED_TARGET xres)
pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET xkbcommon)
# The overlays' layer surfaces on Wayland compositors: the client library, and wayland-scanner with
# the protocols' definitions for the code it generates (libs/platform/protocols).
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_get_variable(WAYLAND_SCANNER wayland-scanner wayland_scanner)
pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
if(NOT WAYLAND_SCANNER OR NOT WAYLAND_PROTOCOLS_DIR)
  message(FATAL_ERROR "wayland-scanner or wayland-protocols is missing: install libwayland-bin and wayland-protocols (scripts/setup)")
endif()
# The ScreenCast portal's pictures on Wayland come as a PipeWire stream.
pkg_check_modules(PIPEWIRE REQUIRED IMPORTED_TARGET libpipewire-0.3)
pkg_check_modules(FLACXX REQUIRED IMPORTED_TARGET flac++)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET atspi-2)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
# Kivra's images: JPEG through libjpeg-turbo, SVG documents through librsvg drawing with cairo.
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET librsvg-2.0)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
# Opus audio in Ogg, WebM and Matroska, decoded for the media player.
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
# The final-frame hold opens a held recording with libavformat to check that it still plays.
pkg_check_modules(AVFORMAT REQUIRED IMPORTED_TARGET libavformat)
pkg_check_modules(AVUTIL REQUIRED IMPORTED_TARGET libavutil)
# A screen recording encodes H.264 through libavcodec's libx264 from frames libswscale converts.
pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET libavcodec)
pkg_check_modules(SWSCALE REQUIRED IMPORTED_TARGET libswscale)
# Kivra's media player resamples a clip's audio to its sound output's format.
pkg_check_modules(SWRESAMPLE REQUIRED IMPORTED_TARGET libswresample)
# marvex-helper reads cameras through libavdevice's V4L2 input.
pkg_check_modules(AVDEVICE REQUIRED IMPORTED_TARGET libavdevice)
# The libraries that link FFmpeg (Kivra's media, the capture engine) link tavrin_ffmpeg instead,
# which loads FFmpeg's libraries at their first call: most runs of `tavrin` and of the tests'
# programs never reach them. marvex-helper, which always records, links them itself.
enable_language(ASM)
include(${CMAKE_CURRENT_LIST_DIR}/tavrin_lazy_library.cmake)
tavrin_lazy_library(tavrin_ffmpeg AVFORMAT AVCODEC AVUTIL SWSCALE SWRESAMPLE)
# The same for librsvg and cairo, which only Kivra's SVG images draw with, and for libcurl with
# the network's libraries it needs, which the command line's calls beside the app never reach.
tavrin_lazy_library(tavrin_svg RSVG CAIRO)
tavrin_lazy_library(tavrin_curl CURL)
find_package(Boost 1.74 REQUIRED)
# Kivra's GPU layer: the Vulkan loader, and the GLSL compiler that turns its shaders into SPIR-V at
# build time (no shader compiler runs at run time).
find_package(Vulkan REQUIRED)
find_program(GLSLANG_VALIDATOR glslangValidator REQUIRED)
# spirv-opt (spirv-tools, which glslang-tools brings) folds away the dead branches of the uber shader's
# modules for one record kind.
find_program(SPIRV_OPT spirv-opt REQUIRED)
find_package(OpenSSL REQUIRED)
if(TAVRIN_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TAVRIN_BENCH OR TAVRIN_BENCH_COMPILE_ONLY)
  find_package(benchmark REQUIRED)
endif()
