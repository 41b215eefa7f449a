#pragma once
// One final transcript from a finished meeting's two tracks: both transcribed whole, merged in
// time order, the microphone lines that only echo the loudspeaker removed, and every time shifted
// so that the earlier track starts at zero. The live preview uses the same echo suppression.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/report.hpp"
#include "meeting/echo/echo_judge.hpp"
#include "meeting/manifest.hpp"
#include "meeting/transcript.hpp"
#include "meeting/whole/whole_tracks.hpp"

namespace tavrin::meeting::transcript {

struct Assembly {
  std::vector<TranscriptEntry> entries;
  std::uint64_t suppressed = 0;
  whole::WholeReport report;
};

struct AssemblyServices {
  whole::WholeServices whole = whole::app_whole_services();
  echo::JudgeFactory judge = [] { return echo::metered_echo(); };
};

// Fails when no track has its whole-recording text and one keeps its live text: the report's
// messages, one a line, or "Tavrin stopped taking requests.".
base::Result<Assembly> transcribe_meeting(const std::filesystem::path& folder, const MeetingManifest& manifest,
                                          std::string_view language,
                                          std::optional<std::vector<TranscriptEntry>> kept_system,
                                          std::optional<std::vector<TranscriptEntry>> kept_microphone,
                                          const AssemblyServices& services = {});

struct Suppressed {
  std::vector<TranscriptEntry> entries;
  std::uint64_t count = 0;
};
// The live variant: each look-up also looks back two seconds.
Suppressed suppress_echo(std::vector<TranscriptEntry> entries, echo::EchoJudge& echo);
// The final variant, one verdict per range.
Suppressed suppress_final_echo(std::vector<TranscriptEntry> entries, echo::EchoJudge& echo);

// Runs of letters and digits, lower-cased.
std::vector<std::string> words(std::string_view text);
// The share of `words` that some word of the system lines within 1.5 s of [start_ms, end_ms]
// matches exactly or nearly.
float echo_similarity(std::span<const std::string> words, std::span<const TranscriptEntry> system,
                      std::uint64_t start_ms, std::uint64_t end_ms);

}  // namespace tavrin::meeting::transcript
