#pragma once
// The compositor's list of application windows through the foreign-toplevel protocol
// (`zwlr_foreign_toplevel_manager_v1`, which the wlroots compositors offer; neither mutter nor KWin 5.27 does):
// each window's title, app id, state and the outputs it shows on. One connection of its own, shared
// by the process: the paste asks it for the focused application, the overlays for the output of
// the focused window, the capture's window log for the windows and the focus changes. Any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::wayland_toplevels {

// An output as the list's connection knows it: its name (where the compositor says it, from
// wl_output 4), its place as wl_output gives it (wlroots says 0, 0 for every output) and its mode's
// size in the output's pixels.
struct OutputPlace {
  std::string name;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const OutputPlace&) const = default;
};

struct Window {
  // The list's own number for the window, from 1 in the order the compositor announced them:
  // the protocol gives windows no id.
  std::uint32_t id = 0;
  std::string title;
  std::string app_id;
  bool activated = false;
  bool minimized = false;
  std::vector<OutputPlace> outputs;  // the outputs it shows on, in the order it entered them
  bool operator==(const Window&) const = default;
};

class Toplevels {
 public:
  // The process's list on the session's compositor, connected on first use and kept while some
  // caller holds it; none outside a Wayland session, without a compositor to connect to, or when
  // the compositor offers no foreign-toplevel list.
  static std::shared_ptr<Toplevels> shared();
  ~Toplevels();
  Toplevels(const Toplevels&) = delete;
  Toplevels& operator=(const Toplevels&) = delete;

  // The windows as the compositor has them now (after a roundtrip), in the order it announced
  // them; none once the connection is broken.
  std::optional<std::vector<Window>> windows();
  // The activated window, if the compositor has one.
  std::optional<Window> active();

  struct Connection;

 private:
  explicit Toplevels(std::unique_ptr<Connection> connection);
  std::unique_ptr<Connection> connection_;
};

}  // namespace platform::wayland_toplevels
