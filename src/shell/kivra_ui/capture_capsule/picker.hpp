#pragma once
// The full-display picker shared by a capture and a screenshot: it dims everything but the area,
// window or screen under the pointer, outlines it, labels it next to the pointer (the area's
// size, the window's name, or a hint for the whole screen) and hands the target clicked or dragged
// out to its caller. The capsule opens it as "Tavrin capture picker", the screenshot keys as
// "Tavrin screenshot picker"; each asks for a mode through `request`.

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/report.hpp"
#include "kivra/el/el.hpp"
#include "kivra/live/live.hpp"
#include "kivra/overlay/overlay.hpp"
#include "kivra_ui/capture_capsule/model.hpp"
#include "marvex_capture/model.hpp"
#include "marvex_capture/screens.hpp"

namespace kivra::app {
class App;
}
namespace kivra::el::tx {
class Tx;
}

namespace tavrin::kivra_ui::capture_capsule::picker {

// What the caller asks for: the capsule's target chips, or 255 for no picking.
enum class PickerMode : std::uint8_t { Area = 0, Window = 1, Screen = 2 };
inline constexpr std::uint8_t kNoRequest = 255;

// A pick, and the candidate under the pointer: kind −1 none, 1 a point on a display (the whole
// screen), 2 a window, 3 an area; global points.
struct PickTarget {
  std::int32_t kind = -1;
  std::uint32_t window = 0;
  double x = 0, y = 0;  // the point (kinds 1 and 2) or the area's top left corner
  double w = 0, h = 0;  // the area's size
  friend bool operator==(const PickTarget&, const PickTarget&) = default;
};

// One window that can be picked, in the front-to-back order of the window list; global points.
struct WindowEntry {
  std::string label;
  float x = 0, y = 0, w = 0, h = 0;
  std::uint32_t number = 0;
  friend bool operator==(const WindowEntry&, const WindowEntry&) = default;
};

struct Rect {
  float x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The label next to the pointer: kind 0 none, 1 window, 2 area, 3 screen.
struct Badge {
  std::optional<std::string> label;
  std::string key;  // "size" for an area, else the label
  float x = 720, y = 450, w = 16, h = 22;
  float overlay_w = 1440, overlay_h = 900;
  Rect target{720, 450, 0, 0};  // in display points
  bool window_mode = false;
  std::uint8_t kind = 0;
  friend bool operator==(const Badge&, const Badge&) = default;
};

// The last badge that had a label, which the view draws, so that a label going away fades out
// where it was.
struct ShownLabel {
  std::string label, key;
  float x = 720, y = 450, w = 16, h = 22;
  friend bool operator==(const ShownLabel&, const ShownLabel&) = default;
};

// One picking session on one display.
struct Session {
  std::optional<std::vector<WindowEntry>> windows;  // none: still being listed
  double origin_x = 0, origin_y = 0, width = 1440, height = 900;
  bool pointer_known = false;
  double pointer_x = 0, pointer_y = 0;  // display points
  bool dragging = false;
  double start_x = 0, start_y = 0;
  PickerMode mode = PickerMode::Area;
};

// The desktop as the picker sees it; `real_desk` is the running app's, tests script their own.
struct PickerDesk {
  std::function<std::optional<std::pair<double, double>>()> pointer;
  std::function<std::vector<marvex_capture::screens::Screen>()> displays;
  // Called on "capture-picker-windows".
  std::function<std::vector<marvex_capture::model::TargetInfo>()> windows;
  std::function<base::Result<std::jthread>(std::string name, std::function<void()> body)> spawn;
  // A label's width in the picker's small text style.
  std::function<float(std::string_view text)> measure;
  // A worker's list for the scene, with its generation; none: through the scene's host.
  std::function<void(std::uint64_t generation, std::vector<WindowEntry> entries)> post;
};
PickerDesk real_desk();

// The candidate under the pointer, shared under its mutex with the capsule's confirm, and a
// click's pick waiting for it.
struct PendingSelection {
  std::mutex mutex;
  PickTarget candidate;
  std::optional<PickTarget> picked;
  // The pick if there is one, else the candidate (kind −1: neither); both are emptied.
  PickTarget take();
};
// A pick as the capsule sends it: the capture request of the same kind.
CaptureRequest capture_request(const PickTarget& target);

struct PickerScene {
  std::shared_ptr<PendingSelection> pending = std::make_shared<PendingSelection>();
  std::uint8_t request = kNoRequest;
  bool closing = false;
  double closed_at = 0;
  bool hiding = true;
  double hide_since = -std::numeric_limits<double>::infinity();
  Badge badge;
  ShownLabel shown_label;
  std::optional<Session> session;
  bool shown = false;
  bool show_requested = false;
  kivra::live::Live<std::array<float, 2>> camera = kivra::live::Live<std::array<float, 2>>::new_({0, 0});
  kivra::live::Live<float> badge_shown = kivra::live::Live<float>::new_(0);
  float badge_shown_value = 0;
  // Untranslated; translated each time a badge is computed.
  std::string hint = "Full screen · Click to record";
  double last_x = 720, last_y = 450;
  double now = 0;
  std::function<void(const PickTarget&)> on_pick;
  std::optional<kivra::overlay::OverlayHandle<PickerScene>> host;
  bool panel_visible = false;
  int countdown = 0;
  bool skeleton = false;
  std::uint64_t generation = 0;
  std::shared_ptr<const PickerDesk> desk;
  bool reduced_motion = false;
};

// The initial scene with its shared cell; the desk is the running app's unless given.
PickerScene new_scene(std::shared_ptr<const PickerDesk> desk = {});

// The target under the pointer for the session's mode.
PickTarget resolve_target(const Session& session);
// The label, its place and the target's rectangle for the session.
Badge badge_for(const Session& session, double last_x, double last_y, std::string_view hint,
                const std::function<float(std::string_view)>& measure);
// Recomputes the candidate and the badge; true when anything shown changed.
bool refresh_target(PickerScene& scene);
// The windows as the picker lists them: pickable ones only, labelled "{app} — {title}", the app,
// or "{w} × {h}".
std::vector<WindowEntry> window_entries(const std::vector<marvex_capture::model::TargetInfo>& windows);
// A list posted by the worker: taken only under the current generation and with a session.
bool take_windows(PickerScene& scene, std::uint64_t generation, std::vector<WindowEntry> entries);

// The handlers, in the picker's coordinates.
void pointer_moved(PickerScene& scene, float x, float y, kivra::el::tx::Tx& tx);
void drag(PickerScene& scene, const kivra::el::Drag& drag, kivra::el::tx::Tx& tx);
// Hands the target over and starts closing.
void commit(PickerScene& scene, const PickTarget& target, kivra::el::tx::Tx& tx);
// Opens a new session when the pointer is on another display than the session's; true then.
bool follow_pointer_display(PickerScene& scene, PickerMode mode, kivra::el::tx::Tx& tx);
// The pointer left the picker's window: unless a drag holds it, the picker moves to the display
// the pointer is on now; true when it did.
bool pointer_left(PickerScene& scene, kivra::el::tx::Tx& tx);
// The frame step; true when the view must be rebuilt.
bool step(PickerScene& scene, kivra::el::tx::Tx& tx, double now);
kivra::el::El view(PickerScene& scene);

using PickerHandle = kivra::overlay::OverlayHandle<PickerScene>;

// The screenshot keys' picker, "Tavrin screenshot picker": hint "Full screen · Click to
// capture", the pick to `on_pick`, its window number to `on_window` each time it opens.
struct ScreenshotPicker {
  std::function<void(const PickTarget&)> on_pick;
  std::function<void(std::uint32_t window)> on_window;
  bool warm = false;  // Labs › Screenshots on at start-up
};
PickerHandle open_screenshot_picker(kivra::app::App& app, ScreenshotPicker options);
// From any thread: a mode to pick in, or `kNoRequest` to close.
void request(PickerHandle& handle, std::uint8_t mode);

// The capsule's picker: its selection waits in `pending` for the capsule's confirm.
struct Picker {
  kivra::overlay::OverlayHandle<PickerScene> overlay;
  std::shared_ptr<PendingSelection> pending;
};
// "Tavrin capture picker", 1440 × 900: the screenshot keys' picker with the hint "Full screen ·
// Click to record". A click's pick waits in `pending` and `on_pick` tells the capsule to take it.
Picker open_overlay(kivra::app::App& app, bool capture_excluded, std::function<void()> on_pick = {});

}  // namespace tavrin::kivra_ui::capture_capsule::picker
