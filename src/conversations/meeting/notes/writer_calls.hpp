#pragma once
// What every request to a notes, title or chapter writer shares: the transcript excerpt that fits
// a prompt's byte budget, the cleaning of a generated title, and the wait for quiet that keeps the
// writers from competing with a dictation or a foreground transcription.

#include <atomic>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "meeting/transcript.hpp"

namespace tavrin::meeting::notes {

struct TranscriptExcerpt {
  std::string text;  // lines joined by line feeds, skipped stretches marked "[…]"
  std::size_t transcript_chars = 0;  // bytes of the whole transcript's lines joined by line feeds
};

// The transcript's turns as "[mm:ss] label: words" lines of at most 600 bytes: all of them when
// they fit `budget` bytes, else the head, up to six windows spread over the middle and the tail.
TranscriptExcerpt transcript_excerpt(std::span<const TranscriptEntry> entries, std::size_t budget);

// A generated title trimmed, without surrounding quotes, "#" or "*", cut to its first eight
// words, without trailing ":;,." marks; possibly empty.
std::string clean_title(std::string_view title);

// What the wait for quiet watches, replaceable for tests: whether speech work is busy, the clock
// it waits on.
struct QuietWatch {
  std::function<bool()> busy;
  const base::Clock* clock = nullptr;
};
// The app's: a dictation recording or the cloud scheduler's foreground work.
QuietWatch app_quiet_watch();

// Waits while speech work is busy, for at most 30 s, looking every 100 ms; false when `stop` was
// set, else true.
bool wait_for_quiet(const std::atomic<bool>& stop, const QuietWatch& watch = app_quiet_watch());

}  // namespace tavrin::meeting::notes
