#pragma once
// A meeting's summary written by the cloud service: the transcript lines become one plain text
// of at most 1 MiB, posted to the service, and the summary is collected at once or, while the
// service is still writing, later from the address it names.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/report.hpp"

namespace tavrin::tavrin::summary {

struct TranscriptLine {
  std::string speaker;
  std::string text;
};

struct MeetingSummary {
  std::string text;  // trimmed, never empty
  std::optional<std::string> template_id;
  std::uint64_t excerpt_chars = 0;     // the words sent, with one space between words of a line
  std::uint64_t transcript_chars = 0;  // the same measure over every line
};

// The request text ("speaker: words" lines joined by line feeds), cut between whole words at
// 1,048,576 bytes, with the counts of `MeetingSummary`.
struct RequestText {
  std::string text;
  std::uint64_t excerpt_chars = 0;
  std::uint64_t transcript_chars = 0;
};
RequestText build_request_text(std::span<const TranscriptLine> lines);

// Blocks until the summary is there or the request failed; the failure is a sentence for the
// user. `language` is none or a language code.
base::Result<MeetingSummary> request_summary(const std::optional<std::string>& language,
                                             std::span<const TranscriptLine> lines);

}  // namespace tavrin::tavrin::summary
