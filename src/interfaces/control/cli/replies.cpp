#include "control/cli/replies.hpp"

#include <algorithm>
#include <cstdio>

#include "base/unicode_text.hpp"
#include "control/cli/terminal_text.hpp"
#include "desktop/i18n.hpp"
#include "meeting/query/query.hpp"

namespace tavrin::control::cli {

namespace {

using desktop::i18n::translate_named;
using desktop::i18n::translate_with;

std::string reply_words(std::string_view text) { return std::string(desktop::i18n::translate(text)); }

// The date and hours:minutes of a local time text, when it is long enough to cut cleanly.
std::string listed_date(const std::string& local) {
  if (!base::unicode::is_char_boundary(local, 16)) return local;
  std::string date = local.substr(0, 16);
  for (char& c : date) {
    if (c == 'T') c = ' ';
  }
  return date;
}


// The first `count` characters of UTF-8 text (a stray continuation byte counts with the character
// before it).
std::string first_characters(const std::string& text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!base::unicode::is_char_boundary(text, i)) continue;
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

std::string minutes_seconds(std::uint64_t seconds) {
  char out[64];
  if (seconds < 3600) {
    std::snprintf(out, sizeof out, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
  } else {
    std::snprintf(out, sizeof out, "%llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60));
  }
  return out;
}

// The translated label, padded to 13 characters (not bytes, so that Cyrillic lines up), and at
// least one space after a longer one.
std::string label(const char* name) {
  std::string text = reply_words(name);
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) characters += base::unicode::is_char_boundary(text, i) ? 1 : 0;
  text.append(characters < 13 ? 13 - characters : 1, ' ');
  return text;
}

std::string on_off(bool on) { return reply_words(on ? "on" : "off"); }

// A state word of the reply ("idle", "needs-request", "forever") in the reader's language, as its
// label is; a word this client does not know is shown as it came, on one line.
std::string state_word(std::string_view word) { return reply_words(one_line(word)); }

std::string capture_state_name(CaptureState state) {
  switch (state) {
    case CaptureState::idle: return reply_words("idle");
    case CaptureState::recording: return reply_words("recording");
    case CaptureState::transcribing: return reply_words("transcribing");
    case CaptureState::unknown: return reply_words("unknown");
  }
  return reply_words("unknown");
}

std::string capture_line(const std::string& id, std::uint64_t created_at_ms, std::uint64_t duration_ms,
                         const std::string& mode, const std::optional<std::string>& app, std::uint64_t words,
                         const std::optional<std::string>& interrupted) {
  char duration[48];
  std::snprintf(duration, sizeof duration, "%llu:%02llu", static_cast<unsigned long long>(duration_ms / 60'000),
                static_cast<unsigned long long>((duration_ms / 1'000) % 60));
  std::string out = one_line(id) + "  " + listed_date(meeting::query::format_local_time(created_at_ms)) + "  " +
                    duration + "  " + one_line(mode);
  if (app) out += " · " + one_line(*app);
  out += "  " + translate_with("{} words", std::to_string(words));
  if (interrupted) out += "  " + translate_with("interrupted: {}", state_word(*interrupted));
  return out;
}

std::string trimmed(const std::string& text) { return std::string(base::unicode::trim_ascii(text)); }

}  // namespace

std::string captures_text(const std::vector<MarvexCaptureSummary>& captures) {
  std::string out;
  for (const auto& c : captures)
    out += capture_line(c.id, c.created_at_ms, c.duration_ms, c.mode, c.app, c.words, c.interrupted) + "\n";
  return out;
}

std::string vocabulary_text(const std::vector<VocabularyEntry>& entries) {
  std::string out;
  for (const auto& entry : entries) {
    out += one_line(entry.term);
    if (!entry.sounds_like.empty()) {
      std::string spellings;
      for (std::size_t i = 0; i < entry.sounds_like.size(); ++i) spellings += (i ? ", " : "") + one_line(entry.sounds_like[i]);
      out += "  " + translate_with("(sounds like {})", spellings);
    }
    out += "\n";
  }
  return out;
}

std::string replacements_text(const std::vector<app_settings::TextReplacement>& replacements) {
  std::string out;
  for (const auto& pair : replacements) out += one_line(pair.matched_phrase) + " → " + one_line(pair.output) + "\n";
  return out;
}

std::string setting_value_text(const base::json::Value& value) {
  if (value.is_null()) return "none";
  if (value.is_string()) return value.get<std::string>();
  return base::json::to_text(value, base::json::Style::compact);
}

std::string settings_text(const std::vector<SettingValue>& settings) {
  if (settings.size() == 1) return setting_value_text(settings.front().value) + "\n";
  std::size_t width = 0;
  for (const auto& setting : settings) width = std::max(width, setting.key.size());
  std::string out;
  for (const auto& setting : settings) {
    std::string value = one_line(setting_value_text(setting.value));
    if (value.size() > 60) value = first_characters(value, 59) + "…";
    std::string key = setting.key;
    key.resize(width, ' ');
    out += key + "  " + value;
    if (!setting.available) out += "  " + reply_words("(not on this OS)");
    else if (!setting.writable) out += "  " + reply_words("(read-only)");
    out += "\n";
  }
  return out;
}

std::string status_text(const StatusReport& s) {
  const std::string pid = std::to_string(s.pid);
  std::string out = s.memory_footprint_bytes
                        ? translate_named("Tavrin {version} (pid {pid}, {megabytes} MB)",
                                          {{"version", s.app_version},
                                           {"pid", pid},
                                           {"megabytes", std::to_string(*s.memory_footprint_bytes / 1'000'000)}})
                        : translate_named("Tavrin {version} (pid {pid})", {{"version", s.app_version}, {"pid", pid}});
  out += "\n";
  out += label("Listener") +
         translate_with(s.listener.running ? "running: {}" : "waiting: {}", state_word(s.listener.status)) + "\n";
  // The recording's kind is the wire's own word.
  out += label("Capture") + (s.capture.recording
                                 ? translate_with("recording {}", base::json::word_of(*s.capture.recording))
                                 : capture_state_name(s.capture.state));
  if (s.capture.pending_jobs != 0) out += " " + translate_with("({} pending)", std::to_string(s.capture.pending_jobs));
  out += "\n" + label("Meeting");
  if (s.meeting.title && s.meeting.elapsed_seconds) {
    out += translate_named("{state} “{title}” for {elapsed}", {{"state", state_word(s.meeting.state)},
                                                                {"title", one_line(*s.meeting.title)},
                                                                {"elapsed", minutes_seconds(*s.meeting.elapsed_seconds)}});
  } else {
    out += s.features.meetings ? state_word(s.meeting.state) : reply_words("off");
  }
  out += "\n" + label("Model") + one_line(s.model.name) + " (" + one_line(s.model.language) + ")";
  if (!s.model.installed) out += reply_words(", not signed in");
  if (s.model.error) out += translate_with("; error: {}", one_line(*s.model.error));
  out += "\n" + label("Speech") +
         translate_with("speech detector: {}", s.speech_detector.empty() ? reply_words("unknown") : one_line(s.speech_detector));
  out += "\n" + label("Features") +
         translate_named("meetings {meetings}, release mic while idle {release}, history {history}",
                         {{"meetings", on_off(s.features.meetings)},
                          {"release", on_off(s.features.release_microphone_while_idle)},
                          {"history", state_word(s.features.history_retention)}});
  out += "\n" + label("Permissions");
  if (s.permissions.ready) {
    out += reply_words("ready");
  } else {
    out += translate_named("microphone {microphone}, accessibility {accessibility}, model {model}",
                           {{"microphone", state_word(s.permissions.microphone)},
                            {"accessibility", state_word(s.permissions.accessibility)},
                            {"model", reply_words(s.permissions.transcription_model ? "ready" : "missing")}});
  }
  out += "\n" + label("Window");
  if (!s.window.open) out += reply_words("closed");
  else if (s.window.pane) out += translate_with("open ({})", one_line(*s.window.pane));
  else out += reply_words("open");
  out += "\n" + label("Update") + state_word(s.update) + "\n" + label("Labs");
  if (s.labs.empty()) out += reply_words("none");
  for (std::size_t i = 0; i < s.labs.size(); ++i) out += (i ? ", " : "") + one_line(s.labs[i]);
  return out + "\n";
}

std::string capture_state_text(const MarvexCaptureStatus& c) {
  std::string out;
  const std::string raw_bundle = c.bundle.value_or("");
  const std::string bundle = one_line(raw_bundle);
  // An answer to a cancel: the capture it ended is the last one, settled as cancelled.
  const bool cancelled = c.state == MarvexCaptureState::idle && c.changed && c.last && c.last->bundle == raw_bundle &&
                         c.last->stage == "cancelled";
  if (c.state == MarvexCaptureState::recording) {
    out = c.changed ? translate_with("Capturing into {}", bundle)
                    : translate_named("Capturing into {bundle} ({milliseconds} ms)",
                                      {{"bundle", bundle}, {"milliseconds", std::to_string(c.elapsed_ms.value_or(0))}});
    out += "\n";
  } else if (cancelled) {
    out = translate_with("Cancelled the capture {}; nothing of it was kept", bundle) + "\n";
  } else {
    out = (c.changed ? translate_with("Ended the capture {}", bundle) : reply_words("No capture is recording")) + "\n";
  }
  for (const auto& path : c.finishing) out += translate_with("Writing {}", one_line(path)) + "\n";
  if (c.last && !cancelled) {
    out += translate_named("Last: {bundle} {stage}", {{"bundle", one_line(c.last->bundle)}, {"stage", state_word(c.last->stage)}});
    if (c.last->words) out += translate_with(", {} words", std::to_string(*c.last->words));
    if (c.last->gaps && *c.last->gaps != 0) out += translate_with(", {} audio gaps", std::to_string(*c.last->gaps));
    if (c.last->missing_transcript) out += translate_with(", no transcript ({})", one_line(*c.last->missing_transcript));
    out += "\n";
  }
  return out;
}

std::string capture_detail_text(const MarvexCaptureDetail& d) {
  const auto& s = d.summary;
  std::string out = capture_line(s.id, s.created_at_ms, s.duration_ms, s.mode, s.app, s.words, s.interrupted) + "\n" + one_line(s.bundle) + "\n";
  if (d.window_title) out += translate_with("Window: {}", one_line(*d.window_title)) + "\n";
  out += translate_named("{marks} marks, {keyframes} keyframes",
                         {{"marks", std::to_string(d.marks)}, {"keyframes", std::to_string(d.keyframes)}}) +
         "\n";
  if (d.video) out += translate_with("Video: {}", one_line(*d.video)) + "\n";
  if (d.audio) out += translate_with("Audio: {}", one_line(*d.audio)) + "\n";
  if (d.contact_sheet) out += translate_with("Contact sheet: {}", one_line(*d.contact_sheet)) + "\n";
  if (d.note) out += "\n" + translate_with("Note: {}", *d.note) + "\n";
  if (d.missing_transcript) return out + "\n" + translate_with("No transcript: {}", one_line(*d.missing_transcript)) + "\n";
  const std::string words = trimmed(d.transcript);
  return out + (words.empty() ? "\n" + reply_words("No words") + "\n" : "\n" + words + "\n");
}

std::string reply_text(const ControlPayload& payload) {
  return std::visit(
      [](const auto& p) -> std::string {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, payload::Done>) {
          return p.message + "\n";
        } else if constexpr (std::is_same_v<P, payload::Error>) {
          return "tavrin: " + p.message + "\n";
        } else if constexpr (std::is_same_v<P, StatusReport>) {
          return status_text(p);
        } else if constexpr (std::is_same_v<P, payload::Settings>) {
          return settings_text(p.settings);
        } else if constexpr (std::is_same_v<P, payload::Vocabulary>) {
          return p.entries.empty() ? reply_words("The vocabulary is empty; `tavrin vocabulary add <term>` adds one") + "\n"
                                   : vocabulary_text(p.entries);
        } else if constexpr (std::is_same_v<P, payload::Replacements>) {
          return p.replacements.empty()
                     ? reply_words("Replace words is empty; `tavrin replacements add <heard> <pasted>` adds a pair") + "\n"
                     : replacements_text(p.replacements);
        } else if constexpr (std::is_same_v<P, payload::MarvexCaptures>) {
          return p.captures.empty() ? reply_words("No captures") + "\n" : captures_text(p.captures);
        } else if constexpr (std::is_same_v<P, MarvexCaptureStatus>) {
          return capture_state_text(p);
        } else if constexpr (std::is_same_v<P, MarvexCaptureDetail>) {
          return capture_detail_text(p);
        } else {
          static_assert(std::is_same_v<P, payload::Transcript>);
          return p.text + "\n";
        }
      },
      static_cast<const ControlPayload::variant&>(payload));
}

int print_reply(const ControlResponse& reply, bool json) {
  if (json) {
    // Always the version this client speaks, whatever the app wrote.
    ControlResponse shown = reply;
    shown.version = CONTROL_VERSION;
    auto text = to_json(shown, base::json::Style::pretty);
    (void)print_text(stdout, (text ? *text : std::string("{}")) + "\n", TextForm::json);
    return exit_status(reply);
  }
  const std::string text = reply_text(reply.payload);
  if (std::holds_alternative<payload::Error>(reply.payload)) {
    (void)print_text(stderr, text);
  } else {
    (void)print_text(stdout, text);
  }
  return exit_status(reply);
}

int send_and_print(ControlCommand command, bool json, const AppLink& app) {
  const ControlRequest request{CONTROL_VERSION, std::move(command)};
  auto reply = app.send(request);
  if (!reply) return print_reply(error_reply(reply.error().code, reply.error().message), json);
  return print_reply(*reply, json);
}

int finish(const std::optional<base::Report>& error) {
  if (!error) return 0;
  return print_failure(error->alternate());
}

}  // namespace tavrin::control::cli
