#pragma once
// A window of the tooling's desktop run: no native window opens; the window's runtime and the
// little the run needs (its placed frame, corner radius, shadow, visibility, its headless menu
// session) are built from the window's declaration for the run to drive and composite.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kivra/app/menu_sync.hpp"
#include "kivra/app/scene.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/window/options.hpp"
#include "kivra/window/run_options.hpp"
#include "kivra/window/spec.hpp"

namespace kivra::desktop {

// What a window declares for the desktop run.
struct DeskDeclaration {
  std::string name;
  app::MainWindow description;
  windows::WindowOptions options;  // transparent, borderless (frameless), click-through, visible
  bool shown = true;
  std::optional<bool> shadow;  // unset: the platform's default, a shadow
  bool secondary = false;
  // The window's own tooling arguments, which replace the process's options.
  std::optional<std::vector<std::string>> tooling_args;
  float titlebar_inset = 28.0F;
  app::AppHandle app = app::AppHandle::create();
};

struct Frame {
  float x = 0.0F;
  float y = 0.0F;
  float width = 0.0F;
  float height = 0.0F;
  friend bool operator==(const Frame&, const Frame&) = default;
};

class DeskHost {
 public:
  DeskHost(app::SceneState state, runtime::Config config) : runtime(std::move(state), std::move(config)) {}

  runtime::Runtime<app::SceneState> runtime;
  std::optional<native_menu::MenuSync> menu_session;
  std::optional<app::AppHandle> app;
  std::string name;
  windows::RunOptions options;  // the options in use
  Frame frame;
  float corner_radius = 10.0F;
  float titlebar_inset = 0.0F;
  bool primary = true;
  bool shadow = true;
  bool click_through = false;
  bool visible = true;
};


// Builds the desktop-run host of a window. Only the `addressed` window keeps --scene,
// --playground and --variant; a window's own tooling arguments replace the process's options.
DeskHostPtr desk_host(DeskDeclaration declaration, const windows::RunOptions& options, bool addressed, float scale);

// Of the windows front to back, the first the run makes the key window: visible and not
// click-through. None when there is none.
std::optional<std::size_t> key_window(const std::vector<const DeskHost*>& front_to_back);

}  // namespace kivra::desktop
