#pragma once
// Copying the transcript heard so far: everything, what is new since the previous copy, one
// chapter, or everything from a chapter on, as "[mm:ss] Speaker: text" lines with a heading
// before each chapter's first line (none when copying one chapter).

#include <cstddef>
#include <cstdint>
#include <string>

#include "kivra_ui/stories/live_notes/state.hpp"

namespace kivra::el::tx {
class Tx;
}

namespace tavrin::kivra_ui::inline stories::live_notes::copy {

enum class CopyKind : std::uint8_t { all = 0, new_ = 1, one_chapter = 2, from_chapter = 3 };

// What a copy takes: the text (empty when no line was taken), the count and the flash.
struct CopyText {
  std::string text;
  std::size_t lines = 0;
  std::string message;
};

// The copy's text and message, without changing the state.
CopyText copy_text(const LiveNotesState& state, CopyKind kind, std::size_t chapter);

// Queues the copy as the window's clipboard write (nothing when no line was taken), moves the
// copy mark where the kind does, and flashes the message for 1.6 s. `chapter` must name an
// existing chapter for the one-chapter and from-a-chapter kinds.
void copy_chapter(LiveNotesState& state, CopyKind kind, std::size_t chapter, kivra::el::tx::Tx& tx);

}  // namespace tavrin::kivra_ui::stories::live_notes::copy
