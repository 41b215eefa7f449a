#pragma once
// One scheduled input of an event script (`Ev`) and its public form (`PublicEvent`), the form
// the app and the on-frame overlays read.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kivra/clipboard/content.hpp"
#include "kivra/input/physical_input.hpp"
#include "kivra/shortcuts/parse.hpp"
#include "kivra/tooling/key_names.hpp"

namespace kivra::tooling {

namespace at {
// The element whose key or path is the text; the runner acts at the centre of its box.
struct Key {
  std::string key;
  friend bool operator==(const Key&, const Key&) = default;
};
// A point in window points.
struct Point {
  float x = 0;
  float y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
// An offset from the most recent button press; (0, 0) means no target was given.
struct Offset {
  float dx = 0;
  float dy = 0;
  friend bool operator==(const Offset&, const Offset&) = default;
};
}  // namespace at

struct At : std::variant<at::Key, at::Point, at::Offset> {
  using variant::variant;
  using Key = at::Key;
  using Point = at::Point;
  using Offset = at::Offset;
};

using PhysicalInput = input::physical_input::PhysicalInput;
using shortcuts::parse::Shortcut;
using key_names::Modifiers;

// Gesture phases: 0 began, 1 moved, 2 ended.
using Phase = std::uint8_t;

namespace ev_kind {
struct Mark { std::string name; friend bool operator==(const Mark&, const Mark&) = default; };
struct Focus { bool focused = false; friend bool operator==(const Focus&, const Focus&) = default; };
struct Reopen { friend bool operator==(const Reopen&, const Reopen&) = default; };
struct Menu { std::string id; friend bool operator==(const Menu&, const Menu&) = default; };
struct PopupAnswer { std::optional<std::string> id; friend bool operator==(const PopupAnswer&, const PopupAnswer&) = default; };
struct FileDialogAnswer {
  std::optional<std::string> path;
  friend bool operator==(const FileDialogAnswer&, const FileDialogAnswer&) = default;
};
struct Physical { PhysicalInput input; friend bool operator==(const Physical&, const Physical&) = default; };
struct Shortcut { shortcuts::parse::Shortcut chord; friend bool operator==(const Shortcut&, const Shortcut&) = default; };
struct Move { friend bool operator==(const Move&, const Move&) = default; };
struct PrimaryDown { friend bool operator==(const PrimaryDown&, const PrimaryDown&) = default; };
struct PrimaryUp { friend bool operator==(const PrimaryUp&, const PrimaryUp&) = default; };
struct SecondaryDown { friend bool operator==(const SecondaryDown&, const SecondaryDown&) = default; };
struct SecondaryUp { friend bool operator==(const SecondaryUp&, const SecondaryUp&) = default; };
struct Key {
  key_names::Key key;
  Modifiers modifiers;
  bool repeat = false;
  friend bool operator==(const Key&, const Key&) = default;
};
struct KeyWithCode {
  key_names::Key key;
  Modifiers modifiers;
  PhysicalInput physical;
  std::optional<std::string> base;
  friend bool operator==(const KeyWithCode&, const KeyWithCode&) = default;
};
struct Paste { clipboard::content::ClipboardContent content; friend bool operator==(const Paste&, const Paste&) = default; };
struct ScrollDelta { float dx = 0; float dy = 0; friend bool operator==(const ScrollDelta&, const ScrollDelta&) = default; };
struct Fling { float vx = 0; float vy = 0; friend bool operator==(const Fling&, const Fling&) = default; };
struct FileDrag {
  std::uint8_t phase = 0;  // 0 over, 1 drop, 2 leave
  std::vector<std::string> paths;
  friend bool operator==(const FileDrag&, const FileDrag&) = default;
};
struct Wheel {
  float dx = 0;
  float dy = 0;
  Modifiers modifiers;
  Phase phase = 1;
  bool precise = true;
  friend bool operator==(const Wheel&, const Wheel&) = default;
};
struct Magnify { float delta = 0; Phase phase = 1; friend bool operator==(const Magnify&, const Magnify&) = default; };
struct Rotate { float degrees = 0; Phase phase = 1; friend bool operator==(const Rotate&, const Rotate&) = default; };
struct SmartMagnify { friend bool operator==(const SmartMagnify&, const SmartMagnify&) = default; };
// Button numbers: 2 middle, 3 back, 4 forward.
struct OtherDown { std::uint16_t button = 0; friend bool operator==(const OtherDown&, const OtherDown&) = default; };
struct OtherUp { std::uint16_t button = 0; friend bool operator==(const OtherUp&, const OtherUp&) = default; };
struct KeyUp {
  key_names::Key key;
  Modifiers modifiers;
  friend bool operator==(const KeyUp&, const KeyUp&) = default;
};
// Cumulative changes of the window's size, in points.
struct Resize { float dw = 0; float dh = 0; friend bool operator==(const Resize&, const Resize&) = default; };
// Asks which element lies under the point, inside the element `scope` names when it names one.
struct Pick {
  std::optional<std::string> scope;
  bool transparent = false;  // an element drawn fully transparent may be picked
  friend bool operator==(const Pick&, const Pick&) = default;
};
}  // namespace ev_kind

struct EvKind
    : std::variant<ev_kind::Mark, ev_kind::Focus, ev_kind::Reopen, ev_kind::Menu, ev_kind::PopupAnswer,
                   ev_kind::FileDialogAnswer, ev_kind::Physical, ev_kind::Shortcut, ev_kind::Move,
                   ev_kind::PrimaryDown, ev_kind::PrimaryUp, ev_kind::SecondaryDown, ev_kind::SecondaryUp,
                   ev_kind::Key, ev_kind::KeyWithCode, ev_kind::Paste, ev_kind::ScrollDelta, ev_kind::Fling,
                   ev_kind::FileDrag, ev_kind::Wheel, ev_kind::Magnify, ev_kind::Rotate, ev_kind::SmartMagnify,
                   ev_kind::OtherDown, ev_kind::OtherUp, ev_kind::KeyUp, ev_kind::Resize, ev_kind::Pick> {
  using variant::variant;
};

namespace pointer_action {
using ev_kind::Magnify;
using ev_kind::Move;
using ev_kind::OtherDown;
using ev_kind::OtherUp;
using ev_kind::PrimaryDown;
using ev_kind::PrimaryUp;
using ev_kind::Rotate;
using ev_kind::SecondaryDown;
using ev_kind::SecondaryUp;
using ev_kind::SmartMagnify;
using ev_kind::Wheel;
struct ScrollY { float dy = 0; friend bool operator==(const ScrollY&, const ScrollY&) = default; };
struct FlingY { float vy = 0; friend bool operator==(const FlingY&, const FlingY&) = default; };
using Scroll = ev_kind::ScrollDelta;
using Fling = ev_kind::Fling;
}  // namespace pointer_action

struct PointerAction
    : std::variant<pointer_action::Move, pointer_action::PrimaryDown, pointer_action::PrimaryUp,
                   pointer_action::SecondaryDown, pointer_action::SecondaryUp, pointer_action::ScrollY,
                   pointer_action::FlingY, pointer_action::Scroll, pointer_action::Fling, pointer_action::Wheel,
                   pointer_action::Magnify, pointer_action::Rotate, pointer_action::SmartMagnify,
                   pointer_action::OtherDown, pointer_action::OtherUp> {
  using variant::variant;
};

namespace public_event {
using ev_kind::Focus;
using ev_kind::FileDialogAnswer;
using ev_kind::Key;
using ev_kind::KeyUp;
using ev_kind::Mark;
using ev_kind::Menu;
using ev_kind::Physical;
using ev_kind::PopupAnswer;
using ev_kind::Reopen;
using ev_kind::Resize;
using ev_kind::Shortcut;
struct Pick {
  At at;
  ev_kind::Pick pick;
  friend bool operator==(const Pick&, const Pick&) = default;
};
struct PasteText { std::string text; friend bool operator==(const PasteText&, const PasteText&) = default; };
using ev_kind::Paste;
struct Pointer {
  At at;
  PointerAction action;
  friend bool operator==(const Pointer&, const Pointer&) = default;
};
struct FileDragOver {
  At at;
  std::vector<std::string> paths;
  friend bool operator==(const FileDragOver&, const FileDragOver&) = default;
};
struct FileDrop {
  At at;
  std::vector<std::string> paths;
  friend bool operator==(const FileDrop&, const FileDrop&) = default;
};
struct FileDragLeave { friend bool operator==(const FileDragLeave&, const FileDragLeave&) = default; };
}  // namespace public_event

using PublicEventKind =
    std::variant<public_event::Mark, public_event::Key, public_event::KeyUp, public_event::PasteText,
                 public_event::Paste, public_event::Shortcut, public_event::Physical, public_event::Pointer,
                 public_event::Focus, public_event::Reopen, public_event::Resize, public_event::Menu,
                 public_event::PopupAnswer, public_event::FileDialogAnswer, public_event::FileDragOver,
                 public_event::FileDrop, public_event::FileDragLeave, public_event::Pick>;

// A scripted input in the form the app reads: the event and its script time.
struct PublicEvent {
  PublicEventKind event;
  double t = 0;
  friend bool operator==(const PublicEvent&, const PublicEvent&) = default;
};

// One scheduled input: where, what, and its script time in seconds.
struct Ev {
  At at;
  EvKind kind;
  double t = 0;

  // The public form: every payload copied, targets left unresolved, nothing dropped.
  PublicEvent to_public() const;
  friend bool operator==(const Ev&, const Ev&) = default;
};

}  // namespace kivra::tooling
