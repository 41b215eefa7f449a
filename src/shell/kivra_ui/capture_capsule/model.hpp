#pragma once
// The capture capsule's decision logic: whether the user is choosing a target, recording,
// waiting for processing or looking at a result, and what each press means in that state. The
// feed's updates, the presses and the passing of time move it; it answers with the actions the
// app carries out and the feedback cues to play. Main thread only; plain values, no locks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tavrin::kivra_ui::capture_capsule {

// The capsule's regions as a press reports them.
enum class RegionKind : std::uint8_t {
  chip_area,
  chip_window,
  chip_screen,
  record,
  cancel,
  finish,
  keep,
  discard,
  close,
  lead,
  processing,
  done,
  why,
  paste,
  ask,
  inspect,
  pen,
  divider,
};

// Targets while choosing.
inline constexpr std::uint8_t kTargetArea = 0;
inline constexpr std::uint8_t kTargetWindow = 1;
inline constexpr std::uint8_t kTargetScreen = 2;

// Permissions the capsule asks for.
inline constexpr std::uint8_t kScreenRecording = 0;
inline constexpr std::uint8_t kMicrophone = 1;
inline constexpr std::uint8_t kAccessibility = 2;
inline constexpr std::uint8_t kNoPermission = 255;

// One status change for the capsule, queued by the feed, the permission watch, the pen, the
// choosing route and the held capture shortcut.
struct CapsuleUpdate {
  enum class Kind : std::uint8_t {
    permission_needed = 0,  // first: which
    permission_state = 1,   // first: which, second: state 0 to 3
    capture_state = 2,      // first: 0 recording, 1 to 4 processing, 5 copied, 6 gone, 7 failed
    failed = 3,             // text, could_not_save
    pen = 5,                // first: 1 on, 0 off
    confirm_choice = 7,
    cancel_choice = 8,
    hide = 9,
    recording_gone = 10,
    no_speech = 11,
    choose = 12,  // the capture shortcut was held: choose the target before recording
  };
  Kind kind = Kind::hide;
  std::uint8_t first = 0;
  std::uint8_t second = 0;
  std::optional<std::string> text;
  bool could_not_save = false;

  static CapsuleUpdate of(Kind kind, std::uint8_t first = 0, std::uint8_t second = 0) {
    CapsuleUpdate u;
    u.kind = kind;
    u.first = first;
    u.second = second;
    return u;
  }
  static CapsuleUpdate permission_needed(std::uint8_t which) { return of(Kind::permission_needed, which); }
  static CapsuleUpdate permission_state(std::uint8_t which, std::uint8_t state) {
    return of(Kind::permission_state, which, state);
  }
  static CapsuleUpdate capture_state(std::uint8_t code) { return of(Kind::capture_state, code); }
  static CapsuleUpdate failed(std::optional<std::string> text, bool could_not_save) {
    CapsuleUpdate u = of(Kind::failed);
    u.text = std::move(text);
    u.could_not_save = could_not_save;
    return u;
  }
  static CapsuleUpdate pen(std::uint8_t on) { return of(Kind::pen, on); }
  friend bool operator==(const CapsuleUpdate&, const CapsuleUpdate&) = default;
};

// The shell's capture request: 1 starts a capture of the display at the point, 2 of the window
// (the point under it), 3 of the area at the point; 4, 5 and 6 carry no point (a new target for
// the running capture, paste the latest capture, inspect it).
struct CaptureRequest {
  std::uint8_t tag = 1;
  double x = 0;
  double y = 0;
  std::uint32_t window = 0;
  double w = 0, h = 0;  // the area's size
  friend bool operator==(const CaptureRequest&, const CaptureRequest&) = default;
};

// One choice for the app to carry out.
struct CapsuleAction {
  enum class Tag : std::uint32_t {
    request0 = 0,
    request1 = 1,
    request2 = 2,
    request3 = 3,
    confirm = 4,        // byte: the target being confirmed (read by no one)
    request5 = 5,
    permission = 6,     // byte: which
    restart = 7,        // restart for a permission
    mode1 = 8,          // capture-mode 1: finish
    mode2 = 9,          // capture-mode 2: discard
    request4 = 10,
    paste = 11,         // capture request 5
    inspect = 12,       // capture request 6
    toggle_pen = 13,
  };
  Tag tag = Tag::confirm;
  std::uint8_t byte = 0;
  // A capture request (tags 0 to 3 and 5, or the one a confirm takes from the picker).
  std::optional<CaptureRequest> request;

  static CapsuleAction of(Tag tag, std::uint8_t byte = 0) {
    CapsuleAction a;
    a.tag = tag;
    a.byte = byte;
    return a;
  }
  friend bool operator==(const CapsuleAction&, const CapsuleAction&) = default;
};

// The model's phase with its payload.
namespace model_phase {
struct Hidden {
  friend bool operator==(const Hidden&, const Hidden&) = default;
};
struct Selecting {
  std::uint8_t target = kTargetArea;
  friend bool operator==(const Selecting&, const Selecting&) = default;
};
struct Recording {
  std::optional<double> confirm_until;  // a stop waits for confirmation until then
  friend bool operator==(const Recording&, const Recording&) = default;
};
struct Processing {
  friend bool operator==(const Processing&, const Processing&) = default;
};
struct Copied {
  double since = 0;
  friend bool operator==(const Copied&, const Copied&) = default;
};
struct Failed {
  std::optional<std::string> detail;
  double since = 0;
  bool could_not_save = false;
  friend bool operator==(const Failed&, const Failed&) = default;
};
// State 0 missing, 1 missing and the user was sent to the settings, 2 granted after a restart,
// 3 granted.
struct Permission {
  double since = 0;
  std::uint8_t state = 0;
  std::uint8_t which = kScreenRecording;
  friend bool operator==(const Permission&, const Permission&) = default;
};
}  // namespace model_phase

using ModelPhase = std::variant<model_phase::Hidden, model_phase::Selecting, model_phase::Recording,
                                model_phase::Processing, model_phase::Copied, model_phase::Failed,
                                model_phase::Permission>;

// Times are frame times in seconds.
struct CapsuleModel {
  std::vector<std::uint8_t> cues;  // 0 to 3, not yet played
  ModelPhase phase = model_phase::Hidden{};
  double hold_until = 0;
  bool hovered = false;
  bool no_speech = false;
  std::uint8_t pen = 0;
  std::uint8_t pending_permission = kNoPermission;

  std::vector<CapsuleAction> apply(CapsuleUpdate update, double now);
  std::vector<CapsuleAction> press(RegionKind region, double now);
  // Whether the model changed.
  bool tick(double now);
  // The next time `tick` changes something; none when nothing is timed or the pointer holds it.
  std::optional<double> wants_frame() const;
  static std::optional<double> deadline(const ModelPhase& phase);

  friend bool operator==(const CapsuleModel&, const CapsuleModel&) = default;
};

// What the capsule shows.
namespace capsule_phase {
struct Hidden {
  friend bool operator==(const Hidden&, const Hidden&) = default;
};
struct Selecting {
  std::uint8_t target = kTargetArea;
  friend bool operator==(const Selecting&, const Selecting&) = default;
};
struct Recording {
  bool confirm = false;
  std::uint8_t pen = 0;
  friend bool operator==(const Recording&, const Recording&) = default;
};
struct Processing {
  friend bool operator==(const Processing&, const Processing&) = default;
};
// Accent 0 plain, 1 failure, 2 with the thumbnail.
struct Done {
  std::string title;
  std::optional<std::string> detail;
  std::optional<std::string> action;
  std::uint8_t ready = 0;
  std::uint8_t success = 0;
  std::uint8_t permission = 0;
  std::uint8_t accent = 0;
  friend bool operator==(const Done&, const Done&) = default;
};
}  // namespace capsule_phase

using CapsulePhase = std::variant<capsule_phase::Hidden, capsule_phase::Selecting, capsule_phase::Recording,
                                  capsule_phase::Processing, capsule_phase::Done>;

// "hidden", "selecting", "recording", "processing" or "done", as traces and markers name them.
std::string_view phase_name(const CapsulePhase& phase);

// What the capsule shows for the model at `now`; texts translated.
CapsulePhase phase_of(const CapsuleModel& model, double now);
// The done payload of a permission notice.
capsule_phase::Done permission_texts(std::uint8_t which, std::uint8_t state);

namespace flow::words {
// The short reason a failure shows under its title; none (with the warning "capture capsule:
// reason left off the capsule") when it would make a poor line.
std::optional<std::string> failure_reason(std::string_view text);
}  // namespace flow::words

}  // namespace tavrin::kivra_ui::capture_capsule
