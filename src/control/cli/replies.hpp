#pragma once
// Printing what the running app answers: the text forms of the capture, vocabulary and
// replacement lists, sending one command and printing its reply, and how a subcommand ends.

#include <optional>
#include <string>
#include <vector>

#include "app_settings/replacements.hpp"
#include "base/report.hpp"
#include "control/request.hpp"
#include "control/response.hpp"

namespace tavrin::control::cli {

// One row per capture: "{id}  {date} {hh:mm}  {m}:{ss}  {mode}[ · {app}]  {words} words".
std::string captures_text(const std::vector<MarvexCaptureSummary>& captures);
// "{term}  (sounds like {a}, {b})", or the term alone.
std::string vocabulary_text(const std::vector<VocabularyEntry>& entries);
// "{heard} → {pasted}".
std::string replacements_text(const std::vector<app_settings::TextReplacement>& replacements);

// Prints a reply, as indented JSON with `json`, else as text for people; returns the exit code.
int print_reply(const ControlResponse& reply, bool json);

// Sends the command (protocol version 5) to the running app and prints the reply; a failure to
// reach it is printed as an error reply.
int send_and_print(ControlCommand command, bool json);

// 0 without an error; otherwise "tavrin: " and the error with its causes on standard error, 1.
int finish(const std::optional<base::Report>& error);

}  // namespace tavrin::control::cli
