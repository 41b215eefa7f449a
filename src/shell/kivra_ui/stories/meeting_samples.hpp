#pragma once
// The meetings window's sample states for previews, scenes and the playground's stories: a
// lived-in window over sample settings, microphones and meetings, with no file, clock of the
// running app or running app behind it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kivra_ui/window_state.hpp"
#include "meeting/manifest.hpp"

namespace tavrin::kivra_ui::inline stories::meeting_samples {

// One line of a sample conversation: its text, its start from the meeting's start, its source,
// the diarized speaker and name it was given, and the silence before it where it follows a pause.
struct SampleLine {
  std::string text;
  std::uint64_t start_ms = 0;
  meeting::MeetingSource source = meeting::MeetingSource::system;
  std::optional<std::string> speaker;
  std::optional<std::string> name;
  std::optional<std::uint64_t> silence_before_ms;
  friend bool operator==(const SampleLine&, const SampleLine&) = default;
};

// Puts the lines into the meeting: each sentence of a line becomes one transcript entry of the
// line's source, speaker and name, 1400 ms long, the next one 1500 ms after its start; the
// preview lists the lines themselves.
void fill_sample_transcript(meetings_host::MeetingListItem& meeting, const std::vector<SampleLine>& lines);

// A sample identity: a diarized speaker id and the name it was given, if any.
struct SampleIdentity {
  std::string speaker;
  std::optional<std::string> name;
};
// The meeting speakers of the identities: "SPEAKER_00" named by speaker identification with
// 91 % confidence, the others as named by hand.
std::vector<meetings_host::ListedSpeaker> sample_speakers(const std::vector<SampleIdentity>& identities);

// A saved speaker of the speaker library as the previews list it.
struct SavedSpeakerSample {
  std::string id;
  std::string name;
  std::string added;
  friend bool operator==(const SavedSpeakerSample&, const SavedSpeakerSample&) = default;
};
// The saved speakers the speaker previews list, "Hugo Sepp" first.
std::vector<SavedSpeakerSample> saved_speaker_samples();
// The saved-speaker id of a diarized speaker of the speaker previews ("saved-hugo" for
// "SPEAKER_01"), none for the others.
std::optional<std::string> saved_speaker_of(std::string_view speaker);

// The sample shortcuts window with meetings on, two detected-call choices, three microphones
// and the sample meetings ("preview-notes" selected).
DesktopWindowState demo_state();
// The demo state on the Labs page with three Labs switches on.
void labs_demo_state(DesktopWindowState& state);
// The demo state whose "preview-notes" transcript has four diarized speakers, automatic and
// saved names among them.
DesktopWindowState speakers_demo_state();

}  // namespace tavrin::kivra_ui::stories::meeting_samples
