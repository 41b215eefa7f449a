#pragma once
// Live chapters while a meeting records: a worker looks at the transcript lines that arrived since
// its last pass, and once enough new speech has accumulated asks the notes writer to name them and
// say whether they go on from the current chapter. A new topic becomes a chapter only when a
// second pass confirms it. The recording records the shared state's chapters when they change.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "meeting/generator.hpp"
#include "meeting/notes/writer_calls.hpp"
#include "meeting/preview.hpp"
#include "meeting/record.hpp"
#include "meeting/transcript.hpp"

namespace tavrin::meeting::chapters {

inline constexpr std::string_view kLiveChapterInstructions =
    "You split a meeting in progress into chapters by topic. Each transcript line starts with [mm:ss] and a speaker: "
    "You is the person who recorded the meeting, and Them is one or more other participants. Name what most of the "
    "new lines are about in two to five words, judging them on their own, and say what they cover in one short "
    "sentence. Then say whether they are still about the current chapter named after them. Small talk, tangents, and "
    "follow-up questions on the same subject stay in the current chapter. Use only what the transcript says; never "
    "invent names, dates, or numbers.";

enum class PassOutcome : std::uint8_t { Changed, Unchanged, Refused };
std::string_view outcome_name(PassOutcome outcome);

using ChapterWriter = std::function<generator::Result<generator::GeneratedChapter>(
    std::string_view instructions, std::string_view prompt, generator::Timeout timeout)>;

// The worker's limits, scaled down by tests.
struct LiveChapterTiming {
  std::chrono::milliseconds interval{5'000};
  std::chrono::milliseconds slice{250};
  std::chrono::milliseconds call_limit{20'000};
};

struct LiveChapterEnv {
  std::function<base::Result<std::vector<TranscriptEntry>>()> lines;
  std::function<bool()> can_write_chapters;
  ChapterWriter write_chapter;
  std::function<std::vector<std::string>()> vocabulary;
  notes::QuietWatch quiet = notes::app_quiet_watch();
  LiveChapterTiming timing;
};
// The app's: the transcript cache over the meeting's folder and the chosen writer.
LiveChapterEnv app_live_chapter_env(const std::string& meeting_id);

// Whether a pass is due over these lines; the words are those of lines after the covered point.
bool pass_due(std::span<const TranscriptEntry> lines, std::uint64_t covered_ms, std::uint64_t backoff_ms);

// The answer applied to a copy of the state, the new lines starting at `window_start`.
PassOutcome apply_chapter_answer(LiveChapterState& state, const generator::GeneratedChapter& answer,
                                 std::uint64_t window_start, std::uint64_t window_end);

// The body of the thread "meeting-chapters"; returns when `stop` is set.
void run_live_chapters(const std::string& meeting_id, const LiveChapterEnv& env, const std::atomic<bool>& stop,
                       preview::ChaptersSlot& shared);

// Starts the detached thread; false (logged) when it cannot start.
bool start_live_chapters(const std::string& meeting_id, LiveChapterEnv env, std::shared_ptr<std::atomic<bool>> stop,
                         std::shared_ptr<preview::ChaptersSlot> shared);

// At the stop: confirms a pending chapter that starts 90 s or more after the last of 1 to 23
// chapters; true when the chapters must be recorded once more.
bool finish_live_chapters(LiveChapterState& state);

}  // namespace tavrin::meeting::chapters
