#include "kivra_ui/stories/live_notes/notes.hpp"

#include <algorithm>

namespace tavrin::kivra_ui::live_notes::notes {
namespace {

std::uint64_t time_key(const script::Script& script, std::size_t note) {
  const auto& lines = script.notes[note].lines;
  return lines.empty() ? 0 : script.lines[lines.back()].start;
}

}  // namespace

NoteView::NoteView(const script::Script& script, std::size_t note)
    : text(script.notes[note].text), index(note), kind(script.notes[note].kind) {
  if (script.notes[note].owner) owner = std::string(*script.notes[note].owner);
  for (const std::size_t line : script.notes[note].lines) {
    lines.push_back({script.lines[line].text, script.lines[line].start, script.lines[line].microphone});
  }
}

std::vector<std::size_t> notes_in_chapter(const script::Script& script, std::span<const std::size_t> heard,
                                          std::uint64_t chapter_start, std::optional<std::uint64_t> next_start) {
  std::vector<std::size_t> kept;
  for (const std::size_t note : heard) {
    const std::uint64_t key = time_key(script, note);
    if (key >= chapter_start && (!next_start || key < *next_start)) kept.push_back(note);
  }
  std::ranges::stable_sort(kept, {}, [&](std::size_t note) { return time_key(script, note); });
  return kept;
}

}  // namespace tavrin::kivra_ui::live_notes::notes
