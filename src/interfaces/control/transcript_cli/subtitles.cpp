#include "control/transcript_cli/subtitles.hpp"

#include <algorithm>
#include <cstdio>

#include "base/unicode_text.hpp"
#include "control/cli/terminal_text.hpp"

namespace tavrin::control::transcript_cli {

namespace {

std::string minutes_seconds(std::uint64_t ms) {
  char out[48];
  std::snprintf(out, sizeof out, "%02llu:%02llu", static_cast<unsigned long long>(ms / 60'000),
                static_cast<unsigned long long>((ms / 1'000) % 60));
  return out;
}

std::string cue_stamp(std::uint64_t ms, char fraction) {
  char out[64];
  std::snprintf(out, sizeof out, "%02llu:%02llu:%02llu%c%03llu", static_cast<unsigned long long>(ms / 3'600'000),
                static_cast<unsigned long long>((ms / 60'000) % 60), static_cast<unsigned long long>((ms / 1'000) % 60),
                fraction, static_cast<unsigned long long>(ms % 1'000));
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string format_time_range(std::uint64_t start_ms, std::uint64_t end_ms) {
  return minutes_seconds(start_ms) + "\u2013" + minutes_seconds(end_ms);
}

namespace subtitles {

std::string escape_markup(std::string_view text) {
  std::string out(text);
  replace_all(out, "&", "&amp;");
  replace_all(out, "<", "&lt;");
  replace_all(out, ">", "&gt;");
  return out;
}

std::string clean_cue_text(std::string_view text) {
  std::string arrows(text);
  replace_all(arrows, "-->", "->");
  std::string out;
  std::string_view rest = arrows;
  while (true) {
    const auto end = rest.find('\n');
    const std::string_view line = base::unicode::trim(rest.substr(0, end));
    if (!line.empty()) {
      if (!out.empty()) out += '\n';
      out += line;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return out;
}

std::string write_cues(std::span<const std::reference_wrapper<const meeting::TranscriptEntry>> lines, bool vtt) {
  std::string out = vtt ? "WEBVTT\n\n" : "";
  std::uint64_t counter = 0;
  meeting::SpeakerLabels labels;
  for (const meeting::TranscriptEntry& line : lines) labels.add(line.source, line.speaker, line.name);
  for (const meeting::TranscriptEntry& line : lines) {
    const std::string text = clean_cue_text(line.text);
    if (text.empty()) continue;
    ++counter;
    // The label is a name from outside and one line of the cue, whatever it holds.
    const std::string label = cli::one_line(labels(line));
    const std::uint64_t end = std::max(line.start_ms, line.end_ms);
    const char fraction = vtt ? '.' : ',';
    const std::string times = cue_stamp(line.start_ms, fraction) + " --> " + cue_stamp(end, fraction) + "\n";
    if (vtt) {
      out += times + "<v " + escape_markup(label) + ">" + escape_markup(text) + "\n\n";
    } else {
      out += std::to_string(counter) + "\n" + times + label + ": " + text + "\n\n";
    }
  }
  return out;
}

std::string write_cues(std::span<const meeting::TranscriptEntry> lines, bool vtt) {
  std::vector<std::reference_wrapper<const meeting::TranscriptEntry>> refs(lines.begin(), lines.end());
  return write_cues(std::span<const std::reference_wrapper<const meeting::TranscriptEntry>>(refs), vtt);
}

}  // namespace subtitles
}  // namespace tavrin::control::transcript_cli
