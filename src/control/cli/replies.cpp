#include "control/cli/replies.hpp"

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
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

std::string setting_lines(const std::vector<SettingValue>& settings) {
  std::string out;
  for (const auto& setting : settings) {
    out += setting.key + " = " + base::json::to_text(setting.value, base::json::Style::compact) + "\n";
  }
  return out;
}

}  // namespace

std::string captures_text(const std::vector<MarvexCaptureSummary>& captures) {
  std::string out;
  for (const auto& capture : captures) {
    char duration[48];
    std::snprintf(duration, sizeof duration, "%llu:%02llu",
                  static_cast<unsigned long long>(capture.duration_ms / 60'000),
                  static_cast<unsigned long long>((capture.duration_ms / 1'000) % 60));
    out += capture.id + "  " + listed_date(meeting::query::format_local_time(capture.created_at_ms)) + "  " +
           duration + "  " + capture.mode;
    if (capture.app) out += " · " + *capture.app;
    out += "  " + std::to_string(capture.words) + " words\n";
  }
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

int print_reply(const ControlResponse& reply, bool json) {
  if (json) {
    auto text = to_json(reply, base::json::Style::pretty);
    print_out((text ? *text : std::string("{}")) + "\n");
    return exit_status(reply);
  }
  std::visit(
      [](const auto& payload) {
        using P = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<P, payload::Done>) {
          print_out(payload.message + "\n");
        } else if constexpr (std::is_same_v<P, payload::Error>) {
          std::fprintf(stderr, "tavrin: %s\n", payload.message.c_str());
        } else if constexpr (std::is_same_v<P, payload::Settings>) {
          print_out(setting_lines(payload.settings));
        } else if constexpr (std::is_same_v<P, payload::Vocabulary>) {
          print_out(payload.entries.empty() ? "The vocabulary is empty; `tavrin vocabulary add <term>` adds one\n"
                                            : vocabulary_text(payload.entries));
        } else if constexpr (std::is_same_v<P, payload::Replacements>) {
          print_out(payload.replacements.empty()
                        ? "Replace words is empty; `tavrin replacements add <heard> <pasted>` adds a pair\n"
                        : replacements_text(payload.replacements));
        } else if constexpr (std::is_same_v<P, payload::MarvexCaptures>) {
          print_out(payload.captures.empty() ? "No captures\n" : captures_text(payload.captures));
        } else if constexpr (std::is_same_v<P, payload::Transcript>) {
          print_out(payload.text + "\n");
        } else {
          auto text = base::json::write_text(payload, base::json::Style::pretty);
          print_out((text ? *text : std::string("{}")) + "\n");
        }
      },
      static_cast<const ControlPayload::variant&>(reply.payload));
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
