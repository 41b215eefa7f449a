#pragma once
// The transaction of one handler turn: what the handler asks of its window beyond changing the
// state. The runtime serves it after the handler returns and folds it into its pending one.
//
// Every field is declared once, in KIVRA_TX_FIELDS, with the rule by which a finished turn's
// value folds into the pending transaction; the withdraw operation and the merge are generated
// from that table, so no field can be added without a rule.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivra/el/handler_kinds.hpp"
#include "kivra/el/pick.hpp"
#include "kivra/el/playground_request.hpp"
#include "kivra/popup_menu/request.hpp"
#include "kivra/render/rc.hpp"

namespace kivra::clipboard {
struct ClipboardWrite;
}
namespace kivra::file_dialog {
class Call;
}
namespace kivra::rewind {
class Rewind;
}
namespace kivra::runtime::action {
struct Queued;
}
namespace kivra::runtime::selectable::text_selection {
struct TextSelection;
}
namespace kivra::runtime {
struct SelectionRequest;
}

namespace kivra::el::tx {

// What the transaction asked of its window when it closes: the window, the whole app, or nothing.
enum class CloseRequest : std::uint8_t { none, close_window, quit_app };

// How a field folds from a finished turn into the pending transaction:
//   List    appended after the pending entries
//   Group   an optional pair of lists: made empty when absent, then both appended
//   Single  the later value wins when present; withdrawn
//   Flag    OR of both
//   Change  OR of both; withdrawn
//   Close   ordered none < false < true, the larger wins; withdrawn
//   Level   a level request (none, 0 or 1) with its values; withdrawn
//   Shared  a shared-value request with its clear flag; withdrawn
//   Input   what the turn only reads; never merged
enum class Rule : std::uint8_t { List, Group, Single, Flag, Change, Close, Level, Shared, Input };

struct Duration {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;
  friend bool operator==(const Duration&, const Duration&) = default;
};
struct DropPoint {
  float x = 0.0F;
  float y = 0.0F;
  float window_x = 0.0F;
  float window_y = 0.0F;
  std::uint32_t word = 0;
};
struct ScrollReveal {
  std::string key;
  std::optional<std::string> scope;
  std::uint8_t centre = 0;
  bool animate = false;  // glide to the new offset instead of jumping
};
struct PageRequest {
  std::string key;
  std::int32_t steps = 0;  // -1 or +1 for a page up or down
};
// An offset request: the container `key` names scrolls to x and y; with `to_element` the element
// `key` names is brought to the top of its vertical container, y points below that top.
struct ScrollRequest {
  std::string key;
  std::optional<float> x;
  std::optional<float> y;
  std::optional<std::pair<float, float>> spring;  // response T and bounce; none: no animation
  bool to_element = false;
};
// A bottom pin: the container of the element `key` names scrolls to its end.
struct KeyedScroll {
  std::string key;
  bool flag = false;  // animate
};
struct UrlRequest {
  std::string url;
  std::uint32_t word = 0;
};
struct FontChoice {
  std::vector<std::string> sans;
  std::vector<std::string> mono;
};
struct Modifiers {
  bool shift = false;
  bool command = false;
  bool option = false;
  bool control = false;
  bool function = false;
};
// The one request kept as a level: none, 0 or 1, with its values and a flag byte.
struct LevelRequest {
  std::optional<std::uint8_t> level;
  std::array<std::uint8_t, 16> value{};
  std::uint32_t word = 0;
  std::uint8_t byte = 0;
  std::uint8_t flags = 0;
};
// The shared-value request: a shared value with an inner optional part, and its clear flag.
struct SharedRequest {
  Rc<const void> value;
  std::optional<std::uint64_t> inner;
  bool clear = false;
};
using DeferredJob = handler_kinds::OneShot<void(states::States&, class Tx&)>;
// A read of the clipboard: the shared one-shot cell of the callback its answer goes to; a cell
// already emptied is never registered.
using ClipboardRead = handler_kinds::ClipboardAnswer;
// Text-flight requests (departure selector, landing selector) and element launches (source
// selector, element name).
using SelectorPairs = std::vector<std::pair<std::string, std::string>>;

// clang-format off
#define KIVRA_TX_FIELDS(X)                                                                         \
  X(Flag,   bool, local_only, false)                                                              \
  X(Change, bool, changed, false)            /* set by a focus request with a key, a drag move */ \
  X(Change, bool, changed_layout, false)                                                          \
  X(Change, bool, changed_visual, false)                                                          \
  X(List,   std::vector<Rc<runtime::action::Queued>>, actions, {})                                \
  X(List,   std::vector<std::chrono::nanoseconds>, wakes, {})                                     \
  X(Input,  std::uint32_t, press_button, 0)                                                       \
  X(Input,  bool, hold_tick, false)                                                               \
  X(Single, std::optional<Duration>, hold_request, std::nullopt)                                  \
  X(Input,  std::optional<DropPoint>, drop_point, std::nullopt)                                   \
  X(Flag,   bool, suppress_submit, false)                                                         \
  X(List,   std::vector<ScrollReveal>, reveals, {})                                               \
  X(List,   std::vector<PageRequest>, pages, {})                                                  \
  X(List,   std::vector<ScrollRequest>, scrolls, {})                                              \
  X(List,   std::vector<KeyedScroll>, keyed_scrolls, {})                                          \
  X(List,   std::vector<std::string>, keeps, {})                                                  \
  X(Input,  Rc<const runtime::selectable::text_selection::TextSelection>, selection, nullptr)     \
  X(Single, Rc<const runtime::SelectionRequest>, selection_request, nullptr)                     \
  X(Input,  std::optional<std::chrono::steady_clock::time_point>, event_time, std::nullopt)         \
  X(Input,  Modifiers, modifiers, {})                                                             \
  X(Input,  bool, alternate_click, false)                                                         \
  X(Input,  bool, repeat, false)                                                                  \
  X(Input,  std::uint8_t, physical_key, 255)                                                      \
  X(Input,  std::uint32_t, carried, 0)                                                            \
  X(Input,  std::optional<std::string>, shortcut_text, std::nullopt)                              \
  X(Input,  std::optional<std::string>, created_first, std::nullopt)                              \
  X(Input,  std::optional<std::string>, created_second, std::nullopt)                             \
  X(Single, Rc<clipboard::ClipboardWrite>, clipboard_write, nullptr) /* a clear merges first */   \
  X(List,   std::vector<pick::PickRequest>, picks, {})                                           \
  X(Close,  std::optional<bool>, close, std::nullopt)                                             \
  X(Change, bool, minimize, false)           /* minimise the window (no window: dropped) */   \
  X(Flag,   bool, request_bit, false)                                                             \
  X(Flag,   bool, repaint_all, false)          /* the second repaint request: no cheap rebuild */    \
  X(Flag,   bool, paste_request, false)                                                           \
  X(List,   std::vector<playground::Request>, playground_requests, {})                            \
  X(Flag,   bool, playground_changed, false)                                                      \
  X(List,   std::vector<UrlRequest>, urls, {})                                                    \
  X(Flag,   bool, clipboard_clear, false)                                                         \
  X(List,   std::vector<ClipboardRead>, clipboard_reads, {})                                      \
  X(List,   std::vector<DeferredJob>, deferred, {})                                               \
  X(List,   std::vector<popup_menu::Request>, popup_menus, {})                                    \
  X(List,   std::vector<Rc<file_dialog::Call>>, file_dialogs, {})                                 \
  X(Single, std::optional<bool>, on_top, std::nullopt)                                            \
  X(Single, std::optional<bool>, click_through, std::nullopt)                                     \
  X(Group,  std::optional<FontChoice>, font_choice, std::nullopt)                                 \
  X(Single, Rc<rewind::Rewind>, rewind_tape, nullptr)                                         \
  X(Flag,   bool, release_focus, false)                                                           \
  X(Single, std::optional<std::string>, title, std::nullopt)                                      \
  X(Single, std::optional<std::uint8_t>, caret_style, std::nullopt)                               \
  X(Single, std::optional<std::string>, focused_name, std::nullopt)                               \
  X(Flag,   bool, focus_request, false)                                                           \
  X(Single, std::optional<std::string>, focus_to, std::nullopt) /* an element's key or key path */ \
  X(Single, std::optional<bool>, key_answer, std::nullopt)                                        \
  X(Flag,   bool, instant, false)                                                                 \
  X(Flag,   bool, event_flag, false)                                                              \
  X(Flag,   bool, handled, false)                                                                 \
  X(Level,  LevelRequest, level_request, {})                                                      \
  X(Input,  bool, collect_markers, false)                                                         \
  X(List,   std::vector<std::string>, markers, {})                                                \
  X(List,   SelectorPairs, text_flights, {})                                                      \
  X(List,   SelectorPairs, launches, {})                                                          \
  X(Shared, std::optional<SharedRequest>, shared_request, std::nullopt)
// clang-format on

class Tx {
 public:
#define KIVRA_TX_DECLARE(rule, type, name, init) type name = init;
  KIVRA_TX_FIELDS(KIVRA_TX_DECLARE)
#undef KIVRA_TX_DECLARE

  // Records false (close the window) unless true (quit) is already recorded.
  void close_window() {
    if (!close) close = false;
  }
  void quit_app() { close = true; }
  void minimize_window() { minimize = true; }
  // Moves the keyboard focus to the element `key` names (its own key, or its key path) once the
  // view has been built again, when it may take the focus then; the ring stays as it was.
  void focus_element(std::string key) { focus_to = std::move(key); }
  CloseRequest close_request() const {
    if (!close) return CloseRequest::none;
    return *close ? CloseRequest::quit_app : CloseRequest::close_window;
  }
  // A zero delay asks for a turn as soon as possible.
  void wake_after(std::chrono::nanoseconds delay) { wakes.push_back(delay); }
  const std::vector<std::chrono::nanoseconds>& wake_list() const { return wakes; }

  void open_playground();
  void open_playground_at(std::string story, std::optional<std::string> variant);
  void close_playground();
  void toggle_playground();
  void replay_playground();
  // Clipboard writes: each replaces the turn's pending write and releases it. `copy_text` and
  // `copy_rich` write untracked and without expiry; `copy` takes a write made by the clipboard's
  // own constructors (tracked, expiring).
  void copy_text(std::string_view text);
  void copy_rich(clipboard::content::ClipboardContent content);
  void copy(clipboard::ClipboardWrite write);
  // Asks for the clipboard's content; the answer runs `callback` in a turn of its own.
  void read_clipboard(ClipboardRead callback);
  void open_file_dialog(Rc<file_dialog::Call> call) { file_dialogs.push_back(std::move(call)); }
  // Asks which element lies under the window point (x, y); the answer runs `answer` after the
  // turn, with this transaction.
  void pick(float x, float y, pick::PickAnswer answer, std::optional<std::string> scope = std::nullopt,
            bool transparent = false) {
    picks.push_back(pick::PickRequest{std::move(scope), std::move(answer), x, y, transparent});
  }
  bool file_dialog_pending() const { return !file_dialogs.empty(); }

  // Keeps a copy of `text` among the markers when the runtime collects them (tooling and tests
  // read them); else drops it.
  void mark(std::string_view text) {
    if (collect_markers) markers.emplace_back(text);
  }

  // Flies the text of the element `departure` selects to where `landing`'s text is after the
  // view changes; launches the element named `name` from the text of the one `source` selects.
  void fly_text(std::string departure, std::string landing) {
    text_flights.emplace_back(std::move(departure), std::move(landing));
  }
  void launch(std::string source, std::string name) { launches.emplace_back(std::move(source), std::move(name)); }

  // Resets the change flags and every optional request to none; the lists stay.
  void withdraw();
  // Whether the transaction asked for any work beyond the state change.
  bool asked_for_work() const;
};

// Folds a finished turn into `into` by each field's rule.
void merge(Tx& into, Tx&& from);

}  // namespace kivra::el::tx
