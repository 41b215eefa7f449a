#pragma once
// What the recording loop records while a meeting records: the provisional title and the live
// chapters that the preview's workers found since the last call.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "meeting/manifest.hpp"
#include "meeting/record.hpp"
#include "meeting/transcript.hpp"
#include "meeting/notes/title_worker.hpp"

namespace tavrin::meeting::preview {

// The live chapter worker's state behind the mutex it shares with the recording.
struct ChaptersSlot {
  std::mutex mutex;
  LiveChapterState state;
};

struct WorkerHandles {
  std::shared_ptr<notes::TitleSlot> title;        // present when the title worker runs
  std::shared_ptr<ChaptersSlot> chapters;         // present when the live-chapters worker runs
};

struct DisplayTitle {
  std::string title;
};
struct Chapters {
  std::vector<Chapter> chapters;
};
using PreviewEvent = std::variant<DisplayTitle, Chapters>;
using Listener = base::Sender<PreviewEvent>;

// Puts `chapters` into the manifest (keeping a title the user set meanwhile) and writes it; once
// written, tells the listener the chapters and then the display title when it changed.
void record_chapters(const std::filesystem::path& folder, MeetingManifest& manifest, std::vector<Chapter> chapters,
                     Listener* listener);

// One speaker turn: indices into an entry list, the end excluded.
struct TurnRange {
  std::size_t first = 0;
  std::size_t end = 0;
  friend bool operator==(const TurnRange&, const TurnRange&) = default;
};
// The entries grouped into turns, in order, covering each exactly once: an entry joins the turn
// before it when it has the turn's source, speaker and name and starts at most 3 s after the
// turn ended.
std::vector<TurnRange> turn_ranges(const std::vector<TranscriptEntry>& entries);

// Records a new provisional title (then sends the display title) and a changed chapter list.
// Write failures are logged; the in-memory manifest keeps the new values.
void apply_worker_results(const WorkerHandles& handles, const std::filesystem::path& folder,
                          MeetingManifest& manifest, Listener* listener);

}  // namespace tavrin::meeting::preview
