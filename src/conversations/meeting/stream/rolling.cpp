#include "meeting/stream/rolling.hpp"

#include <algorithm>

#include "base/durable.hpp"
#include "base/log.hpp"
#include "meeting/transcript/assembly.hpp"

namespace tavrin::meeting::stream {

namespace {

constexpr std::string_view ROLLING_TARGET = "tavrin::meeting::stream";

void rolling_add(std::vector<TranscriptEntry>& out, const TrackStream& track, MeetingSource source,
                 const std::optional<std::string>& name) {
  const auto add = [&](const LiveLine& line) { out.push_back({source, line.start_ms, line.end_ms, line.text, {}, name}); };
  const LiveTranscript& t = track.transcript();
  for (const auto& line : t.final_lines) add(line);
  for (const auto& line : t.current_lines) add(line);
  if (t.buffer) add(*t.buffer);
}

// A preview rewritten every few seconds needs no sync: a crash loses at most the last one, and the
// rename still shows a reader the old file or the whole new one.
base::Result<void> rolling_replace(const std::filesystem::path& folder, const std::string& text) {
  const auto written = base::durable::write_atomic(
      folder / std::string(ROLLING_FILE), text,
      {.mode = 0600, .temp_name = std::string(ROLLING_FILE) + ".tmp", .sync = false});
  if (!written) return std::unexpected(base::Report(written.error()));
  return {};
}

}  // namespace

std::vector<TranscriptEntry> live_entries(const TrackStream& system, const TrackStream& microphone,
                                          const std::optional<std::string>& your_name, echo::EchoMeter* echo) {
  std::vector<TranscriptEntry> out;
  rolling_add(out, system, MeetingSource::system, std::nullopt);
  rolling_add(out, microphone, MeetingSource::microphone, your_name);
  std::stable_sort(out.begin(), out.end(),
                   [](const TranscriptEntry& a, const TranscriptEntry& b) { return a.start_ms < b.start_ms; });
  if (!echo) return out;
  const auto judge = echo::judge_of(*echo);
  return transcript::suppress_echo(std::move(out), *judge).entries;
}

void RollingWriter::write(const TrackStream& system, const TrackStream& microphone, echo::EchoMeter* echo) {
  auto entries = live_entries(system, microphone, your_name, echo);
  if (entries == last_written) return;
  if (!entries.empty() && has_text) has_text->store(true);
  RollingCoverage coverage;
  if (system.live()) coverage.system = system.covered_ms();
  if (microphone.live()) coverage.microphone = microphone.covered_ms();
  std::string text = rolling_line_text(RollingLine(CoverageLine{coverage})) + "\n";
  for (const auto& entry : entries) text += entry_line(entry) + "\n";
  if (auto written = rolling_replace(folder, text); !written)
    BASE_WARN(ROLLING_TARGET, "could not write live streaming preview", {"error", written.error().alternate()});
  last_written = std::move(entries);
}

void write_stop_reasons(const std::filesystem::path& folder, const std::optional<std::string>& system,
                        const std::optional<std::string>& microphone) {
  std::vector<std::string> reasons;
  for (const auto* reason : {&system, &microphone})
    if (*reason && std::find(reasons.begin(), reasons.end(), **reason) == reasons.end()) reasons.push_back(**reason);
  const auto path = folder / std::string(ROLLING_ERROR_FILE);
  if (reasons.empty()) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return;
  }
  std::string text;
  for (const auto& reason : reasons) text += reason + "\n";
  // Replaced whole: the meetings listing reads it while the preview runs, and a reader must never
  // find it created but not yet written.
  auto written = base::durable::write_atomic(path, text, {.mode = 0600, .sync = false});
  if (!written)
    BASE_WARN(ROLLING_TARGET, "could not record why live preview stopped",
              {"persist_error", base::Report(written.error()).alternate()});
}

}  // namespace tavrin::meeting::stream
