#pragma once
// The live transcript as files of the meeting folder: "transcript.rolling.ndjson" (the coverage
// line, then one entry per live line of both tracks, replaced whole by a rename so a reader
// never sees half a file) and "transcript.rolling.error.txt" (why live transcription stopped).

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "meeting/echo/echo.hpp"
#include "meeting/stream/track.hpp"
#include "meeting/transcript.hpp"

namespace tavrin::meeting::stream {

inline constexpr std::string_view ROLLING_FILE = "transcript.rolling.ndjson";
inline constexpr std::string_view ROLLING_ERROR_FILE = "transcript.rolling.error.txt";

// The entries of both tracks (final lines, current lines, buffer), ordered by start, system
// first on equal starts; microphone entries carry `your_name`. With the meeting's echo meter
// (none in person), microphone entries that are the system audio heard again are left out.
std::vector<TranscriptEntry> live_entries(const TrackStream& system, const TrackStream& microphone,
                                          const std::optional<std::string>& your_name,
                                          echo::EchoMeter* echo = nullptr);

struct RollingWriter {
  std::filesystem::path folder;
  std::optional<std::string> your_name;  // none in person
  std::shared_ptr<std::atomic<bool>> has_text;
  std::vector<TranscriptEntry> last_written;

  // Writes the file when the entries differ from the last written ones; failures are logged.
  void write(const TrackStream& system, const TrackStream& microphone, echo::EchoMeter* echo = nullptr);
};

// The distinct stop reasons, one a line; the file goes when there is none.
void write_stop_reasons(const std::filesystem::path& folder, const std::optional<std::string>& system,
                        const std::optional<std::string>& microphone);

}  // namespace tavrin::meeting::stream
