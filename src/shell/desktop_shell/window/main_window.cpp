#include "desktop_shell/window/main_window.hpp"

#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "desktop_shell/startup/shell.hpp"
#include "desktop_shell/window/window_story.hpp"
#include "kivra_ui/onboarding/controller.hpp"
#include "kivra_ui/stories/kivra_playground.hpp"
#include "kivra_ui/window_state.hpp"
#include "labs/labs.hpp"

namespace tavrin::desktop_shell::inline window {

namespace {

// The main window's transaction as a story request uses it.
class WindowPlayground final : public PlaygroundTransaction {
 public:
  explicit WindowPlayground(kivra::el::tx::Tx& tx) : tx_(tx) {}
  void open_playground_at(std::string_view story, const std::optional<std::string>& variant) override {
    tx_.open_playground_at(std::string(story), variant);
  }
  void replay_playground() override { tx_.replay_playground(); }

 private:
  kivra::el::tx::Tx& tx_;
};

// Where a `tavrin window show` takes the window; "settings" is General.
kivra_ui::PaneTarget window_target(::tavrin::control::WindowPane pane) {
  using From = ::tavrin::control::WindowPane;
  using To = kivra_ui::PaneTarget::Kind;
  switch (pane) {
    case From::settings: return {To::settings, std::nullopt};
    case From::history: return {To::history, std::nullopt};
    case From::meetings: return {To::meetings, std::nullopt};
    case From::guide: return {To::guide, std::nullopt};
    case From::dictation: break;
  }
  return {To::dictation, std::nullopt};
}

// The main window as commands reach it: the Kivra app's window, shown, hidden and told through
// its app handle.
class KivraMainWindow final : public AppWindow {
 public:
  // `installed`: the window got its playground at start (the Labs playground on, KIVRA_PLAYGROUND
  // not "0").
  KivraMainWindow(kivra::app::AppHandle handle, bool installed) : handle_(std::move(handle)), installed_(installed) {}
  void show_pane(std::optional<::tavrin::control::WindowPane> pane) override {
    if (pane) {
      handle_.update([to = window_target(*pane)](kivra::states::States& states, kivra::el::tx::Tx& tx) {
        states.get<kivra_ui::DesktopWindowState>().show_pane(to, tx);
        return true;
      });
    }
    show_app(handle_);
  }
  bool visible() const override { return handle_.main_window_visible(); }
  bool hide() override {
    if (!handle_.main_window_visible()) return false;
    handle_.hide_window();
    return true;
  }
  // The name is checked against the playground the window was given; a name it has not opens the
  // window alone.
  PlaygroundOpened open_playground(const PlaygroundRequest& request) override {
    if (!installed_) {
      return std::unexpected(PlaygroundRefusal{
          "unsupported", std::string(desktop::i18n::translate("this build of Tavrin has no playground"))});
    }
    show_app(handle_);
    const auto path = kivra_ui::kivra_playground::entry_named(request.story);
    if (!path) {
      return std::unexpected(
          PlaygroundRefusal{"not-found", desktop::i18n::translate_with("no story {} in the playground",
                                                                          base::unicode::debug_quoted(request.story))});
    }
    handle_.update([request = WindowStoryRequest{*path, request.variant, request.play}](kivra::states::States&,
                                                                                         kivra::el::tx::Tx& tx) {
      WindowPlayground playground(tx);
      return open_window_story(request, playground, true);
    });
    return *path;
  }
  void open_story_window(const PlaygroundRequest& request) override {
    show_app(handle_);
    handle_.update([request = WindowStoryRequest{request.story, request.variant, request.play}](
                       kivra::states::States&, kivra::el::tx::Tx& tx) {
      WindowPlayground playground(tx);
      return open_window_story(request, playground, labs::playground_enabled());
    });
  }
  void show_message(std::string cause, std::string text) override {
    handle_.update([cause = std::move(cause), text = std::move(text)](kivra::states::States& states, kivra::el::tx::Tx&) {
      states.get<kivra_ui::DesktopWindowState>().show_notice(cause, text);
      return true;
    });
    show_app(handle_);
  }
  void show_meeting_error(std::string text, bool recorded) override {
    handle_.update([text = std::move(text), recorded](kivra::states::States& states, kivra::el::tx::Tx&) {
      auto& pane = states.get<kivra_ui::DesktopWindowState>().meetings;
      pane.recording_error = text;
      pane.recording_kept = recorded;
      pane.start_requested = false;
      pane.stop_requested = false;
      return true;
    });
  }
  void mark_update_check_requested() override {}
  void quit() override {
    if (!handle_.quit_requested()) handle_.quit();
  }
  // Runs the window's onboarding open on the main thread and answers what it returned; none
  // when the window did not answer within `limit`.
  std::optional<std::expected<void, std::string>> open_onboarding(std::chrono::milliseconds limit) override {
    auto [sender, answer] = base::oneshot<std::expected<void, std::string>>();
    handle_.update([sender = std::move(sender)](kivra::states::States& states, kivra::el::tx::Tx&) mutable {
      auto& state = states.get<kivra_ui::DesktopWindowState>();
      (void)std::move(sender).send(kivra_ui::onboarding::open(state, state.onboarding_clock));
      return true;
    });
    show_app(handle_);
    auto opened = answer.recv_timeout(limit);
    if (!opened) return std::nullopt;
    return std::move(*opened);
  }

 private:
  kivra::app::AppHandle handle_;
  bool installed_ = false;
};

}  // namespace

std::shared_ptr<AppWindow> kivra_main_window(kivra::app::AppHandle handle, bool installed) {
  return std::make_shared<KivraMainWindow>(std::move(handle), installed);
}

}  // namespace tavrin::desktop_shell::window
