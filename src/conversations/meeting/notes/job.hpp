#pragma once
// The notes job of a finished meeting: one background thread per meeting writes a short title and
// a summary of at most two sentences into its manifest and its exported Markdown. The running set
// of meeting ids tells the user interface whose notes are being written right now.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.hpp"
#include "base/report.hpp"
#include "meeting/generator.hpp"
#include "meeting/manifest.hpp"
#include "meeting/notes/writer_calls.hpp"
#include "meeting/watcher/events.hpp"
#include "tavrin/summary.hpp"

namespace tavrin::meeting::notes {

// Holds one meeting id in the running set; releasing it (or dropping it) takes the id out again.
class NotesJob {
 public:
  // Empty when the id is already running.
  static std::optional<NotesJob> claim(std::string meeting_id);
  NotesJob(NotesJob&& other) noexcept : id_(std::exchange(other.id_, std::nullopt)) {}
  NotesJob& operator=(NotesJob&&) = delete;
  ~NotesJob() { release(); }
  void release();

 private:
  explicit NotesJob(std::string id) : id_(std::move(id)) {}
  std::optional<std::string> id_;
};

bool is_writing(std::string_view meeting_id);

// The job's time limits, scaled down by tests.
struct NotesTiming {
  std::chrono::milliseconds deadline{90'000};
  std::chrono::milliseconds call_limit{60'000};
};

// Everything the job reads from the app, replaceable for tests. The defaults are the app's.
struct NotesEnv {
  std::function<base::Result<std::filesystem::path>()> meetings;  // the "meetings" folder
  generator::Writers writers = generator::app_writers();
  std::function<std::intptr_t()> model_context;
  std::function<std::optional<std::string>()> your_name;
  std::function<std::uint64_t()> labs_mask;
  std::function<std::vector<std::string>()> vocabulary;
  std::function<base::Result<MeetingNotes>(const MeetingManifest&, std::span<const TranscriptEntry>)> cloud;
  // The refined chapter pass, run before the writer phase when Labs live chapters is on.
  std::function<void(const std::filesystem::path& folder, std::span<const TranscriptEntry>)> refine;
  QuietWatch quiet = app_quiet_watch();
  NotesTiming timing;
};
NotesEnv app_notes_env();

inline constexpr std::string_view kNotesInstructions =
    "You title and summarize meeting transcripts. Each line starts with a timestamp and a speaker label: You is the "
    "person who recorded the meeting, and Them is one or more other participants. A long meeting is excerpted, and "
    "[\xE2\x80\xA6] marks skipped parts. Write one short, specific title for the whole meeting and a summary of at most "
    "two short sentences on the main topics and outcomes. Use only what the transcript says; never invent names, "
    "dates, or numbers.";

// The prompt's byte budget for a writer context of `context` tokens.
std::size_t notes_budget(std::uint64_t context);
// The summary as one paragraph of at most two sentences and 400 bytes.
std::string shape_summary(std::string_view summary);
// The first 12 non-blank attendee names, each cut to 80 characters, joined with ", ".
std::string attendee_list(std::span<const std::string> attendees);
// The vocabulary line and the calendar header that go before the transcript.
std::string notes_context_text(const MeetingManifest& manifest, std::span<const std::string> terms);

// Writes the notes of one completed meeting and returns the manifest as written; `job` is
// released when the call ends.
base::Result<MeetingManifest> generate_notes(std::string_view meeting_id, NotesJob job,
                                             const NotesEnv& env = app_notes_env());

// Starts a thread that starts its own body, for tests that refuse threads.
using NotesThreadStarter = std::function<base::Result<void>(std::function<void()> body)>;
base::Result<void> start_notes_thread(std::function<void()> body);

// Starts the job on the thread "meeting-notes"; false when the meeting's job is already running
// or no thread could start. A finished job sends the manifest as the meeting-updated message.
bool start_worker(const std::string& meeting_id, base::Sender<watcher::WatcherEvent> events);
bool start_worker(const std::string& meeting_id, base::Sender<watcher::WatcherEvent> events, NotesEnv env,
                  const NotesThreadStarter& start = start_notes_thread);

namespace tavrin {
// A two-letter code of the 24 languages the cloud service summarises, or none unless the
// detector is confident.
struct LanguageGuess {
  std::string code;
  double confidence = 0;
};
using LanguageDetector = std::function<std::optional<LanguageGuess>(std::string_view text)>;
std::optional<LanguageGuess> cld2_detect(std::string_view text);
std::optional<std::string> guess_language(std::string_view text, const LanguageDetector& detect = cld2_detect);

// The cloud service's summary of the meeting as its notes.
struct SummaryRoad {
  std::function<base::Result<::tavrin::tavrin::summary::MeetingSummary>(
      const std::optional<std::string>& language, std::span<const ::tavrin::tavrin::summary::TranscriptLine>)>
      request;
  std::function<std::string()> transcription_language;
  LanguageDetector detect = cld2_detect;
};
SummaryRoad app_summary_road();
base::Result<MeetingNotes> write_summary(const MeetingManifest& manifest, std::span<const TranscriptEntry> entries,
                                         const SummaryRoad& road = app_summary_road());
}  // namespace tavrin

}  // namespace tavrin::meeting::notes
