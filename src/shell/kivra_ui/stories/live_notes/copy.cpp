#include "kivra_ui/stories/live_notes/copy.hpp"

#include <optional>
#include <string>

#include "kivra/el/tx.hpp"
#include "kivra_ui/stories/live_notes/pipeline.hpp"

namespace tavrin::kivra_ui::live_notes::copy {
namespace {

constexpr double kFlashSeconds = 1.6;

// The script time a copy reaches: the clock while live; after Stop the whole call.
std::uint64_t copy_now(const LiveNotesState& state, const script::Script& script) {
  return state.phase == 0 ? state.clock : pipeline::script_end(script);
}

bool sets_mark(const LiveNotesState& state, CopyKind kind, std::size_t chapter) {
  return kind != CopyKind::one_chapter || chapter + 1 == state.chapters.size();
}

}  // namespace

CopyText copy_text(const LiveNotesState& state, CopyKind kind, std::size_t chapter) {
  const auto& script = script::canned_call();
  const std::uint64_t now = copy_now(state, script);
  std::uint64_t from = 0;
  std::uint64_t to = now;
  switch (kind) {
    case CopyKind::all:
      break;
    case CopyKind::new_:
      from = state.copied_once ? state.copy_mark : 0;
      break;
    case CopyKind::one_chapter:
      from = state.chapters.at(chapter).start;
      if (chapter + 1 < state.chapters.size()) to = state.chapters[chapter + 1].start;
      break;
    case CopyKind::from_chapter:
      from = state.chapters.at(chapter).start;
      break;
  }
  CopyText copy;
  std::optional<std::size_t> headed;  // the chapter whose heading came last
  for (const auto& line : script.lines) {
    if (line.end <= from || line.end > to) continue;
    if (kind != CopyKind::one_chapter) {
      std::optional<std::size_t> owner;
      for (std::size_t k = 0; k < state.chapters.size(); ++k) {
        if (state.chapters[k].start <= line.start) owner = k;
      }
      if (owner && owner != headed) {
        if (!copy.text.empty()) copy.text += '\n';
        copy.text += "## " + std::string(script.topics[state.chapters[*owner].topic].title) + "\n\n";
        headed = owner;
      }
    }
    copy.text +=
        "[" + pipeline::time_label(line.start) + "] " + (line.microphone ? "You" : "Them") + ": " + line.text + "\n";
    ++copy.lines;
  }
  const std::string_view noun = copy.lines == 1 ? "line" : "lines";
  if (copy.lines == 0) {
    copy.message = "Nothing new yet";
  } else if (kind == CopyKind::new_) {
    copy.message = "Copied " + std::to_string(copy.lines) + " new " + std::string(noun);
  } else if (kind == CopyKind::one_chapter) {
    copy.message = "Copied the chapter";
  } else {
    copy.message = "Copied " + std::to_string(copy.lines) + " " + std::string(noun);
  }
  return copy;
}

void copy_chapter(LiveNotesState& state, CopyKind kind, std::size_t chapter, kivra::el::tx::Tx& tx) {
  auto copy = copy_text(state, kind, chapter);
  if (copy.lines > 0) tx.copy_text(copy.text);
  if (sets_mark(state, kind, chapter)) {
    state.copied_once = true;
    state.copy_mark = copy_now(state, script::canned_call());
  }
  state.flash = Flash{std::move(copy.message), state.now + kFlashSeconds};
}

}  // namespace tavrin::kivra_ui::live_notes::copy
