#pragma once
// What a build with the developer channel (the TAVRIN_DEVELOPER_CHANNEL option, on in the test
// configuration) lends the tools and tests that drive the running app: the local API's developer
// route, and the tray icon a test names through the environment. A release build has neither.

#include <cstdint>
#include <optional>
#include <span>

#include "capture_host/host.hpp"

namespace tavrin::desktop_shell::inline control {

// Whether this build hands the local API the developer route.
bool developer_channel_built();

// Names a file whose bytes stand for the tray's normal icon, so that a test can give one that
// does not decode and see the window open instead.
inline constexpr const char* TEST_STATUS_ICON_VARIABLE = "TAVRIN_TEST_STATUS_ICON";

// With the developer channel: the bytes of the file TAVRIN_TEST_STATUS_ICON names, read once.
// None in other builds, without the variable, or when the file cannot be read.
std::optional<std::span<const std::uint8_t>> test_status_icon();

// "mute" stands a listener that takes every request and never answers for the dictation
// controller, so that a test sees how the app's clients give up on it.
inline constexpr const char* TEST_LISTENER_VARIABLE = "TAVRIN_TEST_LISTENER";

// With the developer channel: whether TAVRIN_TEST_LISTENER asks for the listener that never
// answers. False in other builds.
bool test_listener_mute();

// "off" holds the relay "tavrin-control" before it takes a request, until the stop flag is set,
// so that a test sees how the local API's clients give up on an app that takes nothing.
inline constexpr const char* TEST_EXECUTOR_VARIABLE = "TAVRIN_TEST_EXECUTOR";

// With the developer channel: whether TAVRIN_TEST_EXECUTOR asks for the relay that takes
// nothing. False in other builds.
bool test_executor_off();

// "fail" makes start-up's settings load fail, so that a test sees the app start with defaults
// and tell the main window why.
inline constexpr const char* TEST_SETTINGS_LOAD_VARIABLE = "TAVRIN_TEST_SETTINGS_LOAD";

// With the developer channel: whether TAVRIN_TEST_SETTINGS_LOAD asks for a failing load. False
// in other builds.
bool test_settings_load_fails();

// "ready" stands a model preparation that finds every language's model in place at once, so that
// a test sees a layout change select its language without a download.
inline constexpr const char* TEST_MODEL_VARIABLE = "TAVRIN_TEST_MODEL";

// With the developer channel: whether TAVRIN_TEST_MODEL asks for the ready model. False in
// other builds.
bool test_model_ready();

// Stands a scripted meeting watcher for the real one, which says at start that a meeting titled
// "Standup" records: "recording" then takes every request and answers none, "failed" answers
// each with a failed meeting titled "T" whose error is "E".
inline constexpr const char* TEST_WATCHER_VARIABLE = "TAVRIN_TEST_WATCHER";

// With the developer channel: the scripted watcher TAVRIN_TEST_WATCHER names. None in other
// builds, without the variable, or for another word.
std::optional<std::string> test_watcher();

}  // namespace tavrin::desktop_shell::control

namespace tavrin::desktop_shell::inline control {

// Names the scripted capture engine's script ("finish_ms=10000,closed_windows=7"; empty: the
// plain script), so that tests drive the app's capture host without recording the desktop.
inline constexpr const char* TEST_CAPTURE_ENGINE_VARIABLE = "TAVRIN_TEST_CAPTURE_ENGINE";

// Milliseconds the capture host waits after Annotate is switched on before its first retention
// pass, in place of 90 s, so that a test sees the pass in seconds.
inline constexpr const char* TEST_CAPTURE_RETENTION_VARIABLE = "TAVRIN_TEST_CAPTURE_RETENTION_MS";

// Names a file that stands for the screen access the desktop grants: while it reads "denied"
// the app may not read the screen, otherwise it may; so that tests see the permission road of a
// capture on a display that always grants it.
inline constexpr const char* TEST_SCREEN_ACCESS_VARIABLE = "TAVRIN_TEST_SCREEN_ACCESS";

// With the developer channel: whether TAVRIN_TEST_SCREEN_ACCESS names a file. False in other
// builds.
bool test_screen_access_named();

// The capture host's factory that the assembly hands to the dictation listener: over the capture
// library's engine on the installed desktop, or, with the developer channel and
// TAVRIN_TEST_CAPTURE_ENGINE, over the scripted one. A script that does not parse leaves the
// process without a host (an empty factory).
capture_host::HostFactory capture_host_factory();

// With the developer channel and TAVRIN_TEST_SCREEN_ACCESS, screen access is the named file's
// answer from now on; otherwise nothing changes.
void install_test_screen_access();

}  // namespace tavrin::desktop_shell::control
