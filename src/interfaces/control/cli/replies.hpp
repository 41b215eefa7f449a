#pragma once
// Printing what the running app answers: the text forms of the capture, vocabulary and
// replacement lists, sending one command and printing its reply, and how a subcommand ends.

#include <optional>
#include <string>
#include <vector>

#include "app_settings/replacements.hpp"
#include "base/report.hpp"
#include "control/cli/app_link.hpp"
#include "control/request.hpp"
#include "control/response.hpp"

namespace tavrin::control::cli {

// One row per capture: "{id}  {date} {hh:mm}  {m}:{ss}  {mode}[ · {app}]  {words} words".
std::string captures_text(const std::vector<MarvexCaptureSummary>& captures);
// "{term}  (sounds like {a}, {b})", or the term alone.
std::string vocabulary_text(const std::vector<VocabularyEntry>& entries);
// "{heard} → {pasted}".
std::string replacements_text(const std::vector<app_settings::TextReplacement>& replacements);

// One setting's value as text: null is "none", a string its content, anything else compact JSON.
std::string setting_value_text(const base::json::Value& value);
// One entry alone: its value text. Several: keys padded to the longest, the value cut to 59
// characters and "…" past 60 bytes, and "(not on this OS)" or "(read-only)".
std::string settings_text(const std::vector<SettingValue>& settings);
// The eleven labelled lines of `tavrin status`.
std::string status_text(const StatusReport& status);
// A screen capture's state: what records, what is still being written, and the last outcome.
std::string capture_state_text(const MarvexCaptureStatus& capture);
// One capture in full: its line, bundle, window, marks, files, note and transcript.
std::string capture_detail_text(const MarvexCaptureDetail& detail);
// The text form of every reply but an error, as standard output gets it.
std::string reply_text(const ControlPayload& payload);

// Prints a reply, as indented JSON with `json`, else as text for people; returns the exit code.
int print_reply(const ControlResponse& reply, bool json);

// Sends the command (protocol version 5) to the running app and prints the reply; a failure to
// reach it is printed as an error reply.
int send_and_print(ControlCommand command, bool json, const AppLink& app);

// 0 without an error; otherwise "tavrin: " and the error with its causes on standard error, 1.
int finish(const std::optional<base::Report>& error);

}  // namespace tavrin::control::cli
