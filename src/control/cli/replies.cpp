#include "control/cli/replies.hpp"

#include <algorithm>
#include <cstdio>

#include "local_api/control_client.hpp"
#include "meeting/query.hpp"

namespace tavrin::control::cli {

namespace {

// The date and hours:minutes of a local time text, when it is long enough to cut cleanly.
std::string listed_date(const std::string& local) {
  const bool cut = local.size() == 16 || (local.size() > 16 && (static_cast<unsigned char>(local[16]) & 0xC0) != 0x80);
  if (!cut) return local;
  std::string date = local.substr(0, 16);
  for (char& c : date) {
    if (c == 'T') c = ' ';
  }
  return date;
}

void print_out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The first `count` characters of UTF-8 text (a stray continuation byte counts with the character
// before it).
std::string first_characters(const std::string& text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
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

std::string label(const char* name) {
  std::string text = name;
  text.resize(13, ' ');
  return text;
}

const char* on_off(bool on) { return on ? "on" : "off"; }

std::string capture_state_name(CaptureState state) {
  switch (state) {
    case CaptureState::idle: return "idle";
    case CaptureState::recording: return "recording";
    case CaptureState::transcribing: return "transcribing";
    case CaptureState::unknown: return "unknown";
  }
  return "unknown";
}

std::string capture_line(const std::string& id, std::uint64_t created_at_ms, std::uint64_t duration_ms,
                         const std::string& mode, const std::optional<std::string>& app, std::uint64_t words) {
  char duration[48];
  std::snprintf(duration, sizeof duration, "%llu:%02llu", static_cast<unsigned long long>(duration_ms / 60'000),
                static_cast<unsigned long long>((duration_ms / 1'000) % 60));
  std::string out = id + "  " + listed_date(meeting::query::format_local_time(created_at_ms)) + "  " + duration +
                    "  " + mode;
  if (app) out += " · " + *app;
  return out + "  " + std::to_string(words) + " words";
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

}  // namespace

std::string captures_text(const std::vector<MarvexCaptureSummary>& captures) {
  std::string out;
  for (const auto& c : captures) out += capture_line(c.id, c.created_at_ms, c.duration_ms, c.mode, c.app, c.words) + "\n";
  return out;
}

std::string vocabulary_text(const std::vector<VocabularyEntry>& entries) {
  std::string out;
  for (const auto& entry : entries) {
    out += entry.term;
    if (!entry.sounds_like.empty()) {
      out += "  (sounds like ";
      for (std::size_t i = 0; i < entry.sounds_like.size(); ++i) out += (i ? ", " : "") + entry.sounds_like[i];
      out += ")";
    }
    out += "\n";
  }
  return out;
}

std::string replacements_text(const std::vector<app_settings::TextReplacement>& replacements) {
  std::string out;
  for (const auto& pair : replacements) out += pair.matched_phrase + " → " + pair.output + "\n";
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
    std::string value = setting_value_text(setting.value);
    if (value.size() > 60) value = first_characters(value, 59) + "…";
    std::string key = setting.key;
    key.resize(width, ' ');
    out += key + "  " + value;
    if (!setting.available) out += "  (not on this OS)";
    else if (!setting.writable) out += "  (read-only)";
    out += "\n";
  }
  return out;
}

std::string status_text(const StatusReport& s) {
  std::string out = "Tavrin " + s.app_version + " (pid " + std::to_string(s.pid);
  if (s.memory_footprint_bytes) out += ", " + std::to_string(*s.memory_footprint_bytes / 1'000'000) + " MB";
  out += ")\n";
  out += label("Listener") + (s.listener.running ? "running: " : "waiting: ") + s.listener.status + "\n";
  out += label("Capture") + (s.capture.recording ? "recording " + std::string(base::json::word_of(*s.capture.recording)) : capture_state_name(s.capture.state));
  if (s.capture.pending_jobs != 0) out += " (" + std::to_string(s.capture.pending_jobs) + " pending)";
  out += "\n" + label("Meeting");
  if (s.meeting.title && s.meeting.elapsed_seconds) {
    out += s.meeting.state + " “" + *s.meeting.title + "” for " + minutes_seconds(*s.meeting.elapsed_seconds);
  } else {
    out += s.features.meetings ? s.meeting.state : std::string("off");
  }
  out += "\n" + label("Model") + s.model.name + " (" + s.model.language + ")";
  if (!s.model.installed) out += ", not signed in";
  if (s.model.error) out += "; error: " + *s.model.error;
  out += "\n" + label("Speech") + "speech detector: " + (s.speech_detector.empty() ? "unknown" : s.speech_detector);
  out += "\n" + label("Features") + "meetings " + on_off(s.features.meetings) + ", release mic while idle " +
         on_off(s.features.release_microphone_while_idle) + ", history " + s.features.history_retention;
  out += "\n" + label("Permissions");
  if (s.permissions.ready) {
    out += "ready";
  } else {
    out += "microphone " + s.permissions.microphone + ", accessibility " + s.permissions.accessibility + ", model " +
           (s.permissions.transcription_model ? "ready" : "missing");
  }
  out += "\n" + label("Window");
  if (!s.window.open) out += "closed";
  else if (s.window.pane) out += "open (" + *s.window.pane + ")";
  else out += "open";
  out += "\n" + label("Update") + s.update + "\n" + label("Labs");
  if (s.labs.empty()) out += "none";
  for (std::size_t i = 0; i < s.labs.size(); ++i) out += (i ? ", " : "") + s.labs[i];
  return out + "\n";
}

std::string capture_state_text(const MarvexCaptureStatus& c) {
  std::string out;
  if (c.state == MarvexCaptureState::recording) {
    out = "Capturing into " + c.bundle.value_or("");
    if (!c.changed) out += " (" + std::to_string(c.elapsed_ms.value_or(0)) + " ms)";
    out += "\n";
  } else {
    out = c.changed ? "Ended the capture " + c.bundle.value_or("") + "\n" : std::string("No capture is recording\n");
  }
  for (const auto& path : c.finishing) out += "Writing " + path + "\n";
  if (c.last) {
    out += "Last: " + c.last->bundle + " " + c.last->stage;
    if (c.last->words) out += ", " + std::to_string(*c.last->words) + " words";
    if (c.last->gaps && *c.last->gaps != 0) out += ", " + std::to_string(*c.last->gaps) + " audio gaps";
    if (c.last->missing_transcript) out += ", no transcript (" + *c.last->missing_transcript + ")";
    out += "\n";
  }
  return out;
}

std::string capture_detail_text(const MarvexCaptureDetail& d) {
  const auto& s = d.summary;
  std::string out = capture_line(s.id, s.created_at_ms, s.duration_ms, s.mode, s.app, s.words) + "\n" + s.bundle + "\n";
  if (d.window_title) out += "Window: " + *d.window_title + "\n";
  out += std::to_string(d.marks) + " marks, " + std::to_string(d.keyframes) + " keyframes\n";
  if (d.video) out += "Video: " + *d.video + "\n";
  if (d.audio) out += "Audio: " + *d.audio + "\n";
  if (d.contact_sheet) out += "Contact sheet: " + *d.contact_sheet + "\n";
  if (d.note) out += "\nNote: " + *d.note + "\n";
  if (d.missing_transcript) return out + "\nNo transcript: " + *d.missing_transcript + "\n";
  const std::string words = trimmed(d.transcript);
  return out + (words.empty() ? std::string("\nNo words\n") : "\n" + words + "\n");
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
          return p.entries.empty() ? "The vocabulary is empty; `tavrin vocabulary add <term>` adds one\n"
                                   : vocabulary_text(p.entries);
        } else if constexpr (std::is_same_v<P, payload::Replacements>) {
          return p.replacements.empty() ? "Replace words is empty; `tavrin replacements add <heard> <pasted>` adds a pair\n"
                                        : replacements_text(p.replacements);
        } else if constexpr (std::is_same_v<P, payload::MarvexCaptures>) {
          return p.captures.empty() ? "No captures\n" : captures_text(p.captures);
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
    print_out((text ? *text : std::string("{}")) + "\n");
    return exit_status(reply);
  }
  const std::string text = reply_text(reply.payload);
  if (std::holds_alternative<payload::Error>(reply.payload)) {
    std::fputs(text.c_str(), stderr);
  } else {
    print_out(text);
  }
  return exit_status(reply);
}

int send_and_print(ControlCommand command, bool json) {
  const ControlRequest request{CONTROL_VERSION, std::move(command)};
  auto reply = local_api::discovery::send_control(request);
  if (!reply) return print_reply(error_reply(reply.error().code, reply.error().message), json);
  return print_reply(*reply, json);
}

int finish(const std::optional<base::Report>& error) {
  if (!error) return 0;
  std::fprintf(stderr, "tavrin: %s\n", error->alternate().c_str());
  return 1;
}

}  // namespace tavrin::control::cli
