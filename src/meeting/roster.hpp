#pragma once
// A meeting's speaker roster ("speakers.json"): one member per diarized speaker of each track that
// the app knows something about (a recognised identity, a link to a saved speaker, a stored print,
// a conflict of names). The records, the file's read and replace, the lookup of a member, and the
// one lock under which every read-modify-write of a roster happens.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/report.hpp"
#include "meeting/manifest.hpp"

namespace tavrin::meeting::roster {

// The audio a speaker was heard on, the same words as the `source` of the transcript lines.
using Source = MeetingSource;

// How a voice match was accepted: its similarity reached the threshold, or it fell below it but
// was far closer than any other speaker of the same track.
enum class Decision : std::uint8_t { absolute, relative };
constexpr auto json_words(base::json::For<Decision>) {
  return base::json::words<Decision>("Decision", "absolute", "relative");
}

// What recognised a speaker.
enum class Evidence : std::uint8_t {
  voice,
  face,
  screen_name,
  voice_and_face,
  voice_and_screen_name,
  face_and_screen_name,
  all_three
};
constexpr auto json_words(base::json::For<Evidence>) {
  return base::json::words<Evidence>("Evidence", "voice", "face", "screen_name", "voice_and_face",
                                     "voice_and_screen_name", "face_and_screen_name", "all_three");
}

struct Recognized {
  std::string profile;  // the saved speaker's id; "" when a screen name alone recognised them
  float confidence = 0.0F;
  Decision decision = Decision::absolute;
  std::optional<Evidence> evidence;
  friend bool operator==(const Recognized&, const Recognized&) = default;
};
const base::json::Record<Recognized>& json_record(base::json::For<Recognized>);

// The names each kind of evidence gave, when they disagree.
struct IdentityConflict {
  std::optional<std::string> voice_name;
  std::optional<std::string> face_name;
  std::optional<std::string> screen_name;
  friend bool operator==(const IdentityConflict&, const IdentityConflict&) = default;
};
const base::json::Record<IdentityConflict>& json_record(base::json::For<IdentityConflict>);

// One diarized speaker of one track; (source, speaker) is unique within a roster.
struct Member {
  Source source = Source::system;
  std::string speaker;
  bool voiceprint = false;
  bool faceprint = false;
  std::optional<Recognized> recognized;
  std::optional<std::string> saved;
  std::optional<std::string> shared_tile_name;
  std::optional<IdentityConflict> conflict;
  friend bool operator==(const Member&, const Member&) = default;
};
const base::json::Record<Member>& json_record(base::json::For<Member>);

struct Roster {
  std::vector<Member> speakers;
  std::optional<std::string> problem;  // shown with the meeting's speakers
  friend bool operator==(const Roster&, const Roster&) = default;
  bool empty() const { return speakers.empty() && !problem; }
};
const base::json::Record<Roster>& json_record(base::json::For<Roster>);

// Held around every read-modify-write of a meeting's "speakers.json", whatever the meeting.
inline std::mutex ROSTER_LOCK;

// The folder's roster. A missing or unreadable file is an empty roster; one that does not decode
// is an empty roster and a warning.
Roster read_roster(const std::filesystem::path& folder);

// Replaces "speakers.json" (0600); an empty roster deletes it instead, so the file exists only
// while it says something. A failure leaves the previous file in place.
base::Result<void> write_roster(const std::filesystem::path& folder, const Roster& roster);

// The member for (source, speaker), appended bare when the roster has none.
Member& member_entry(Roster& roster, Source source, std::string_view speaker);

// Drops, in order, every member that holds nothing of its own: no print, no saved speaker, no
// shared tile name and no conflict (a recognition alone does not keep a member).
void drop_empty_members(Roster& roster);

}  // namespace tavrin::meeting::roster
