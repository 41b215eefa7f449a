#include "desktop_shell/control/command_context.hpp"

#include "app_settings/apply.hpp"
#include "base/log.hpp"
#include "desktop/i18n.hpp"
#include "base/thread.hpp"
#include "meeting/delta.hpp"
#include "meeting/notes/chapter_text.hpp"
#include "policy/policy.hpp"
#include "screenshots/keys.hpp"
#include "screenshots/screenshots.hpp"
#include "tavrin/account/account.hpp"

namespace tavrin::desktop_shell::inline control {

namespace {

// Until the main window exists: nothing to show or close, and onboarding never answers. A quit
// still reaches the app handle.
class NoWindow final : public AppWindow {
 public:
  explicit NoWindow(kivra::app::AppHandle app) : app_(std::move(app)) {}
  void show_pane(std::optional<::tavrin::control::WindowPane>) override {}
  bool visible() const override { return false; }
  bool hide() override { return false; }
  PlaygroundOpened open_playground(const PlaygroundRequest&) override {
    return std::unexpected(
        PlaygroundRefusal{"unsupported", std::string(desktop::i18n::translate("this build of Tavrin has no playground"))});
  }
  void open_story_window(const PlaygroundRequest&) override {}
  void show_message(std::string, std::string) override {}
  void mark_update_check_requested() override {}
  void quit() override {
    if (!app_.quit_requested()) app_.quit();
  }
  std::optional<std::expected<void, std::string>> open_onboarding(std::chrono::milliseconds limit) override {
    // The window that would answer does not exist; the caller is told after the same wait.
    (void)wait_for_quit(app_, limit);
    return std::nullopt;
  }

 private:
  kivra::app::AppHandle app_;
};

bool labs_gate(labs::LabsFeature feature) {
  switch (feature) {
    case labs::LabsFeature::playground:
      return labs::playground_enabled();
    case labs::LabsFeature::recent_dictations:
      return labs::recent_dictations_enabled();
    case labs::LabsFeature::screenshots:
      return labs::screenshots_enabled();
    default: {
      const int bit = labs::feature_info(feature).mask_bit;
      return bit >= 0 && ((labs::current_mask() >> bit) & 1u) != 0;
    }
  }
}

// The picker of the screenshot keys, opened on its own thread; there is one once the app's
// overlays gave theirs.
class SpawnedPicker final : public ScreenshotPicker {
 public:
  bool open() override { return screenshots::spawn_open_thread(); }
  bool available() const override { return screenshots::ui_set(); }
};

}  // namespace

void fill_running_app_services(CommandContext& context) {
  if (!context.window) context.window = std::make_shared<NoWindow>(context.shell.app);
  if (!context.meetings_enabled) context.meetings_enabled = [] { return app_settings::meetings_enabled(); };
  // The published shell handle's meeting channel, read at each send: start-up publishes it after
  // the control loop has started.
  if (!context.meetings) {
    context.meetings = [](meeting::MeetingCommand command) -> base::Result<void> {
      auto shell = ShellHandle::current();
      if (!shell || !shell->meetings) return std::unexpected(base::Report("there is no meeting recorder"));
      auto sent = shell->meetings->try_send(std::move(command));
      if (sent) return {};
      return std::unexpected(base::Report(sent.error().kind == base::TrySendKind::full ? "the meeting recorder is busy"
                                                                                       : "the meeting recorder has stopped"));
    };
  }
  if (!context.labs_enabled) context.labs_enabled = labs_gate;
  // The copies read what the recorder published: the newest meeting's Markdown, and the lines
  // the recording meeting has so far.
  if (!context.last_meeting_markdown) context.last_meeting_markdown = [] { return meeting::delta::latest_markdown(); };
  if (!context.chapter_text) {
    context.chapter_text = [](const meeting_phase::Recording& recording, std::size_t index) -> base::Result<std::string> {
      std::vector<meeting::TranscriptEntry> entries;
      if (index < recording.chapters.size()) entries = BASE_TRY(meeting::delta::current_entries(recording.meeting_id));
      return meeting::notes::chapter_text(recording.chapters, index, entries, &meeting::delta::speaker_name);
    };
  }
  if (!context.updater) context.updater = [] { return updater::shared(); };
  context.updates_managed = context.updates_managed || policy::updates_disabled();
  if (!context.clipboard) context.clipboard = [] { return paste::general_pasteboard(); };
  if (!context.take_screenshot)
    context.take_screenshot = [] { return screenshots::run_screenshot_command(screenshots::real_desk()); };
  if (!context.picker) {
    context.picker = std::make_shared<SpawnedPicker>();
    // The screenshot chord and the picker's keys reach the global event tap from now on.
    screenshots::install_keys();
  }
  if (!context.signed_in) context.signed_in = [] { return ::tavrin::tavrin::account::is_signed_in(); };
  if (!context.launch_at_login) {
    context.launch_at_login = [](desktop::login_item::Command command) {
      return desktop::login_item::run_command(command);
    };
  }
}

}  // namespace tavrin::desktop_shell::control
