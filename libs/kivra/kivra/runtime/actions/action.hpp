#pragma once
// The input actions of a window's runtime: every input that reaches a window becomes one queued
// action, which the frame step later runs against the element handlers. The kind of an action is
// its position in the payload variant; the roles of each kind are one table, read by name.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kivra/el/drag_out.hpp"
#include "kivra/input/physical_input.hpp"
#include "kivra/render/rc.hpp"
#include "kivra/runtime/selectable/text_selection.hpp"

namespace kivra::edit::keys {
struct KeyEvent;
}
namespace kivra::edit::ime {
struct Ime;
}
namespace kivra::clipboard::content {
struct ClipboardContent;
}
namespace kivra::el::tx {
class Tx;
}

namespace kivra::runtime::action {

struct Point {
  float x = 0.0F;
  float y = 0.0F;
  friend bool operator==(const Point&, const Point&) = default;
};
struct Rect {
  float x0 = 0.0F;
  float y0 = 0.0F;
  float x1 = 0.0F;
  float y1 = 0.0F;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Payloads, one shape per group of kinds.
struct Nothing {};
struct WindowFocus {
  bool focused = false;
};
// What a fresh key press that nothing handled does: close the window, nothing (the key still
// counts as handled), or run a callback.
struct KeyAnswer {
  enum class Kind : std::uint8_t { close_window, nothing, callback };
  Kind kind = Kind::nothing;
  Rc<const std::function<void()>> callback;
};
// A physical input, with the key press it carries when it typed one: the key event, a value
// copied into the routed key's transaction, and the answer slot.
struct KeyInput {
  input::physical_input::PhysicalInput input;
  Rc<const edit::keys::KeyEvent> event;
  std::uint32_t value = 0;
  std::optional<std::string> logical;
  std::optional<KeyAnswer> answer;
};
struct FocusKey {
  std::optional<std::string> key;  // none clears focus
};
struct Target {
  std::string path;
  bool flag = false;  // the at-end and far-from-end reports' answer
  std::uint32_t word = 0;  // a press: the button, and a further button's number above bit 16
};
struct PointerAt {
  std::string path;
  Point local;
  Point window;
};
struct HoverChange {
  std::string path;
  bool entered = false;
};
struct VirtualWindow {
  std::string path;
  std::uint32_t first = 0;
  std::uint32_t end = 0;
};
struct BoxWatch {
  std::string path;
  Rect box;
};
struct RestingBox {
  std::string path;
  Rect box;
  std::uint8_t moved_alone = 0;  // the action is quiet while this is clear
};
struct Link {
  std::string path;
  std::uint32_t index = 0;
  Point at;
};
// One step of an element drag, in the order the drag handler's record holds its fields.
struct Drag {
  std::string path;
  std::uint32_t word = 0;  // the press's button, and a further button's number above bit 16
  Point pointer;           // element coordinates now
  Point size;              // the element's size at the press
  Point press_point;       // the press in element coordinates
  Point delta;             // pointer minus the press start, window points
  float carry = 0.0F;      // replaced by the drag's kept value before the handler runs
  std::uint32_t clicks = 1;
  std::uint8_t phase = 0;  // 0 down, 1 move, 2 up
  std::uint8_t flag = 0;   // 1: ended by a cancel
};
struct DragEnd {
  std::string path;
  drag_out::DragOutcome outcome;
};
struct FileDrag {
  std::uint8_t phase = 0;  // 0 enter or a new target, 1 move over the same target, 2 drop, 3 left
  std::optional<Point> point;
  std::vector<std::string> paths;
};
struct KeyEventInput {
  Rc<const edit::keys::KeyEvent> event;
  std::uint8_t first = 0;
  std::uint8_t second = 0;
};
// A wheel step offered to the elements under the pointer that take the wheel, innermost first;
// no paths when an element already owns the gesture.
struct Wheel {
  std::vector<std::string> paths;
  std::uint64_t counter = 0;  // the wheel gesture's number
  float dx = 0.0F;
  float dy = 0.0F;
  Point at;
  std::uint8_t phase = 1;  // 0 began, 1 changed, 2 ended
  std::array<std::uint8_t, 4> modifiers{};
  std::uint8_t extra = 0;
  bool continued = false;
  bool precise = false;
};
// A magnify (0), rotate (1) or smart magnify (2) for the elements that take it, innermost first.
struct Gesture {
  std::uint8_t kind = 0;
  float value = 0.0F;
  std::vector<std::string> paths;
  Point at;
  std::uint8_t phase = 1;
};
// A paste's answer: the content, the element it goes to (none: the focus scope's target) and
// what that element accepted when the paste was asked for (see `RuntimeCore::paste_target`).
struct ClipboardPaste {
  Rc<const clipboard::content::ClipboardContent> content;
  std::optional<std::string> key;
  std::uint8_t accepts = 0;
};
// The answer to a read by id: the callback registered under the id gets the content.
struct ClipboardRead {
  std::uint64_t id = 0;
  Rc<const clipboard::content::ClipboardContent> content;
};
struct FileDialogAnswer {
  // refused: the window could not show the dialog; `answer` holds why.
  enum class Kind : std::uint8_t { picked_path, scripted, refused };
  Kind kind = Kind::scripted;
  std::optional<std::string> answer;  // the picked path, the scripted answer, or the refusal
  std::uint64_t request = 0;
};
// One input-method event for the focused field (or the window's own input-method handler).
struct ImeInput {
  Rc<const edit::ime::Ime> event;
};
// A request from assistive technology about one element: its kind (0 focus, 1 step, 2 set
// value, 3 insert text, 4 set selection, 5 reveal, 6 scroll by steps, 7 and later scroll to),
// its one or two numbers, its text, the caret index a focus asks for and the paged flag.
struct A11yRequest {
  std::string path;
  std::uint8_t request = 0;
  std::array<std::int32_t, 2> values{};
  std::string text;
  std::optional<std::uint64_t> caret;
  bool paged = false;
  std::optional<std::uint32_t> link;  // a focus request meant for this link of the element's text
};
// What changed of the window's selection for one holding element, for its selection-change
// handler.
struct SelectionChanged {
  std::string path;
  Rc<const selectable::text_selection::SelectionChange> change;
};
// A message another thread sent to the window; its meaning is the application's.
struct AppMessage {
  Rc<void> message;
};

// The payload variant: alternative i is kind i.
using Payload = std::variant<WindowFocus,       // 0
                             KeyInput,          // 1 physical key input
                             FocusKey,          // 2 focus from a press
                             FocusKey,          // 3 focus from hovering
                             Target,            // 4 dismiss
                             PointerAt,         // 5 pointer move
                             Target,            // 6 hover
                             HoverChange,       // 7 hover change
                             SelectionChanged,  // 8 selection change
                             Target,            // 9 frame-pass threshold watch
                             Target,            // 10 frame-pass threshold watch
                             VirtualWindow,     // 11
                             BoxWatch,          // 12 laid-out box watch
                             BoxWatch,          // 13 drawn box watch
                             RestingBox,        // 14
                             Target,            // 15 press
                             Target,            // 16 double press
                             Link,              // 17 link
                             Link,              // 18 secondary link
                             PointerAt,         // 19 secondary press
                             Drag,              // 20 element drag
                             Drag,              // 21 held press
                             Target,            // 22 drag start
                             DragEnd,           // 23 drag end
                             FileDrag,          // 24
                             KeyEventInput,     // 25 key event
                             KeyEventInput,     // 26 key up
                             Wheel,             // 27 wheel
                             Gesture,           // 28
                             ImeInput,          // 29 input method
                             ClipboardPaste,    // 30
                             ClipboardRead,     // 31
                             FileDialogAnswer,  // 32
                             PointerAt,         // 33 text-input press
                             Nothing,           // 34 focus release
                             A11yRequest,       // 35 accessibility request
                             AppMessage>;       // 36 application message

inline constexpr std::size_t kind_count = std::variant_size_v<Payload>;

enum class Kind : std::uint8_t {
  window_focus = 0, key_input, focus_press, focus_hover, dismiss, pointer_move, hover, hover_change,
  virtual_selection, threshold_watch, threshold_watch_second, virtual_window, layout_watch,
  drawn_layout_watch, resting_box, press, double_press, link, link_secondary, secondary_press, drag,
  held_press, drag_start, drag_end, file_drag, key_event, key_up, wheel, gesture, ime, paste,
  clipboard_read, file_dialog_answer, text_input_press, focus_release, a11y_request, app_message,
};

// Whether a changed result of the kind forces a commit before the next action.
enum class Quiet : std::uint8_t { no, yes, unless_flag };

// Which element an interaction is about: the one the action carries, the focused one, the
// window itself, or the first of the elements the action carries.
enum class Control : std::uint8_t { untracked, element, focused, window, first_path };

// The roles of one kind. `interaction` is the name the interaction tracker knows it by (empty:
// untracked); `edit_interaction` the name when the focused element edits text; `category` ranks
// it inside one interaction (1 pointer movement, 2 continuous manipulation, 3 discrete action).
struct Roles {
  std::string_view interaction;
  std::string_view edit_interaction;
  bool barrier = false;              // pending changes are committed before it runs
  Quiet quiet = Quiet::no;
  bool selection_affecting = false;  // collects the frame's pending selection request first
  std::uint8_t category = 0;
  Control control = Control::untracked;
};

// clang-format off
inline constexpr std::array<Roles, kind_count> roles_table{{
    {"", "", false, Quiet::no, false, 0, Control::untracked},  // 0
    {"key", "key_edit", true, Quiet::no, true, 3, Control::focused},  // 1
    {"", "", false, Quiet::no, false, 0, Control::untracked},  // 2
    {"", "", false, Quiet::no, false, 0, Control::untracked},  // 3
    {"dismiss", "dismiss", false, Quiet::no, false, 3, Control::element},  // 4
    {"on_pointer_move", "on_pointer_move", false, Quiet::no, false, 1, Control::element},  // 5
    {"on_hover", "on_hover", false, Quiet::no, false, 1, Control::element},  // 6
    {"on_hover_change", "on_hover_change", false, Quiet::no, false, 1, Control::element},  // 7
    {"", "", false, Quiet::no, false, 0, Control::untracked},  // 8
    {"", "", false, Quiet::no, false, 0, Control::untracked},  // 9
    {"", "", false, Quiet::no, false, 0, Control::untracked},  // 10
    {"", "", false, Quiet::yes, false, 0, Control::untracked},  // 11
    {"", "", false, Quiet::yes, false, 0, Control::untracked},  // 12
    {"", "", false, Quiet::yes, false, 0, Control::untracked},  // 13
    {"", "", false, Quiet::unless_flag, false, 0, Control::untracked},  // 14
    {"on_press", "on_press", false, Quiet::no, false, 3, Control::element},  // 15
    {"on_double_press", "on_double_press", false, Quiet::no, false, 3, Control::element},  // 16
    {"on_link", "on_link", false, Quiet::no, false, 3, Control::element},  // 17
    {"on_link_secondary", "on_link_secondary", false, Quiet::no, false, 3, Control::element},  // 18
    {"on_secondary_press", "on_secondary_press", false, Quiet::no, false, 3, Control::element},  // 19
    {"on_drag", "on_drag", false, Quiet::no, false, 2, Control::element},  // 20
    {"on_drag", "on_drag", false, Quiet::no, false, 2, Control::element},  // 21
    {"on_drag_start", "on_drag_start", false, Quiet::no, false, 2, Control::element},  // 22
    {"on_drag_end", "on_drag_end", false, Quiet::no, false, 2, Control::element},  // 23
    {"on_drop_files", "on_drop_files", true, Quiet::no, false, 3, Control::window},  // 24
    {"key", "key_edit", true, Quiet::no, true, 3, Control::focused},  // 25
    {"", "", true, Quiet::no, false, 0, Control::untracked},  // 26
    {"on_wheel", "on_wheel", false, Quiet::no, false, 2, Control::first_path},  // 27
    {"gesture", "gesture", false, Quiet::no, false, 2, Control::first_path},  // 28
    {"key_edit", "key_edit", true, Quiet::no, false, 3, Control::focused},  // 29
    {"paste", "paste", true, Quiet::no, false, 3, Control::focused},  // 30
    {"", "", false, Quiet::no, false, 0, Control::untracked},  // 31
    {"", "", false, Quiet::no, false, 0, Control::untracked},  // 32
    {"", "", false, Quiet::no, false, 0, Control::untracked},  // 33
    {"", "", false, Quiet::no, false, 0, Control::untracked},  // 34
    {"", "", false, Quiet::no, false, 0, Control::untracked},  // 35
    {"", "", false, Quiet::no, false, 0, Control::untracked},  // 36
}};
// clang-format on

class Action {
 public:
  template <Kind K, class... Args>
  static Action make(Args&&... args) {
    return Action(Payload(std::in_place_index<static_cast<std::size_t>(K)>, std::forward<Args>(args)...));
  }

  Kind kind() const { return static_cast<Kind>(payload_.index()); }
  const Roles& roles() const { return roles_table[payload_.index()]; }
  // Quiet for this action: kind 14 only while its moved-alone byte is clear.
  bool quiet() const;

  template <Kind K>
  auto& get() {
    return std::get<static_cast<std::size_t>(K)>(payload_);
  }
  template <Kind K>
  const auto& get() const {
    return std::get<static_cast<std::size_t>(K)>(payload_);
  }
  const Payload& payload() const { return payload_; }
  // The element the action carries (the first of several); none for kinds that carry none.
  std::optional<std::string_view> element_path() const;

 private:
  explicit Action(Payload payload) : payload_(std::move(payload)) {}
  Payload payload_;
};

// One queue entry: the action and the time of the input event that caused it.
struct Queued {
  Action action;
  std::optional<std::chrono::steady_clock::time_point> input_time;
};

class ActionQueue {
 public:
  // Appends with the current input time.
  void push(Action action);
  // Appends with the record's own time (actions the frame step puts back).
  void push_queued(Queued record);
  // The given records, in their order, before everything queued.
  void prepend(std::vector<Queued> records);
  // Removes and returns the record at `index`; an index past the end stops the program.
  Queued remove(std::size_t index);

  std::vector<Queued> take() { return std::exchange(items_, {}); }
  void store(std::vector<Queued> items) { items_ = std::move(items); }
  const std::vector<Queued>& items() const { return items_; }
  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  bool has(Kind kind) const;

 private:
  std::vector<Queued> items_;
};

// A finished drag out of the window as the platform reported it.
struct DragOutEnd {
  std::string path;
  drag_out::DragOutcome outcome;
};

// Delivers each reported end before a later drag start of the same frame and the rest after
// every other action; `open` counts the drag-out starts still waiting for their end.
std::vector<Queued> order_drag_ends(std::vector<Queued> queue, std::vector<DragOutEnd> ends, std::uint32_t& open);

// Folds a finished turn's transaction into the pending one by each field's rule.
void merge(el::tx::Tx& into, el::tx::Tx&& from);

}  // namespace kivra::runtime::action
