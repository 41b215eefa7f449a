// The settings' permission rows on the headless harness, over entries the host could report: a
// grant waiting for a relaunch offers only "Restart Tavrin", whose click asks the host to
// relaunch; an older Tavrin entry and a fix under way change what the allow control says; each
// place a control stands sends its own message.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "kivra/el/el.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/window/element_listing.hpp"
#include "kivra_ui/general/permissions.hpp"
#include "kivra_ui/fixtures/scratch_window_test.hpp"

namespace tavrin::kivra_ui {
namespace {

using general::PermissionEntry;

class PermissionRows : public ScratchWindowTest {
 protected:
  void SetUp() override {
    support::write_file(data_ / "settings.json", R"({"ui_language": "en"})");
    desktop::i18n::set_language("en");
  }
  void show(DesktopWindowState state, std::vector<PermissionEntry> entries) {
    entries_ = std::move(entries);
    harness_.emplace(
        std::move(state),
        [this](DesktopWindowState& s) {
          std::vector<kivra::el::El> rows;
          const ViewContext context{kivra_theme_rozodedu::kit(false), 1.0F};
          for (const auto& entry : entries_) general::permission_rows(context, s, entry, rows);
          return kivra::el::group().key("rows").column().w_full().children(std::move(rows));
        },
        700, 500);
    harness_->advance(1.0 / 60);
  }
  // The texts listed inside the row keyed `row`, by their own keys.
  std::vector<std::string> texts_in(const std::string& row) {
    std::vector<std::string> out;
    for (const auto& e : keyed_elements(harness_->runtime())) {
      if (e.key_path.find(row + "/") != std::string::npos && !e.text.empty()) out.push_back(e.key + "=" + e.text);
    }
    return out;
  }
  void show_built(DesktopWindowState state) {
    harness_.emplace(
        std::move(state),
        [this](DesktopWindowState& s) {
          const ViewContext context{kivra_theme_rozodedu::kit(false), 1.0F};
          return kivra::el::group().key("rows").column().w_full().child(build_(context, s));
        },
        700, 500);
    harness_->advance(1.0 / 60);
  }
  bool shows(std::string_view key) {
    const auto listed = keyed_elements(harness_->runtime());
    return std::ranges::any_of(listed, [&](const auto& e) { return e.key == key; });
  }

  std::vector<PermissionEntry> entries_;
  std::function<kivra::el::El(const ViewContext&, DesktopWindowState&)> build_;
  std::optional<kivra::testing::Harness<DesktopWindowState>> harness_;
};

TEST_F(PermissionRows, AGrantAfterARelaunchOffersOnlyTheRestartWhichAsksTheHost) {
  auto state = attached();
  // The lists would otherwise make the paste row say "Still grey? Fix it".
  state.host_record.pending_lists = {1};
  state.host_record.requested_lists = {1};
  show(std::move(state), {{1, general::kPermissionRestart, 0}});
  EXPECT_TRUE(shows("permission-paste-restart"));
  EXPECT_FALSE(shows("permission-paste-allow"));
  const auto texts = texts_in("permission-paste");
  EXPECT_NE(std::ranges::find(texts, "description=Turns on when Tavrin restarts"), texts.end()) << testing::PrintToString(texts);
  EXPECT_EQ(std::ranges::count_if(texts, [](const auto& t) { return t.find("older Tavrin entry") != std::string::npos; }), 0);

  harness_->click("permission-paste-restart");
  harness_->advance(1.0 / 60);
  EXPECT_EQ(std::ranges::count(hosts_.window->log, host::HostRequest::with_value(host::PERMISSION, 3, 0)), 1)
      << "the host relaunches on the permission message's restart";
}

TEST_F(PermissionRows, TheHostsListsDecideTheDescriptionAndTheAllowControl) {
  struct Case {
    const char* name;
    PermissionEntry entry;
    std::vector<std::uint8_t> older;
    std::vector<std::uint8_t> started;
    std::string description;
    std::string control;  // the control's texts, joined
  } cases[] = {
      {"missing", {1, 0, 0}, {}, {}, "Tavrin only sends the paste keystroke. It never sees your screen.", "Allow"},
      // The listing joins the status's two words: the kept "Allow" and the ending that fades in.
      {"granted", {1, 1, 0}, {}, {}, "Tavrin only sends the paste keystroke. It never sees your screen.", "Allow ed"},
      {"kind 1 from an older entry", {1, 0, 0}, {1}, {}, "An older Tavrin entry can keep this off", "Still grey? Fix it"},
      {"a fix under way", {1, 0, 0}, {}, {1}, "Tavrin only sends the paste keystroke. It never sees your screen.", "Allow"},
      {"another kind from an older entry", {2, 0, 0}, {2}, {}, "Required to hear the other participants.", "Still grey? Fix it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = attached();
    state.host_record.pending_lists = c.older;
    state.host_record.requested_lists = c.started;
    show(std::move(state), {c.entry});
    const auto id = general::permission_texts(harness_->state(), c.entry.kind).id;
    const auto texts = texts_in(id);
    EXPECT_NE(std::ranges::find(texts, "description=" + c.description), texts.end()) << testing::PrintToString(texts);
    std::string control;
    for (const auto& e : keyed_elements(harness_->runtime())) {
      if (e.key == id + "-allow") control = e.text;
    }
    EXPECT_NE(control.find(c.control), std::string::npos) << control;
    // Every state but the first shows a mark: the waiting dot, or the check once allowed.
    EXPECT_EQ(shows("mark"), c.control != "Allow" || !c.started.empty());
  }
  // "Allow" asks the host to show the way to that permission.
  show(attached(), {{2, 0, 0}});
  harness_->click("permission-system-audio-allow");
  harness_->advance(1.0 / 60);
  EXPECT_EQ(std::ranges::count(hosts_.window->log, host::HostRequest::with_value(host::PERMISSION, 1, 2)), 1);
  // The fix of a grant not in effect asks with the variant that also clears it from that list.
  auto stale = attached();
  stale.host_record.pending_lists = {1};
  show(std::move(stale), {{1, 0, 0}});
  harness_->click("permission-paste-allow");
  harness_->advance(1.0 / 60);
  EXPECT_EQ(std::ranges::count(hosts_.window->log, host::HostRequest::with_value(host::PERMISSION, 2, 1)), 1);
}

// Each place a permission control stands derives its state its own way and sends its own message:
// built in its state and pressed, each sends exactly its message (or, for the paste row, marks the
// window's paste permission asked).
TEST_F(PermissionRows, EachPlacesControlSendsItsOwnMessage) {
  using Build = std::function<kivra::el::El(const ViewContext&, DesktopWindowState&)>;
  const auto listed = [](PermissionEntry entry) -> Build {
    return [entry](const ViewContext& context, DesktopWindowState& s) {
      std::vector<kivra::el::El> rows;
      general::permission_rows(context, s, entry, rows);
      return std::move(rows.front());
    };
  };
  struct Case {
    const char* name;
    Build build;
    std::vector<std::uint8_t> older, started;
    bool audio_granted;
    std::string control;
    std::string shows;  // the control's texts, joined
    std::optional<host::HostRequest> sent;
  } cases[] = {
      {"list, microphone not asked", listed({0, 0, 0}), {}, {}, false, "permission-microphone-allow", "Allow",
       host::HostRequest::with_value(host::PERMISSION, 1, 0)},
      {"list, accessibility not in effect", listed({1, 0, 0}), {1}, {}, false, "permission-paste-allow", "Still grey? Fix it",
       host::HostRequest::with_value(host::PERMISSION, 2, 1)},
      {"list, screen recording not in effect", listed({3, 0, 0}), {3}, {}, false, "permission-screen-allow", "Still grey? Fix it",
       host::HostRequest::with_value(host::PERMISSION, 2, 3)},
      {"meetings, system audio asked", general::system_audio_control, {}, {2}, false, "meeting-system-audio-allow", "Allow",
       host::HostRequest(host::SYSTEM_AUDIO)},
      {"meetings, system audio not in effect", general::system_audio_control, {2}, {2}, false, "meeting-system-audio-allow",
       "Still grey? Fix it", host::HostRequest::with_value(host::PERMISSION, 2, 2)},
      {"pause media, not asked", general::pause_browser_control, {2}, {}, false, "pause-browser-allow", "Allow",
       host::HostRequest(host::SYSTEM_AUDIO)},
      {"pause media, asked", general::pause_browser_control, {}, {2}, false, "pause-browser-allow", "Allow",
       host::HostRequest(host::SYSTEM_AUDIO)},
      {"paste, not asked", general::paste_permission_row, {}, {1}, false, "permission-paste-allow", "Allow", std::nullopt},
      {"paste, from an older entry", general::paste_permission_row, {1}, {}, false, "permission-paste-allow",
       "Still grey? Fix it", host::HostRequest::with_value(host::PERMISSION, 2, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = attached();
    state.host_record.pending_lists = c.older;
    state.host_record.requested_lists = c.started;
    state.host_record.system_audio_granted = c.audio_granted;
    state.paste_permission = 0;
    build_ = c.build;
    show_built(std::move(state));
    std::string texts;
    for (const auto& e : keyed_elements(harness_->runtime())) {
      if (e.key == c.control) texts = e.text;
    }
    EXPECT_EQ(texts, c.shows);
    const auto before = hosts_.window->log.size();
    harness_->click(c.control);
    harness_->advance(1.0 / 60);
    const std::vector<host::HostRequest> sent(hosts_.window->log.begin() + static_cast<std::ptrdiff_t>(before), hosts_.window->log.end());
    if (c.sent) {
      EXPECT_EQ(sent, std::vector<host::HostRequest>{*c.sent});
    } else {
      EXPECT_TRUE(sent.empty());
      EXPECT_EQ(harness_->state().paste_permission, 1) << "the paste row marks its permission asked";
      harness_->advance(1.0 / 60);
      EXPECT_TRUE(shows("mark")) << "and shows the request under way";
    }
  }
  // Granted system audio shows "Allowed" on both of its controls.
  for (const Build& build : {Build(general::system_audio_control), Build(general::pause_browser_control)}) {
    auto state = attached();
    state.host_record.system_audio_granted = true;
    build_ = build;
    show_built(std::move(state));
    EXPECT_TRUE(shows("ink"));
  }
}

}  // namespace
}  // namespace tavrin::kivra_ui
