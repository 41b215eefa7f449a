#pragma once
// The notes of a chapter and the owned copy of one note that its card shows.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kivra_ui/stories/live_notes/script.hpp"

namespace tavrin::kivra_ui::inline stories::live_notes::notes {

struct NoteLine {
  std::string text;
  std::uint64_t start = 0;
  bool microphone = false;
};

struct NoteView {
  std::string text;
  std::vector<NoteLine> lines;  // the supporting lines, in the note's order
  std::optional<std::string> owner;
  std::size_t index = 0;
  script::NoteKind kind = script::NoteKind::fact;

  NoteView(const script::Script& script, std::size_t note);
};

// The heard notes whose last supporting line starts in [chapter start, next chapter start)
// (no bound without a next chapter), by that time and then in the order heard.
std::vector<std::size_t> notes_in_chapter(const script::Script& script, std::span<const std::size_t> heard,
                                          std::uint64_t chapter_start, std::optional<std::uint64_t> next_start);

}  // namespace tavrin::kivra_ui::stories::live_notes::notes
