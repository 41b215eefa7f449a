# tavrin_add_test(NAME name SOURCES a_test.cpp ... LIBS lib ... [LABELS label ...]
#                 [ISOLATED Suite|Suite.Test ...] [NO_GTEST_PCH] [STARTS_APPS])
# One test executable per library or app area keeps link time low. ctest runs several of an
# executable's suites in one process, one entry for them (`name/A.*:B.*`): starting a sanitizer
# executable costs more than most suites' tests. A suite named in ISOLATED (or in
# TAVRIN_ISOLATED_TESTS below) gets one entry and one process per test, `name/Suite.Test`; a single
# test named there gets its own entry. The long and the timed ones below keep entries of their own
# too. Entries start with the executable's name because suite names repeat across executables.
# The tests' sources compile against a shared precompiled gtest header unless NO_GTEST_PCH.
# STARTS_APPS: the executable's tests start sanitizer builds of the app with its windows, each
# drawing on the software GPU; every entry of it takes one of the run's `apps` slots (ctest's
# resource `apps`, which scripts/test gives three per core), so that few cores are not shared by
# more such apps than their waits allow for. Without a resource file (a plain `ctest`) the slots
# are not counted.

# Suites and tests that need a process, and an entry, of their own wherever they are built:
# The headless runs that play a story, the motion gate's four runs and the overlay windows'
# pictures, each one to three and a half minutes on two busy cores: in their suite's one entry they
# passed its ten minutes. Each has its own entry, started first.
set(TAVRIN_HEADLESS_RUNS
  HeadlessApp.TheMotionGateJudgesTheWindowAndTheMeetingsScene
  HeadlessApp.TheMotionGateJudgesEveryPaneSwitch
  HeadlessApp.TheMotionGateJudgesTheMeetingsPaneDialogsAndMenus
  HeadlessApp.TheMotionGateJudgesTheFirstRun
  HeadlessApp.TheMotionGateJudgesTheSearches
  HeadlessApp.TheMotionGateJudgesALiveTranscriptArriving
  HeadlessApp.TheLiveNotesStoryPlaysOnTheRunsClockFromItsOpening
  HeadlessApp.AHudStoryPlaysItsStepsOnTheRunsClockFromItsOpening
  HeadlessApp.TheCaptureCapsuleChoosingStoryShowsTheTargetChipsAndRecord
  HeadlessApp.TheCaptureCapsuleRecordingAndCopiedStoriesShowTheirButtons
  HeadlessApp.AnOverlayWindowShowsWhatTheAppSendsItOnTheRunsClock
  # The motion gate's eight runs of the four overlays.
  HeadlessApp.TheMotionGateJudgesTheOverlays
)

set(TAVRIN_ISOLATED_TESTS
  # Timed: connecting to a service that never answers ends after its 15 s time-outs.
  StreamTimeoutTest
  # The language model's folder is fixed for the process by the first test that looks for it.
  SpokenLanguage
  # Publishes the process's one shell handle and fixes its data folder.
  DesktopStartupAlone
  # Real time against a private sound server: each waits out a call app's confirmation.
  WatcherOnPulse
  # Long in real time and light on the processor (apps started and stopped, publications waited
  # for): one entry per test lets their waits overlap on few cores instead of adding up in one.
  DesktopApp ControlApp MeetingPublishTest TrayApp AppWindow
  # Kills a recording app after 10 s and starts it again: long in real time, and what it checks
  # (audio kept, the meeting repaired and finished) holds however busy the machine is, so it runs
  # beside the others rather than alone with the timed ones.
  MeetingsInTheApp.AMeetingKilledMidRecordingKeepsItsAudioAndIsFinishedAtTheNextStart
  # Timed, each against a sound server of its own: one entry per test lets the minute-long one run
  # beside the other timed entries instead of holding its two short siblings behind it.
  MeetingOnPulse
  # Each renders the app's window headless many times over (a sanitizer build drawing on the
  # software GPU): minutes on a busy machine, which in a shared entry added up towards its limit.
  PreviewScene
  # One frame of each meetings and settings story through the software GPU, about a second each
  # alone: apart, none of them waits behind the others.
  Registry/PaneStory
  # The main window's app tests and the screenshot card's: each launches `tavrin app` under an X
  # server of its own and opens a pane or a card, a quarter minute to two and a half minutes on a
  # busy machine (the whole meetings road four minutes). A suite's one entry passed its ten
  # minutes on two cores; one entry per test keeps each far inside it and lets them overlap with
  # the rest.
  MainWindowApp MainWindowMeetings ScreenshotApp
  # Each starts a headless Wayland desktop of its own (a compositor and its XWayland) under the app.
  WaylandApp WaylandDesktops
  # libsecret keeps its connection to the first session bus of the process: a keyring on a bus of
  # its own needs a process that met no other bus.
  BinarySecrets KeyInTheKeyring
  # The headless runs that play a story, the motion gate's four runs and the overlay windows'
  # pictures (below).
  ${TAVRIN_HEADLESS_RUNS}
)

# Tests that measure deadlines, start-up time or real-time pacing: scripts/test runs them apart,
# before the rest (ctest label `timed`), so that a machine busy with the parallel run cannot
# stretch what they measure. A suite's name stands for its entry `Suite.*` (or its tests' own
# entries where it is isolated); a `Suite.Test` gets an entry of its own.
set(TAVRIN_TIMED_TESTS
  # Real-time pacing and start-up time.
  AudioFixture.DeliversTheFileInRealTimeAndLoops
  # A tone's pitch read from what a sound server played in real time: beside the parallel run on
  # two cores its playback stalled and the kilohertz tone came out 877 Hz.
  MediaHost.AnOpusToneOfOneKilohertzPlaysIntoTheDefaultPulseAudioSink
  # A publication presented within a second of the worker's set.
  RunModes.ALiveValueWakesTheWaitingLoopWithinASecond
  LocalApiService.PublishesItselfAndAnswersTheHeadlessRoutes
  # Real time: two held takes timed against the fixture's rounds, whose sent lengths it compares.
  Controller.LongPausesAreCutBeforeTheServiceOnlyWithTheLabsSwitch
  # The send must run out of time while the service sleeps its 6 s.
  StreamTest.WriteThatTimesOutStaysQueuedAndGoesOutLater
  # Deadlines: an exit's hanging action, and the app's exit after its X server goes away.
  ProcessExit
  DesktopApp.TheEndOfTheSessionEndsItTheSameWay DesktopApp.TheDisplayGoingAwayBeforeTheLoopEndsItTheSameWay
  # The answer must come within the local API's ten seconds; the client's own timeout, measured
  # between 9.5 and 12 s.
  ControlApp.OnboardingResetOpensTheFirstRunPage ControlApp.AnExecutorThatNeverAnswersTimesTheClientOut
  # A six-second capture's length within 50 ms and its frame count, in real time.
  CaptureRun.TheRoadRecordsInkAClickAndAChordBesideTheMovie
  # A second of tone in real time, then a stalled device: past 1.2 s the file must hold silence
  # alone, which a busy machine's late tone still reaches.
  ScreenRecordingX11.TheExternalMicrophoneWavEndsAtTheStopWithItsSilenceAsAGap
  # Two seconds sampled every 250 ms must give six to nine frames.
  ScreenRecordingX11.SampledFramesComeOnceAnIntervalScaledToTheMaximumWidth
  # A four-second recording of the display whose movie must end at the stop within 0.3 s.
  CaptureDesktopX11.RecordingTheRealDisplayAndRecordingWithoutOne
  # Real work and recordings timed against real-time playback.
  SpokenLanguage MeetingOnPulse MeetingsInTheApp.RecordAndStopLeaveBothTracksAndTheManifest
  # A speaker's lines relabelled within 2 s of the Return that names it, in the running app.
  MainWindowMeetings.ANameCommittedWithReturnRelabelsTheSpeakersLinesWithinTwoSeconds
  # The screenshot card goes five seconds after its first frame unless the pointer rests on it,
  # which the app must see first: beside the parallel run on two cores the card was gone before
  # the app's starved main thread took the pointer in.
  ScreenshotApp.ASavedShotShowsItsCardInTheLowerRightCornerUntilItSlidesAway
  ScreenshotApp.AClickOnTheCardOpensTheEditorWhereADrawnBoxIsSavedInANewFileAndCopied
  ScreenshotApp.TheEditorsTextToolAndCropSaveAFileOfTheCropsSizeWithTheWordAndShowTheStatus
  ScreenshotApp.TheCardDraggedOntoAnotherApplicationsWindowDropsTheShotsFile
  # The capsule's granted notice stays 25 s, within which the button's picture must have rested:
  # beside the parallel run on two cores the notice had gone before three pictures were taken.
  CaptureCapsulePermission.AFailedCaptureWithoutTheScreenAsksForItAndTheGrantShowsTheShortcutsKeys
  # Each of 200 commands answered within a second while the test's own busy loops fill every core:
  # beside the parallel run those loops would starve the other entries, and they it.
  ControlUnderLoad
  # A microphone kept open on the stock sound server, whose gaps are read against real time: a
  # starved app would read a stall as the interruption the tests tell apart from a real one.
  DictationOnTheStockSoundServer StockPulseAudioTest
  # A slow interaction is explained by the UI thread's stack, sampled against real time: on a
  # starved machine the samples read as a scheduler wait.
  HeadlessRun.SlowInteractionsReachTheLoopbackCollectorWithTheirCause
  # The watchdog's samples from 4 ms and 12 ms into a frame: on two busy cores its thread woke
  # after the frame had ended.
  RunAction.ANameThatWasSlowBeforeIsSampledEarly
  WatchdogSampling.ASlowFrameIsSampledEvery4MsFrom12MsAndAFastOneNever
  # About two camera frames a second from the recording's start: on two busy cores the helper
  # started late and sent four in six seconds.
  CameraInTheApp.WhileTheCameraIsWatchedTheHeaderAndTheCapsuleSaySo
  # A dictation against a sound server whose audio a starved app reads as an interruption, which
  # it reports in place of the expired sign-in under test.
  FailureOnTheDesktop
  # The HUD's failed look holds 600 ms before it fades, read from the root window: on two busy
  # cores its frames came too late for the plate to be seen.
  HudX11.ADictationShowsTheCapsuleAtTheTopOfTheScreenAndHidesItAfter
  # A password prompt mapped over a capture that records the display in real time: beside the
  # parallel run on two cores the prompt was not found on the display for the whole wait.
  AnnotateAppOnTheDesktop.APasswordPromptOverTheCaptureStaysOutOfItsFrames
)

# Timed entries that may run beside one other of this list (each takes one of the timed stage's
# two slots; every other timed entry takes both, so it runs alone): no app, no display, and in
# their own process little beside real time: a sound server played and recorded, a held take, a
# time-out waited out. The minute-long recording among them then shares its minute with the
# others instead of holding the stage alone.
set(TAVRIN_TIMED_BESIDE
  MeetingOnPulse Controller.LongPausesAreCutBeforeTheServiceOnlyWithTheLabsSwitch
  StreamTest.WriteThatTimesOutStaysQueuedAndGoesOutLater ProcessExit
  AudioFixture.DeliversTheFileInRealTimeAndLoops StockPulseAudioTest
)

# Tests whose own entry may take twenty minutes instead of ctest's ten: the motion gate's four
# headless runs of the window took just under ten minutes on two busy cores, and the Meetings
# pane's, dialogs' and menus' are six.
set(TAVRIN_SLOW_TESTS
  HeadlessApp.TheMotionGateJudgesTheWindowAndTheMeetingsScene
  HeadlessApp.TheMotionGateJudgesTheMeetingsPaneDialogsAndMenus
  # The suite's entry (it is long): fifty language switches, each after a page and its dialog.
  MainWindowLanguage.*
)

# The most tests and suites one shared entry runs: about 20 s alone on an idle machine at most,
# and names that stay readable.
set(TAVRIN_SHARD_TESTS 40)
set(TAVRIN_SHARD_SUITES 8)

# Entries that take long in real time (waits on sound servers, apps started and stopped, calls
# confirmed after seconds) whatever their count of tests: started first, beside the fuzz targets,
# so that none of them starts last and alone holds up the end of a run on few cores. A suite's
# name stands for its entry `Suite.*`, a `Suite.Test` for that test's own entry.
set(TAVRIN_LONG_TESTS
  MeetingPublishTest DesktopApp AppWindow ControlApp TrayApp Controller HistoryStore CommandLine
  StartCommand ListenX11 MeetingsImportCli SpeechDetectorWithSpeech RecognitionJobTest RenderTest
  DictationRoad ImportTest
  # Apps started against a private sound server or X display, each suite a quarter minute to a
  # minute on a busy machine: in a shared entry they started last and held up the end.
  MeetingNotesInTheApp AppOnTheSoundServer AgentNotes AppWindowPixels CaptureRun ScreenRecordingX11
  # The main window's app tests: each case launches `tavrin app` and opens a pane.
  MainWindowApp MainWindowMeetings MainWindowSignIn MainWindowHistory MainWindowGeneral
  CaptureDesktopX11 PreviewScene
  # The app with the capture capsule, the screenshot card or the meeting capsules on a desktop of
  # its own, half a minute to a minute a case on a busy machine: together in one shared entry they
  # took five to ten minutes on two cores.
  AnnotateApp AnnotateAppRealEngine AnnotateAppOnTheDesktop CaptureCapsuleInTheApp CaptureCapsuleInkInTheApp
  CaptureCapsulePermission ScreenshotApp ScreenshotAppListening MeetingCapsulesInTheApp
  WatcherOnPulse.AlwaysRecordStartsAndStopsWhenTheCallEnds
  WatcherOnPulse.WhatsAppIsOfferedOnlyAfterTwentySeconds
  StreamTimeoutTest.UnansweredUpgradeFailsAfter15Seconds
  StreamTimeoutTest.UnansweredTlsHandshakeFailsAfter15Seconds
  MeetingsInTheApp.AMeetingKilledMidRecordingKeepsItsAudioAndIsFinishedAtTheNextStart
  # The app with its camera, vision models, speakers, stories or playground: shared, two entries of
  # them took seven and ten minutes on two busy cores, the second past its entry's time-out.
  VisionModelsInTheApp LiveVisionInTheApp CameraInTheApp VisionImport HeadlessApp MainWindowSpeakers
  PlaygroundApp MainWindowKeyboard MainWindowFailures MainWindowLanguage
  ${TAVRIN_HEADLESS_RUNS}
  # The longest of the timed entries: started first among them.
  MeetingOnPulse.BothTracksKeepTheRecordingsTimeOverAMinute
  MeetingsInTheApp.RecordAndStopLeaveBothTracksAndTheManifest
  # Five captures in one app, each waited on until the capsule has shown its outcome and hidden:
  # about three minutes alone.
  AnnotateAppMemory WaylandCaptureMemory
  # The app on a headless mutter of its own with PipeWire, a desktop started for each case.
  WaylandCapture
)

# The tests' own code (the test files, their support libraries and the shared gtest header) is
# checked by the address sanitizer alone: UndefinedBehaviorSanitizer's checks there test the
# tests' own arithmetic and references, and cost about a tenth of a test file's sanitizer compile
# (`null` and `alignment` alone a fifth of what is left of them). The code under test keeps every
# check but those TAVRIN_UBSAN_LEFT_OUT names. The list names the checks left out ("undefined":
# all of them); set it empty for every check in the tests too.
set(TAVRIN_TEST_CODE_UBSAN_LEFT_OUT "undefined" CACHE STRING
    "UndefinedBehaviorSanitizer checks the tests' own code leaves out in the sanitizer builds")
# The address sanitizer's guards around the tests' own stack variables: every assertion's
# temporaries in every test body get them, which is a sixth to a third of a test file's compile.
# Off, a test's own stack overflows go unseen; its heap and globals, and the code under test,
# keep every check.
option(TAVRIN_TEST_CODE_ASAN_STACK "Address sanitizer checks of the tests' own stack variables" OFF)
function(tavrin_test_code target)
  if(TAVRIN_SANITIZE AND TAVRIN_TEST_CODE_UBSAN_LEFT_OUT)
    target_compile_options(${target} PRIVATE -fno-sanitize=${TAVRIN_TEST_CODE_UBSAN_LEFT_OUT})
  endif()
  if(TAVRIN_SANITIZE AND NOT TAVRIN_TEST_CODE_ASAN_STACK)
    target_compile_options(${target} PRIVATE --param=asan-stack=0)
  endif()
endfunction()

# The leak suppressions name system driver libraries only (tests/sanitizer/lsan.supp). The
# software GPU compiles each pipeline's shaders at its first draw, about a second of CPU in every
# process that opens a window; a user's machine keeps those in the driver's shader cache under
# ~/.cache, which the tests' private cache folders would otherwise start empty every time. One
# cache in the build tree serves them all, as a user's serves every launch. Kivra's own pipeline
# cache file is kept beside it for the same reason; a missing or damaged one is a slower start.
# The sanitizer keeps 32 MB of freed memory away from reuse, where its default is 256 MB: a freed
# block is still caught when it is used again until 32 MB more have been freed after it, while
# memory freed and allocated again (the software GPU's buffers at every frame) stays in the
# caches and the page tables. Measured on two window tests of the app, the default took 7.1 CPU
# seconds, 32 MB 6.6; a shell suite's 4.5 took 4.2.
# The sanitizer runtime of GCC 12 reads a block of a library's dynamic thread-local storage as one
# with glibc 2.19's header whenever its start lies 16 bytes past a page, which a block of glibc 2.25
# and later does by chance, and its leak check then reads an address and length that are not
# there: the check's tracer dies with "Tracer caught signal 11" after every test has passed (a
# shell entry that draws with the software GPU, whose libraries hold such storage, did so on every
# run). Without the interception the check still scans the threads' stacks and static storage;
# what only a loaded library's dynamic block points to would be reported, and here only the GPU
# driver's libraries, whose leaks are suppressed, keep such blocks.
set(TAVRIN_TEST_ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:quarantine_size_mb=32:intercept_tls_get_addr=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizer/lsan.supp;MESA_SHADER_CACHE_DIR=${CMAKE_BINARY_DIR}/mesa-shader-cache;KIVRA_PIPELINE_CACHE_DIR=${CMAKE_BINARY_DIR}/pipeline-cache")
set(TAVRIN_TEST_ENTRIES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/tavrin_test_entries.cmake)
# The seconds each ctest entry took in a two-core run (scripts/entry-seconds writes it from a run's
# output): the order in which the entries start, the longest first.
set(TAVRIN_TEST_COSTS ${PROJECT_SOURCE_DIR}/tests/entry-seconds.txt)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TAVRIN_TEST_COSTS})

# The cost of a test added with add_test itself (a fuzz target, a script), for its COST property:
# its seconds in the table, or `fallback` for a test the table does not know.
function(tavrin_entry_cost name fallback out)
  set(${out} ${fallback} PARENT_SCOPE)
  if(NOT EXISTS ${TAVRIN_TEST_COSTS})
    return()
  endif()
  string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" pattern "${name}")
  file(STRINGS ${TAVRIN_TEST_COSTS} line REGEX "^[0-9.]+\t${pattern}$" LIMIT_COUNT 1)
  if(line MATCHES "^([0-9.]+)\t")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  endif()
endfunction()

# The precompiled gtest header the test sources share (tavrin_add_test uses it, see
# cmake/tavrin_pch.cmake). A target of its own, so that one header is compiled once for every test
# executable; its compile flags are those of the test sources (the tree's options and base's
# definitions), as a shared precompiled header needs.
if(TAVRIN_TESTS)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/tavrin_gtest_pch.cpp
       CONTENT "// Owns the precompiled gtest header that the test executables reuse.\n")
  add_library(tavrin_gtest_pch OBJECT ${CMAKE_BINARY_DIR}/tavrin_gtest_pch.cpp)
  target_link_libraries(tavrin_gtest_pch PRIVATE base GTest::gtest)
  # -pthread defines _REENTRANT, which a precompiled header must agree on; the system libraries'
  # flags bring it to some test targets, so every test source gets it.
  target_compile_options(tavrin_gtest_pch PRIVATE -pthread)
  tavrin_test_code(tavrin_gtest_pch)
  # With the JSON value: most test files reach it through the headers they test. Headers by their
  # include path, never their full path (scripts/compile says why).
  target_precompile_headers(tavrin_gtest_pch PRIVATE
    <gtest/gtest.h> <string> <string_view> <vector> <map> <optional> <functional> <memory>
    <chrono> <thread> <filesystem> <fstream> <sstream> <base/json_value.hpp>)

  # The private home of every test process (tests/support/home), compiled once for all of them:
  # as objects, not an archive member, so that its environment is linked in with nothing naming it.
  add_library(tavrin_private_home OBJECT ${PROJECT_SOURCE_DIR}/tests/support/home/private_home.cpp)
  target_link_libraries(tavrin_private_home PRIVATE GTest::gtest)
  tavrin_test_code(tavrin_private_home)
endif()

# tavrin_tree_paths(target): the build folder and the source tree as paths relative to the
# target's own folder, in a file of the target's own that support/tree_paths.hpp reads. Relative,
# so that this file, like every other, compiles to the same text in a clone in another folder.
function(tavrin_tree_paths target)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_tree_paths.cpp)
  set(folder "$<TARGET_FILE_DIR:${target}>")
  file(GENERATE OUTPUT ${file} CONTENT
"// Written by tavrin_tree_paths (cmake/tavrin_test.cmake): where this executable's folder is.
namespace support {
extern const char* const build_from_executable;
extern const char* const tree_from_executable;
const char* const build_from_executable = \"$<PATH:RELATIVE_PATH,${PROJECT_BINARY_DIR},${folder}>\";
const char* const tree_from_executable = \"$<PATH:RELATIVE_PATH,${PROJECT_SOURCE_DIR},${folder}>\";
}  // namespace support
")
  # An object library of its own, so that none of the target's options (its precompiled header
  # above all, forced in by -include) reach these four lines.
  add_library(${target}_tree_paths OBJECT ${file})
  set_target_properties(${target}_tree_paths PROPERTIES UNITY_BUILD OFF)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}_tree_paths>)
endfunction()

# tavrin_built_program(target DEFINITION program): `target` is compiled with
# DEFINITION="<program's path in the build folder>" (support::built turns it into the full path)
# and built after `program`.
function(tavrin_built_program target definition program)
  target_compile_definitions(${target} PRIVATE
    ${definition}="$<PATH:RELATIVE_PATH,$<TARGET_FILE:${program}>,${PROJECT_BINARY_DIR}>")
  add_dependencies(${target} ${program})
endfunction()

function(tavrin_add_test)
  cmake_parse_arguments(T "NO_GTEST_PCH;STARTS_APPS" "NAME" "SOURCES;LIBS;LABELS;ISOLATED" ${ARGN})
  if(NOT TAVRIN_TESTS)
    return()
  endif()
  # Each test process runs with a home and XDG folders of its own, which its children inherit.
  add_executable(${T_NAME} ${T_SOURCES} $<TARGET_OBJECTS:tavrin_private_home>)
  tavrin_test_code(${T_NAME})
  # Its sources compile in batches across their folders (cmake/tavrin_unity.cmake), the build's
  # heaviest compiles (cmake/tavrin_jobs.cmake).
  set_property(TARGET ${T_NAME} PROPERTY TAVRIN_TEST_BATCHES ON)
  tavrin_heavy_target(${T_NAME})
  tavrin_tree_paths(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT T_NO_GTEST_PCH)
    tavrin_use_pch(${T_NAME} tavrin_gtest_pch)
    target_compile_options(${T_NAME} PRIVATE -pthread)
  endif()
  # A test executable is started once per entry and once more to list its tests: position-
  # dependent code spares the dynamic loader the relative relocations of a sanitizer binary of
  # several hundred megabytes, most of its start-up time.
  target_link_options(${T_NAME} PRIVATE -no-pie)

  # The entries are written when ctest runs (and the executable is newer than its list): the
  # listing needs the built executable, and a listing at build time would start it after every
  # link.
  set(isolated ${TAVRIN_ISOLATED_TESTS} ${T_ISOLATED})
  set(stem ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME})
  string(CONCAT content
    "set(entries [==[${stem}_entries.cmake]==])\n"
    "set(executable [==[$<TARGET_FILE:${T_NAME}>]==])\n"
    "if(NOT EXISTS \"\${executable}\")\n"
    "  add_test([==[${T_NAME}_NOT_BUILT]==] [==[${T_NAME}_NOT_BUILT]==])\n"
    "  return()\n"
    "endif()\n"
    "if(NOT EXISTS \"\${entries}\" OR \"\${executable}\" IS_NEWER_THAN \"\${entries}\" OR\n"
    "   \"\${CMAKE_CURRENT_LIST_FILE}\" IS_NEWER_THAN \"\${entries}\" OR\n"
    "   [==[${TAVRIN_TEST_ENTRIES_SCRIPT}]==] IS_NEWER_THAN \"\${entries}\" OR\n"
    "   [==[${TAVRIN_TEST_COSTS}]==] IS_NEWER_THAN \"\${entries}\")\n"
    "  set(EXECUTABLE \"\${executable}\")\n"
    "  set(PREFIX [==[${T_NAME}/]==])\n"
    "  set(WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==])\n"
    "  set(OUTPUT \"\${entries}\")\n"
    "  set(TIMEOUT 60)\n"
    "  set(COSTS [==[${TAVRIN_TEST_COSTS}]==])\n"
    "  set(ISOLATED [==[${isolated}]==])\n"
    "  set(LONG [==[${TAVRIN_LONG_TESTS}]==])\n"
    "  set(TIMED [==[${TAVRIN_TIMED_TESTS}]==])\n"
    "  set(TIMED_BESIDE [==[${TAVRIN_TIMED_BESIDE}]==])\n"
    "  set(SLOW [==[${TAVRIN_SLOW_TESTS}]==])\n"
    "  set(SHARD_TESTS ${TAVRIN_SHARD_TESTS})\n"
    "  set(SHARD_SUITES ${TAVRIN_SHARD_SUITES})\n"
    "  set(LABELS [==[${T_LABELS}]==])\n"
    "  set(STARTS_APPS ${T_STARTS_APPS})\n"
    "  set(ENVIRONMENT [==[${TAVRIN_TEST_ENVIRONMENT}]==])\n"
    "  include([==[${TAVRIN_TEST_ENTRIES_SCRIPT}]==])\n"
    "endif()\n"
    "include(\"\${entries}\")\n")
  file(GENERATE OUTPUT ${stem}_include.cmake CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${stem}_include.cmake)
endfunction()
