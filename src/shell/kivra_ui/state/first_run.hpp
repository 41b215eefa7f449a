#pragma once
// The first-run page's own state: which of its pages shows, whether the permissions page was
// reached, when it first saw everything granted, and the practice sentence's field.

#include <cstdint>
#include <optional>

#include "kivra/edit/text_edit.hpp"

namespace tavrin::kivra_ui::first_run {

enum class Page : std::uint8_t { account, permissions, sentence, meetings };

// Paste access (255 none, as on X11, where synthetic keys need no grant).
enum class PasteAccess : std::uint8_t { ready = 0, asking = 1, allowed = 2, failed = 3, skipped = 4, none = 255 };

// The sentence page's microphone meter while the practice listens: the level shown, 0 to 1, and
// whether a recent level sample exists.
struct PracticeMeter {
  float level = 0;
  bool live = false;
  friend bool operator==(const PracticeMeter&, const PracticeMeter&) = default;
};

struct FirstRunState {
  Page page = Page::account;
  bool permissions_reached = false;
  bool practice_page = false;
  std::optional<double> all_set_at;  // on the window's update clock, seconds
  kivra::edit::TextEdit sentence;
  PracticeMeter meter;
  // Set as a practice dictation starts: the window's next update moves keyboard focus back to the
  // field, wherever a click in the meantime put it, so that the dictation's paste lands there.
  bool field_wanted = false;
};

}  // namespace tavrin::kivra_ui::first_run
