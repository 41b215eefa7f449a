#pragma once
// The live chapter pass while a meeting records: now and then it shows the newest turns of the
// live transcript to the notes writer, which names their topic and says whether it goes on from
// the current chapter; a new topic starts a chapter. The recording loop records what it finds.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meeting/generator.hpp"
#include "meeting/preview.hpp"
#include "meeting/record.hpp"
#include "meeting/transcript.hpp"

namespace tavrin::meeting::chapters {

// Asks the writer about the newest lines (the generator's chapter request by default).
using ChapterAsk =
    std::function<generator::Result<generator::GeneratedChapter>(std::string_view instructions, std::string_view prompt)>;

// Turns that must come before the writer is asked again.
inline constexpr std::size_t kTurnsPerLook = 6;

struct LivePass {
  LiveChapters state;
  std::size_t seen_turns = 0;  // turns already shown to the writer
};

// One look at the live entries: the new chapter list when this look started a chapter.
std::optional<std::vector<Chapter>> live_pass_step(LivePass& pass, const std::vector<TranscriptEntry>& entries,
                                                   const ChapterAsk& ask);

// Where the pass reads the live transcript (the live preview registry by default).
using EntrySource = std::function<std::optional<std::vector<TranscriptEntry>>(const std::string& meeting_id)>;

struct LivePassOptions {
  EntrySource entries;
  ChapterAsk ask;
  std::chrono::milliseconds interval{30'000};
};
LivePassOptions app_live_pass_options();

// The thread "meeting-live-chapters": a look every interval until cancelled, each chapter list
// left in `slot`. Detached: a writer that takes long never holds up the end of a recording.
// Never fails (a thread that cannot start is only logged).
void spawn_live_pass(std::string meeting_id, std::shared_ptr<std::atomic<bool>> cancel,
                     std::shared_ptr<preview::ChaptersSlot> slot, LivePassOptions options);

}  // namespace tavrin::meeting::chapters
