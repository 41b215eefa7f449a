#pragma once
// A meeting's speaker roster ("speakers.json"): one member per diarized speaker of each track that
// the app knows something about, and a problem to show with the meeting's speakers. The roster
// never holds prints; it only says who has one in the sealed files. The records, the file's read
// and replace, the lookup of a member, and the one lock every read-modify-write holds.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.hpp"
#include "base/report.hpp"
#include "meeting/manifest.hpp"
#include "meeting/transcript.hpp"

namespace tavrin::meeting::roster {

// The audio a speaker was heard on: the system's sound or the user's microphone, as in the
// `source` of the meeting's transcript lines.
enum class Source : std::uint8_t { system, microphone };
constexpr auto json_words(base::json::For<Source>) {
  return base::json::words<Source>("Source", "system", "microphone");
}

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

// Who the app recognised a speaker as.
struct Recognized {
  std::string profile;  // the saved speaker's id; empty when only a screen name recognised it
  float confidence = 0;
  Decision decision = Decision::absolute;
  std::optional<Evidence> evidence;
  friend bool operator==(const Recognized&, const Recognized&) = default;
};
const base::json::Record<Recognized>& json_record(base::json::For<Recognized>);

// Names from voice, face and screen that disagree.
struct IdentityConflict {
  std::optional<std::string> voice_name;
  std::optional<std::string> face_name;
  std::optional<std::string> screen_name;
  friend bool operator==(const IdentityConflict&, const IdentityConflict&) = default;
};
const base::json::Record<IdentityConflict>& json_record(base::json::For<IdentityConflict>);

// One diarized speaker of one track; (source, speaker) names at most one member.
struct Member {
  Source source = Source::system;
  std::string speaker;  // the diarized label, as in the transcript lines' `speaker`
  bool voiceprint = false;
  bool faceprint = false;
  std::optional<Recognized> recognized;
  std::optional<std::string> saved;             // the saved speaker it was remembered as
  std::optional<std::string> shared_tile_name;  // a tile name several participants share
  std::optional<IdentityConflict> conflict;
  friend bool operator==(const Member&, const Member&) = default;
};
const base::json::Record<Member>& json_record(base::json::For<Member>);

struct Roster {
  std::vector<Member> speakers;  // in the order they were added
  std::optional<std::string> problem;
  // One bare member per track and speaker label of the lines, in the order the lines first name
  // them; lines without a label are the track's one unlabelled speaker ("").
  static Roster from_lines(std::span<const TranscriptEntry> lines);
  bool empty() const { return speakers.empty() && !problem; }
  friend bool operator==(const Roster&, const Roster&) = default;
};
const base::json::Record<Roster>& json_record(base::json::For<Roster>);

// The roster of a meeting folder. A missing or unreadable file is an empty roster; one that does
// not decode is too, with a warning, so a damaged file never hides the meeting.
Roster read_roster(const std::filesystem::path& folder);
// The roster "speakers.json" of `folder` holds when it reads `text`, as read_roster reads it.
Roster roster_from_text(std::string_view text, const std::filesystem::path& folder);

// Held around every read-modify-write of a meeting's "speakers.json", whatever the meeting.
inline std::mutex ROSTER_LOCK;

// Replaces "speakers.json" (0600); an empty roster deletes it instead, so the file exists only
// while it says something. A failure leaves the previous file in place.
base::Result<void> write_roster(const std::filesystem::path& folder, const Roster& roster);

// The member for (source, speaker), appended bare when the roster has none.
Member& member_entry(Roster& roster, Source source, std::string_view speaker);

// A finished meeting's manifest and transcript lines, read for naming its speakers or editing its
// transcript.
struct NamingTranscript {
  MeetingManifest manifest;
  std::vector<TranscriptEntry> entries;
};

// The meeting's manifest and "transcript.ndjson", once its transcript is ready: status
// "complete", the recording lock free and a published transcript; else "Speakers can be named
// once the meeting's transcript is ready" (translated). Callers hold ROSTER_LOCK.
base::Result<NamingTranscript> transcript_for_naming(const std::filesystem::path& folder);

// Drops, in order, every member that holds nothing of its own: no print, no saved speaker, no
// shared tile name and no conflict (a recognition alone does not keep a member).
void drop_empty_members(Roster& roster);

}  // namespace tavrin::meeting::roster
