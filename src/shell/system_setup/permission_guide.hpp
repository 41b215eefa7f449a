#pragma once
// The permission guide: the small window that shows the way through the system's privacy settings
// beside them, with the C interface the app's code calls. Linux has no privacy settings app whose
// window the guide could go beside: a show there opens the desktop's own settings page where the
// desktop has one, tells the user what the desktop really asks for, and places no window. The
// guide's numbers: 1 accessibility, 2 microphone, 3 system audio recording, 4 screen recording.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
// The name of the guide's list as the settings show it ("Accessibility" for 1); a static string.
const char* tavrin_permission_list_name(int guide);
// 1 when keys can be posted (the display answers with XTest), else 0; Linux shows no prompt.
int tavrin_prompt_accessibility_trust();
// The running app's bundle identifier copied into `buffer` without a terminating zero; 0 when
// there is none (always on Linux) or it does not fit.
std::size_t tavrin_running_app_bundle_id(std::uint8_t* buffer, std::size_t capacity);
// Bits: 1 the privacy settings show a window, 2 they are in front (never set on Linux), 4 a
// window of this app has the focus. Main thread only.
std::uint32_t tavrin_permission_settings_state();
// Shows the guide for the number. Main thread only.
void tavrin_show_permission_guide(int guide);
}

namespace tavrin::desktop::permission_guide {

// The desktops whose own settings the guide can open, from XDG_CURRENT_DESKTOP (a list separated
// by ":", compared without case); every other desktop, or none, is `other`.
enum class Desktop : std::uint8_t { gnome, kde, other };
Desktop desktop_of(std::string_view current_desktop);

// The program and arguments that open the desktop's settings page for a guide; empty where the
// desktop has no settings program, so that the steps are all the guide gives.
std::vector<std::string> settings_command(int guide, Desktop desktop);

// What the Linux desktop asks for before the guide's permission works, as the user reads it, in
// the interface language.
std::string guide_steps(int guide, Desktop desktop);
// The bundle identifier rule: copies `id` when it is 1 to `capacity` bytes long.
std::size_t copy_bundle_id(const char* id, std::uint8_t* buffer, std::size_t capacity);

// ---- The guide window's rules, over a window list and a clock the caller hands in. Screen
// rectangles are in points with the origin at the top left, as X11 has them.

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double right() const { return x + width; }
  double bottom() const { return y + height; }
  bool contains(Point p) const { return p.x >= x && p.x < right() && p.y >= y && p.y < bottom(); }
  bool intersects(const Rect& other) const {
    return x < other.right() && other.x < right() && y < other.bottom() && other.y < bottom();
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// An on-screen window as the window list gives it.
struct ListedWindow {
  std::string owner;
  int layer = 0;
  Rect frame;
};

// The guide's panel: its size, its one line and, except for the microphone, the drag card.
struct GuidePanel {
  double width = 480;
  double height = 116;
  std::string text;
  Rect label;
  std::optional<Rect> card;  // inside the panel
  friend bool operator==(const GuidePanel&, const GuidePanel&) = default;
};
GuidePanel guide_panel(int guide, std::string_view app_name);

// The owners whose windows hold the privacy lists: the system's settings app.
inline const std::vector<std::string> kSettingsOwners{"System Settings", "System Preferences"};

// The privacy settings' largest window of layer 0, at least 300 by 200 points; the first on ties.
std::optional<Rect> settings_window(const std::vector<ListedWindow>& windows,
                                    const std::vector<std::string>& owners = kSettingsOwners);
// Where the panel goes for a settings window: 16 points inside its lower right corner, never closer
// than 8 points to the edge of the visible frame of the first screen that holds it (else
// `main_visible`, else the window itself).
Point guide_origin(const Rect& window, const std::vector<Rect>& visible_frames, std::optional<Rect> main_visible,
                   double panel_width, double panel_height);

// A press on the drag card starts a drag session once the pointer has moved 3 points from it.
bool drag_starts(Point pressed, Point now);

// The fly-in's frame: the card's centre, scale, opacity and blur radius, and the panel's alpha;
// `done` once it has landed or was cancelled.
struct FlyInFrame {
  Point centre;
  double scale = 1;
  double opacity = 1;
  double blur = 0;
  double panel_alpha = 0;
  bool done = false;
  friend bool operator==(const FlyInFrame&, const FlyInFrame&) = default;
};
// `pointer` is where the show found the pointer, `card_centre` the drag card's centre on screen.
FlyInFrame fly_in_frame(Point pointer, Point card_centre, std::chrono::duration<double> since_start,
                        std::optional<std::chrono::duration<double>> since_arrival);

// What the guide asks of the desktop. The Linux desktop's window list never holds a privacy
// settings window, so the guide there opens the settings and is never placed.
struct GuideDesk {
  std::function<std::vector<ListedWindow>()> windows;
  std::function<std::vector<Rect>()> visible_frames;  // the screens', the main one first
  std::function<bool(int guide)> granted;
  std::function<bool()> settings_running;
  // Opens the privacy settings at the guide's list.
  std::function<void(int guide)> open_settings;
  std::function<bool()> reduce_motion;
  std::function<Point()> pointer;
  std::function<std::vector<Rect>()> app_windows;  // the app's own visible windows
  std::string app_name = "Tavrin";
  // Whose windows the guide goes beside.
  std::vector<std::string> settings_owners = kSettingsOwners;
};

// The guide window: one at most, each show closing the last and starting a new generation, moved
// by `advance` with the time, which runs the timers that are due (the 0.1 s launch watcher, the
// link's re-openings, the 0.12 s follow step).
class GuideWindow {
 public:
  using Clock = std::chrono::steady_clock;
  explicit GuideWindow(GuideDesk desk) : desk_(std::move(desk)) {}

  void show(int guide, Clock::time_point now);
  void advance(Clock::time_point now);
  void close();

  // The panel while a guide is up, its place once it was placed beside the settings, and its alpha.
  const std::optional<GuidePanel>& panel() const { return panel_; }
  std::optional<Point> origin() const { return origin_; }
  bool attached() const { return attached_; }
  bool flying_in() const { return fly_in_.has_value(); }
  std::optional<FlyInFrame> fly_in(Clock::time_point now) const;
  double panel_alpha() const { return panel_alpha_; }
  bool watching_launch() const { return watcher_.has_value(); }

 private:
  struct Watcher {
    std::uint64_t generation;
    int ticks = 0;
    Clock::time_point next;
  };
  struct FlyIn {
    Point pointer;
    Clock::time_point start;
    std::optional<Clock::time_point> arrival;
  };
  void follow(Clock::time_point now);
  void watch(Clock::time_point now);

  GuideDesk desk_;
  int guide_ = 0;
  std::uint64_t generation_ = 0;
  std::optional<GuidePanel> panel_;
  std::optional<Point> origin_;
  bool attached_ = false;
  double panel_alpha_ = 1;
  std::optional<Clock::time_point> next_follow_;
  std::optional<Watcher> watcher_;
  std::vector<std::pair<Clock::time_point, std::uint64_t>> reopenings_;
  std::optional<FlyIn> fly_in_;
};

// The process's guide window over the Linux desktop, which every show goes to: it starts the
// desktop's settings program where there is one and shows the guide's steps as a desktop
// notification (in the log where no notification server answers). It is never placed, so no
// window is drawn.
GuideWindow& linux_guide();

}  // namespace tavrin::desktop::permission_guide
