#pragma once
// What is new in a meeting's transcript since the last copy or paste of it: the process keeps
// which time ranges of which track were already handed out, so a copy during a call gives only
// the lines spoken since. Also the whole transcript of the latest meeting, for the paste of the
// last meeting and the copy actions.

#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/report.hpp"
#include "meeting/manifest.hpp"
#include "meeting/transcript.hpp"

namespace tavrin::paste {
class Paster;
}

namespace tavrin::meeting::delta {

inline constexpr std::uint64_t MERGE_GAP_MS = 1500;

struct DeltaState {
  std::optional<std::string> meeting;
  std::array<std::vector<std::pair<std::uint64_t, std::uint64_t>>, 2> covered;  // system, microphone

  // Adds the entry's range to its track (both tracks for a line named "Live").
  void record(const TranscriptEntry& entry);
  bool handed_out(const std::string& meeting_id, const TranscriptEntry& entry) const;
};

// The process's record, behind its mutex.
struct SharedDelta {
  std::mutex mutex;
  DeltaState state;
};
SharedDelta& shared_delta();

std::vector<TranscriptEntry> select_new(const DeltaState& state, const std::string& meeting_id,
                                        const std::vector<TranscriptEntry>& entries);
// Turns as "{label}: {text}", a blank line between; "no new meeting transcript is available".
base::Result<std::string> plain_text(const std::vector<TranscriptEntry>& entries);
// The label the meeting views give an entry's speaker.
std::string speaker_name(const TranscriptEntry& entry);

using ClipboardWrite = std::function<base::Result<void>(std::string_view text)>;
// The app's clipboard (paste::general_pasteboard), on the road the desktop offers.
ClipboardWrite desktop_clipboard();

// Copies the new lines; refuses while a paste runs ("a meeting paste is in progress").
base::Result<std::string> copy_new(SharedDelta& shared, const std::string& meeting_id,
                                   const std::vector<TranscriptEntry>& entries, const ClipboardWrite& write);
std::size_t new_turn_count(SharedDelta& shared, const std::string& meeting_id,
                           const std::vector<TranscriptEntry>& entries);

// The live entries of a recording meeting (3 s at most), else its published or rolling lines.
base::Result<std::vector<TranscriptEntry>> current_entries(const std::string& meeting_id);

using Paste = std::function<base::Result<void>(std::string_view text)>;
// Pastes the new lines of the meeting that records (else the newest one).
base::Result<std::string> paste_new(SharedDelta& shared, const Paste& paste);
// The same into the frontmost application: the dictation worker's meeting paste.
base::Result<std::string> paste_new(SharedDelta& shared, paste::Paster& paster);

// The Markdown of one meeting: its export, else its "transcript.md", else its lines.
base::Result<std::string> meeting_markdown(const MeetingManifest& manifest);
// The Markdown of the most relevant meeting: recording ones first, then newest first.
base::Result<std::string> latest_markdown();

// `message`, or `message: "detail"`.
std::string with_quoted_detail(std::string_view message, const std::optional<std::string>& detail);

}  // namespace tavrin::meeting::delta
