#include "kivra/app/playground_install.hpp"
#include "kivra/app/desk_host.hpp"

#include "kivra/app/app.hpp"
#include "kivra/app/main_spec.hpp"
#include "kivra/app/tooling_runs.hpp"
#include "kivra/platform/popup_menus.hpp"
#include "kivra/text/text_system.hpp"

namespace kivra::desktop {

namespace {
constexpr std::string_view kHiddenDialog = "cannot open a file dialog while the window is hidden";
}  // namespace

void DeskHost::serve() {
  if (shortcuts) shortcuts->drain();
  if (app) {
    for (auto& closure : app->take_queue()) (void)runtime.run_with_tx(std::move(closure));
  }
  if (menu_session) native_menu::sync(*menu_session);
  if (!visible) {
    runtime.refuse_file_dialog(std::string(kHiddenDialog));
    hidden();
    return;
  }
  runtime.next_popup_menu();
}

bool DeskHost::wants_turn() const { return (app && app->has_pending()) || runtime.has_pending_work(); }

// The frame's time is the sum of the two parts: all of it is rest, as a test harness steps.
void DeskHost::advance(double seconds) { (void)runtime.advance(0, seconds); }

void DeskHost::set_focus(bool focused) { runtime.window_focus_changed(focused); }

std::expected<void, native_menu::MenuError> DeskHost::pick_menu(std::string_view key) {
  if (!app) return {};
  return native_menu::pick(*app, key, false, 0);
}

std::expected<void, shortcuts::ShortcutError> DeskHost::press_chord(const shortcuts::parse::Shortcut& chord) {
  if (!shortcuts) return std::unexpected(shortcuts::ShortcutError{shortcuts::ShortcutError::Kind::unknown_registration, {}});
  return shortcuts::service::trigger(shortcuts->inner(), chord);
}

runtime::RuntimeCore::PopupAnswer DeskHost::answer_popup_menu(std::optional<std::string> picked) {
  return runtime.answer_popup_menu(std::move(picked));
}

std::expected<void, file_dialog::FileDialogError> DeskHost::answer_file_dialog(std::optional<std::string> answer) {
  return runtime.answer_file_dialog(std::move(answer));
}

void DeskHost::hidden() {
  // The run shows no menu itself: there is no session for the presenter to stop.
  popup_menu::Presenter none(nullptr);
  popup_menu::drop_orphaned(none, runtime);
}

void DeskHostDeleter::operator()(DeskHost* host) const { delete host; }

DeskHostPtr desk_host(DeskDeclaration declaration, const windows::RunOptions& options, bool addressed, float scale) {
  windows::RunOptions in_use = options;
  if (!addressed) {
    in_use.scene.reset();
    in_use.playground.reset();
    in_use.variant.reset();
  }
  if (declaration.tooling_args) {
    if (app::ToolingRuns* tooling = app::installed_tooling()) {
      in_use = tooling->parse_from(*declaration.tooling_args);
    }
  }
  const bool frameless = declaration.options.borderless;
  const bool transparent = declaration.options.transparent;
  if (!declaration.description.initial_state) base::fatal("the window has no initial-state function");
  app::SizePoints size = declaration.description.size_points;
  if (in_use.size) size = {in_use.size->first, in_use.size->second};
  runtime::Config config;
  config.width = size.width;
  config.height = size.height;
  config.pixel_scale = scale;
  const auto& entries = declaration.description.text.entries;
  config.text = std::make_shared<text::TextSystem>(text::TextSystem::for_window(
      {}, text::families::Pair{entries[0].empty() ? "Inter" : entries[0], entries[1].empty() ? "Inter" : entries[1]}));
  auto state = declaration.scene_state ? declaration.scene_state(in_use.scene) : declaration.description.initial_state();
  auto host = DeskHostPtr(new DeskHost(std::move(state), std::move(config)));
  if (declaration.description.view) host->runtime.set_view(declaration.description.view);
  if (declaration.description.tick) host->runtime.set_tick_hook(declaration.description.tick);
  if (declaration.description.on_key) host->runtime.set_key_hook(declaration.description.on_key);
  if (declaration.description.copy_label) host->runtime.set_copy_label(declaration.description.copy_label);
  app::install_playground(host->runtime, std::move(declaration.playground), std::move(declaration.playground_parts),
                          declaration.app_id, in_use.playground, in_use.variant, false);
  // A desktop run is dark unless it asks for exactly "light".
  host->runtime.set_appearance(in_use.theme == "light" ? theme::Appearance::light : theme::Appearance::dark);
  host->runtime.set_size(size.width, size.height);
  host->runtime.set_pixel_scale(scale);
  host->runtime.start_title(declaration.description.title);
  // A script answers the window's pop-up menus: a shown one waits for its answer.
  host->runtime.set_popup_presenter([](popup_menu::Show) {});
  // The run presses the window's global shortcuts itself; presses reach the app's queue, which
  // the upkeep serves.
  host->shortcuts.emplace(shortcuts::service::install(
      declaration.app.shared().shortcuts, [] {}, true,
      [handle = declaration.app.downgrade()](shortcuts::service::Update update) {
        auto live = handle.upgrade();
        if (!live) return false;
        live->update(std::move(update));
        return true;
      },
      nullptr));
  host->menu_session.emplace(native_menu::refresh(declaration.app, true));
  host->visible = declaration.options.opens_visible && declaration.shown;
  host->runtime.set_visible(host->visible);
  if (host->runtime.live().live_wake) host->runtime.live().live_wake->visible(host->visible);
  declaration.app.shared().main_visible.store(host->visible, std::memory_order_release);
  host->app = declaration.app;
  host->name = std::move(declaration.name);
  host->options = std::move(in_use);
  host->frame = Frame{0, 0, size.width, size.height};
  host->corner_radius = transparent || frameless ? 0.0F : 10.0F;
  host->titlebar_inset = frameless ? 0.0F : declaration.titlebar_inset;
  host->primary = !declaration.secondary;
  host->shadow = declaration.shadow.value_or(true);
  host->click_through = declaration.options.click_through;
  host->floats = declaration.options.level != windows::WindowLevel::normal;
  host->reopen = std::move(declaration.reopen);
  host->draw_override = std::move(declaration.draw_override);
  host->override_report = std::move(declaration.override_report);
  host->transparent = transparent;
  return host;
}

}  // namespace kivra::desktop

namespace kivra::app {

desktop::DeskHostPtr MainWindowSpec::desk_host(const windows::RunOptions& options, bool addressed, float scale) {
  desktop::DeskDeclaration declaration;
  declaration.name = key();
  declaration.description = app_.description_;
  declaration.options = app_.options_;
  declaration.shown = app_.shown_at_start_;
  declaration.tooling_args = app_.args_;
  declaration.app = app_.handle_;
  declaration.reopen = app_.reopen_hook();
  declaration.playground = app_.playground_;
  declaration.playground_parts = app::window_parts(app_.description_, app_.state_maker_, app_.scenes_);
  declaration.app_id = app_.app_id_;
  declaration.scene_state = [this](const std::optional<std::string>& scene) {
    return std::move(app_).start_state(scene).state;
  };
  if (auto hook = app_.take_gpu_hook()) {
    declaration.draw_override = std::move(hook->encode);
    declaration.override_report = std::move(hook->report);
  }
  return desktop::desk_host(std::move(declaration), options, addressed, scale);
}

}  // namespace kivra::app
