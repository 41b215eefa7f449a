#pragma once
// The live notes story's built-in call: its transcript lines as newline-delimited JSON, read
// into lines that each carry the topic (the future chapter) they belong to.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.hpp"
#include "base/report.hpp"

namespace tavrin::kivra_ui::inline stories::live_notes::script {

// One transcript line as written: a JSON object with all four keys (others ignored), or the
// same four values as an array in this order.
struct Entry {
  std::string source;  // "system" (the other side) or "microphone" (the user)
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::string text;
  friend bool operator==(const Entry&, const Entry&) = default;
};
const base::json::Record<Entry>& json_record(base::json::For<Entry>);

struct Line {
  std::string text;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::size_t topic = 0;
  bool microphone = false;
  friend bool operator==(const Line&, const Line&) = default;
};

struct Topic {
  std::string_view title;
  std::size_t first_line = 0;
};

inline constexpr std::array<Topic, 4> TOPICS{{
    {"Lantern onboarding", 0},
    {"Lobby host migration", 19},
    {"Cave lighting performance", 39},
    {"Launch date and trailer", 59},
}};

// What a scripted note is.
enum class NoteKind : std::uint8_t { fact = 0, decision = 1, to_do = 2, question = 3 };

struct Note {
  std::string_view text;
  std::vector<std::size_t> lines;  // the supporting lines; the last one decides when it is heard
  std::optional<std::string_view> owner;  // "You" or "Them"
  NoteKind kind = NoteKind::fact;
};

extern const std::array<Note, 12> NOTES;

// The whole canned call, built once and shared read-only.
struct Script {
  std::vector<Line> lines;
  std::span<const Topic> topics;
  std::span<const Note> notes;
  std::string_view app;      // the capsule's title before the first chapter
  std::string_view summary;  // shown when the story is done
};

inline constexpr std::string_view MEETING_TITLE = "Lantern design sync";

// The built-in call; the first caller builds it (others wait and share it). A line that does not
// read is a fault of the built-in data and stops the program.
const Script& canned_call();

// The topic of the line at that position in the call.
std::size_t topic_at(std::size_t line);

// One entry from the text of one line; nothing but white space may follow the value.
base::Result<Entry> read_entry(std::string_view text);

// The lines of newline-delimited entries, blank pieces skipped; the first piece that does not
// read fails the whole text.
base::Result<std::vector<Line>> parse_lines(std::string_view text);
// The words spoken after `from` up to and including `to` (milliseconds): the white-space
// separated words of each line whose end falls in that range. An empty range counts 0.
std::uint64_t words_between(std::span<const Line> lines, std::uint64_t from, std::uint64_t to);

}  // namespace tavrin::kivra_ui::stories::live_notes::script
