// The main window's settings-side handlers as the built window attaches them, called through the
// state handle over the running app's window state on a scratch folder with the scripted hosts;
// "settings.json" is read back after each press. One table per family: the settings switches
// (two presses on one built tree), the pointer-anchored layers, the interface language, the
// vision switches' jobs, and the page navigation.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/i18n.hpp"
#include "labs/labs.hpp"
#include "policy/policy.hpp"
#include "kivra/el/el.hpp"
#include "kivra/el/events.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/clipboard/client.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/general/app_rows.hpp"
#include "kivra_ui/hud_lab/lab.hpp"
#include "kivra_ui/labs/table.hpp"
#include "kivra_ui/main_view.hpp"
#include "kivra_ui/general/page_actions.hpp"
#include "kivra_ui/fixtures/scratch_window_test.hpp"
#include "kivra_ui/screen_recording/retention.hpp"
#include "kivra_ui/general/shortcut_recorder.hpp"
#include "platform/secret_store.hpp"
#include "support/keyring_session.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "tavrin/account/account.hpp"
#include "vision/download.hpp"

namespace tavrin::kivra_ui::window_handlers_test {
namespace {

using app_settings::AppSettings;
using kivra::el::El;
using ShellKind = host::ShellRequest::Kind;

El view(DesktopWindowState& state) { return main_window_view(ViewContext{kivra_theme_rozodedu::kit(false), 1.0F}, state); }

// The first element keyed `key`, memoised subtrees included.
const El* keyed(const El& root, std::string_view key) {
  if (root.key_text && *root.key_text == key) return &root;
  for (const El& kid : root.kids) {
    if (const El* found = keyed(kid, key)) return found;
  }
  if (root.memo_built && root.memo_built->element) return keyed(*root.memo_built->element, key);
  return nullptr;
}

// The first element keyed `inner` under the first keyed `outer`.
const El* keyed_in(const El& root, std::string_view outer, std::string_view inner) {
  const El* within = keyed(root, outer);
  return within ? keyed(*within, inner) : nullptr;
}

// The handler a press of the element gets: its own, or its first descendant's.
template <class Member>
const El* with_handler(const El& e, Member member) {
  if (e.handlers && (*e.handlers).*member) return &e;
  for (const El& kid : e.kids) {
    if (const El* found = with_handler(kid, member)) return found;
  }
  return nullptr;
}

class WindowHandlers : public ScratchWindowTest {
 protected:
  void SetUp() override { support::write_file(data_ / "settings.json", R"({"ui_language": "en"})"); }

  // The running app's state on `pane`, its settings changed and saved first.
  DesktopWindowState on(Pane pane, const std::function<void(AppSettings&)>& change = {}) {
    auto state = attached();
    auto settings = state.saved;
    if (change) change(settings);
    EXPECT_TRUE(state.save_settings(settings));
    state.section = static_cast<std::uint8_t>(pane);
    return state;
  }
  // Presses `key` `times` times on one tree built over `state`, as presses that land before the
  // next rebuild do; false when the tree has no such element or it takes no press.
  bool press(DesktopWindowState& state, std::string_view key, int times = 1) {
    const El built = view(state);
    const El* element = keyed(built, key);
    if (element == nullptr) return false;
    const El* target = with_handler(*element, &kivra::el::handler_set::Handlers::on_press);
    if (target == nullptr) return false;
    const auto handler = target->handlers->on_press;
    kivra::states::States states(state);
    for (int i = 0; i < times; ++i) {
      last_tx_ = kivra::el::tx::Tx();
      (*handler)(states, last_tx_);
    }
    return true;
  }
  // The same for the element keyed `inner` under `outer`.
  bool press_in(DesktopWindowState& state, std::string_view outer, std::string_view inner) {
    const El built = view(state);
    const El* element = keyed_in(built, outer, inner);
    const El* target = element ? with_handler(*element, &kivra::el::handler_set::Handlers::on_press) : nullptr;
    if (target == nullptr) return false;
    kivra::states::States states(state);
    last_tx_ = kivra::el::tx::Tx();
    (*target->handlers->on_press)(states, last_tx_);
    return true;
  }
  bool drag(DesktopWindowState& state, std::string_view key, std::uint8_t phase) {
    const El built = view(state);
    const El* element = keyed(built, key);
    const El* target = element ? with_handler(*element, &kivra::el::handler_set::Handlers::on_drag) : nullptr;
    if (target == nullptr) return false;
    kivra::states::States states(state);
    kivra::el::Drag d;
    d.phase = phase;
    kivra::el::tx::Tx tx;
    (*target->handlers->on_drag)(states, d, tx);
    return true;
  }

  kivra::el::tx::Tx last_tx_;  // the last press's transaction
};

// Family A: a switch flips the saved value, whatever the control shows; pressed twice before
// the window is built again it flips it twice, back to where the file was.
TEST_F(WindowHandlers, ASwitchFlipsTheSavedValueAndTwoPressesBeforeARebuildRestoreTheFile) {
  struct Case {
    const char* key;
    Pane pane;
    std::function<void(DesktopWindowState&)> setup;
    std::function<bool&(AppSettings&)> flag;
  };
  const auto advanced = [](DesktopWindowState& s) { s.expanded_folds.push_back(0); };
  const auto meetings_settings = [](DesktopWindowState& s) {
    s.meetings_view = true;
    s.expanded_folds.push_back(1);
  };
  const std::vector<Case> cases{
      {"enable-on-launch", Pane::dictation, advanced, [](AppSettings& s) -> bool& { return s.enable_on_launch; }},
      {"terminal-paste", Pane::dictation, advanced, [](AppSettings& s) -> bool& { return s.paste_with_shift; }},
      {"meeting-indicator", Pane::meetings, meetings_settings,
       [](AppSettings& s) -> bool& { return s.meetings.show_recording_indicator; }},
      {"meeting-live-transcript", Pane::meetings, meetings_settings,
       [](AppSettings& s) -> bool& { return s.meetings.live_transcript; }},
  };
  for (const auto& c : cases) {
    for (const bool start : {false, true}) {
      SCOPED_TRACE(std::string(c.key) + (start ? " from on" : " from off"));
      auto state = on(c.pane, [&](AppSettings& s) {
        s.meetings.enabled = true;
        c.flag(s) = start;
      });
      if (c.setup) c.setup(state);
      const auto before = support::read_file(data_ / "settings.json");
      c.flag(state.edit) = !start;  // an edit not saved yet: the switch still flips what was saved
      ASSERT_TRUE(press(state, c.key));
      auto saved = stored();
      EXPECT_EQ(c.flag(saved), !start);
      ASSERT_TRUE(press(state, c.key, 2));
      saved = stored();
      EXPECT_EQ(c.flag(saved), !start) << "two presses flip it twice";
      ASSERT_TRUE(press(state, c.key));
      EXPECT_EQ(support::read_file(data_ / "settings.json"), before) << "the file is back where it was";
    }
  }
}

// "Show in screen recordings" flips the collected record's value, not the saved one.
TEST_F(WindowHandlers, ShowInScreenRecordingsFlipsTheCollectedValue) {
  auto state = on(Pane::annotate, [](AppSettings& s) {
    s.capture.enabled = true;
    s.capture.show_overlays_in_recordings = false;
  });
  state.host_record.captures_folder_read = true;
  state.edit.capture.show_overlays_in_recordings = true;  // an edit not saved yet
  ASSERT_TRUE(press(state, "capture-show-in-recordings"));
  EXPECT_FALSE(stored().capture.show_overlays_in_recordings);
  ASSERT_TRUE(press(state, "capture-show-in-recordings"));
  EXPECT_TRUE(stored().capture.show_overlays_in_recordings);
}

std::atomic<int> downloads = 0;
std::atomic<int> camera_requests = 0;
base::Result<void> counted_download() {
  ++downloads;
  return {};
}
void counted_camera() { ++camera_requests; }

// The vision switches: turned on, "Visual speaker ID" starts one model download (none while one
// runs); "Camera for in-person meetings" the download and the camera request, each on a thread
// of its own; turned off, neither.
TEST_F(WindowHandlers, TheVisionSwitchesStartTheDownloadThenTheCameraRequestOnlyWhenTurnedOn) {
  struct Case {
    const char* key;
    bool on_before;
    bool download_running;
    int downloads;
    int camera_requests;
  };
  const Case cases[] = {
      {"meeting-visual-speaker-id", false, false, 1, 0}, {"meeting-visual-speaker-id", false, true, 0, 0},
      {"meeting-visual-speaker-id", true, false, 0, 0},  {"meeting-webcam-speaker-id", false, false, 1, 1},
      {"meeting-webcam-speaker-id", true, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.on_before ? " turned off" : " turned on") + (c.download_running ? ", a download running" : ""));
    downloads = 0;
    camera_requests = 0;
    vision::download::RUNNING = c.download_running;
    auto state = on(Pane::meetings, [&](AppSettings& s) {
      s.meetings.enabled = true;
      s.meetings.speaker_recognition = true;
      s.meetings.visual_speaker_id = c.on_before;
      s.meetings.webcam_speaker_id = c.on_before;
    });
    state.meetings_view = true;
    state.expanded_folds.push_back(1);
    state.model_download = &counted_download;
    state.camera_request = &counted_camera;
    ASSERT_TRUE(press(state, c.key));
    ASSERT_TRUE(support::eventually([&] {
      return downloads == c.downloads && camera_requests == c.camera_requests && !vision::download::RUNNING.load() == !c.download_running;
    }, std::chrono::seconds(30)));
    vision::download::RUNNING = false;
  }
}

// Family C: the one pointer-anchored layer. Kinds 1 and 10 compare their number, kind 6 its
// number or, when that is zero, its length, kind 9 its text; the same payload closes, another
// switches; every other kind closes whatever it carries.
TEST_F(WindowHandlers, ALayerTogglesClosedOnTheSamePayloadAndSwitchesOnAnother) {
  struct Case {
    const char* name;
    std::optional<OpenLayer> open;
    OpenLayer pressed;
    std::optional<OpenLayer> after;
  };
  const Case cases[] = {
      {"nothing open", std::nullopt, OpenLayer(8), OpenLayer(8)},
      {"another kind", OpenLayer(3), OpenLayer(8), OpenLayer(8)},
      {"kind 1 same number", OpenLayer(1, 7), OpenLayer(1, 7), std::nullopt},
      {"kind 1 another number", OpenLayer(1, 7), OpenLayer(1, 8), OpenLayer(1, 8)},
      {"kind 10 another number", OpenLayer(10, 1), OpenLayer(10, 2), OpenLayer(10, 2)},
      {"kind 6 same number", OpenLayer(6, 4, 1), OpenLayer(6, 4, 2), std::nullopt},
      {"kind 6 zero, same length", OpenLayer(6, 0, 3), OpenLayer(6, 0, 3), std::nullopt},
      {"kind 6 zero, another length", OpenLayer(6, 0, 3), OpenLayer(6, 0, 5), OpenLayer(6, 0, 5)},
      {"kind 9 same key", OpenLayer(9, 0, 0, "a"), OpenLayer(9, 0, 0, "a"), std::nullopt},
      {"kind 9 another key", OpenLayer(9, 0, 0, "a"), OpenLayer(9, 0, 0, "b"), OpenLayer(9, 0, 0, "b")},
      {"kind 8 another payload", OpenLayer(8, 1), OpenLayer(8, 2), std::nullopt},
      {"kind 7 another payload", OpenLayer(7, 0, 0, "x"), OpenLayer(7, 0, 0, "y"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto state = DesktopWindowState::preview();
    state.open_popup = c.open;
    state.toggle_layer(c.pressed);
    EXPECT_EQ(state.open_popup, c.after) << c.name;
  }
  // As the Screen recording page's "Keep" choice attaches it: its layer opens, then closes.
  auto state = on(Pane::annotate, [](AppSettings& s) { s.capture.enabled = true; });
  state.host_record.captures_folder_read = true;
  const auto before = support::read_file(data_ / "settings.json");
  ASSERT_TRUE(press(state, "capture-retention-menu-trigger"));
  EXPECT_EQ(state.open_popup, screen_recording::retention_layer());
  ASSERT_TRUE(press(state, "capture-retention-menu-trigger"));
  EXPECT_FALSE(state.open_popup);
  EXPECT_EQ(support::read_file(data_ / "settings.json"), before) << "opening a choice writes nothing";
}

// The interface language's options by position: System, Eesti, English, Русский; a position
// past them changes nothing. A saved choice switches the text lookup.
TEST_F(WindowHandlers, TheInterfaceLanguagePositionsSaveTheirCodeAndSwitchTheTexts) {
  struct Case {
    std::size_t position;
    std::optional<std::string> saved;
    desktop::i18n::UiLanguage shown;
  };
  const Case cases[] = {
      {1, "et", desktop::i18n::UiLanguage::estonian},
      {3, "ru", desktop::i18n::UiLanguage::russian},
      {2, "en", desktop::i18n::UiLanguage::english},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    auto state = on(Pane::general);
    general::choose_interface_language(state, c.position);
    EXPECT_EQ(stored().ui_language, c.saved);
    EXPECT_EQ(desktop::i18n::UI_LANGUAGE.load(), c.shown);
  }
  {
    auto state = on(Pane::general);
    general::choose_interface_language(state, 0);
    EXPECT_EQ(stored().ui_language, std::nullopt) << "System keeps no code";
  }
  auto state = on(Pane::general, [](AppSettings& s) { s.ui_language = "et"; });
  const auto before = support::read_file(data_ / "settings.json");
  general::choose_interface_language(state, 4);
  EXPECT_EQ(support::read_file(data_ / "settings.json"), before);
}

// The page switch as the sidebar's items call it: the page shown changes nothing unless the
// force flag was set; leaving the HUD lab stops its demo, entering it starts one with the
// tuning, entering Screen recording asks for its folder; a recorder that listens is ended.
TEST_F(WindowHandlers, TheSidebarSwitchesPagesAndTellsTheHostWhatTheSwitchStartsAndStops) {
  struct Case {
    const char* name;
    Pane from;
    const char* key;  // none: a pane the sidebar does not list, switched to as its links do
    bool force;
    bool recording;
    std::uint8_t shown;
    std::vector<std::uint8_t> messages;  // the main-model messages' kinds, in order
    std::size_t shell_requests;
  };
  const std::vector<Case> cases{
      {"the page shown", Pane::general, "nav-general", false, false, 4, {}, 0},
      {"the page shown, forced", Pane::general, "nav-general", true, false, 4, {}, 0},
      {"to history from the HUD lab", Pane::hud_lab, "nav-history", false, false, 3, {host::HUD_RESET}, 0},
      {"into the HUD lab", Pane::general, nullptr, false, false, 6, {host::HUD_PREVIEW}, 0},
      {"into Screen recording", Pane::general, "nav-annotate", false, false, 2, {host::FOLDER_REQUEST}, 0},
      {"with a recorder listening", Pane::general, "nav-dictation", false, true, 0, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hosts_.window->log.clear();
    hosts_.main->log.clear();
    auto state = on(c.from);
    state.force_section_switch = c.force;
    state.recorder.phase = c.recording ? 1 : 0;
    state.edit.enable_on_launch = !state.saved.enable_on_launch;  // an edit a real switch saves
    const auto before = support::read_file(data_ / "settings.json");
    if (c.key) {
      ASSERT_TRUE(press(state, c.key)) << "the sidebar offers " << c.key;
    } else {
      kivra::el::tx::Tx tx;
      state.select_pane(static_cast<Pane>(c.shown), tx);
    }
    EXPECT_EQ(state.section, c.shown);
    EXPECT_FALSE(state.force_section_switch);
    std::vector<std::uint8_t> kinds;
    for (const auto& request : hosts_.window->log) kinds.push_back(request.kind);
    EXPECT_EQ(kinds, c.messages);
    if (c.shown == 6 && !kinds.empty()) EXPECT_EQ(hosts_.window->log[0], hud_lab::preview_request(state.hud_lab)) << "with the tuning";
    EXPECT_EQ(hosts_.main->count(ShellKind::stop_recording_shortcut), c.shell_requests);
    EXPECT_EQ(state.recorder.phase, 0);
    const bool unchanged = c.from == static_cast<Pane>(c.shown) && !c.force;
    EXPECT_EQ(support::read_file(data_ / "settings.json") == before, unchanged) << "a switch saves the edit, staying does not";
  }
  // A drag on an item switches at its start only.
  auto state = on(Pane::general);
  ASSERT_TRUE(drag(state, "nav-history", kivra::el::Drag::Move));
  ASSERT_TRUE(drag(state, "nav-history", kivra::el::Drag::Up));
  EXPECT_EQ(state.section, 4);
  ASSERT_TRUE(drag(state, "nav-history", kivra::el::Drag::Down));
  EXPECT_EQ(state.section, 3);
}

// "Enable" of the listener card before the running app's host attaches is kept and reaches it
// on attach; a host that refuses makes its text the window's visible error.
TEST_F(WindowHandlers, EnableIsQueuedUntilTheHostAttachesAndARefusalIsTheVisibleError) {
  auto state = DesktopWindowState::load();
  state.section = static_cast<std::uint8_t>(Pane::dictation);
  ASSERT_TRUE(press(state, "toggle-listening"));
  EXPECT_EQ(hosts_.main->count(ShellKind::start_listening), 0U);
  state.attach(hosts_.window, hosts_.main, nullptr);
  EXPECT_EQ(hosts_.main->count(ShellKind::start_listening), 1U);

  hosts_.main->refusals[ShellKind::start_listening] = "the listener is not running";
  state.error_text.reset();
  ASSERT_TRUE(press(state, "toggle-listening"));
  ASSERT_TRUE(state.error_text);
  EXPECT_NE(state.error_text->find("the listener is not running"), std::string::npos) << *state.error_text;
}

// The window becoming active brings the host's record up to date at once and starts a playing
// explainer again; going to the background does neither.
TEST_F(WindowHandlers, TheWindowBecomingActiveSyncsTheHostAndRestartsAPlayingExplainer) {
  auto state = on(Pane::dictation);
  state.open_explainer();
  state.explainer.clock_start = 4.0;
  state.explainer.clock = 1200;
  const El built = view(state);
  ASSERT_TRUE(built.handlers && built.handlers->rare && built.handlers->rare->on_window_focus);
  const auto focus = built.handlers->rare->on_window_focus;
  kivra::states::States states(state);
  const int syncs = hosts_.window->syncs;
  kivra::el::tx::Tx background;
  (*focus)(states, false, background);
  EXPECT_EQ(hosts_.window->syncs, syncs);
  EXPECT_EQ(state.explainer.clock_start, 4.0);
  kivra::el::tx::Tx active;
  (*focus)(states, true, active);
  EXPECT_EQ(hosts_.window->syncs, syncs + 1);
  EXPECT_FALSE(state.explainer.clock_start) << "the diagrams start again";
  EXPECT_EQ(active.wake_list(), std::vector<std::chrono::nanoseconds>{std::chrono::nanoseconds(16'667'000)});
}

// The shortcut field: a press while nothing records starts recording its slot; on the slot that
// records it only ends the recording; on another slot it ends that one and starts its own.
TEST_F(WindowHandlers, AShortcutFieldStartsEndsOrMovesTheRecording) {
  struct Case {
    const char* name;
    std::optional<std::uint8_t> recording;
    std::size_t stops, starts;
    std::uint8_t phase;
  };
  const Case cases[] = {
      {"nothing recording", std::nullopt, 0, 1, 1},
      {"its own slot recording", 0, 1, 0, 0},
      {"another slot recording", 1, 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hosts_.main->log.clear();
    auto state = on(Pane::dictation);
    state.expanded_folds.push_back(0);
    if (c.recording) state.recorder = ShortcutRecorder{1, *c.recording};
    ASSERT_TRUE(press(state, general::shortcut_field_key(0)));
    EXPECT_EQ(hosts_.main->count(ShellKind::stop_recording_shortcut), c.stops);
    EXPECT_EQ(hosts_.main->count(ShellKind::start_recording_shortcut), c.starts);
    EXPECT_EQ(state.recorder.phase, c.phase);
    if (c.phase == 1) EXPECT_EQ(state.recorder.slot, 0);
  }
}

// A term field whose row was just removed edits a fresh empty text that nothing keeps; the rows
// stay as they are.
TEST_F(WindowHandlers, ARemovedVocabularyRowsFieldGetsAFreshEmptyText) {
  auto state = on(Pane::meetings, [](AppSettings& s) { s.meetings.enabled = true; });
  state.meetings_view = true;
  state.vocabulary.dialog_open = true;
  state.vocabulary.rows.push_back(ListRow{kivra::edit::TextEdit("cappuccino"), kivra::edit::TextEdit("capuchin"), 7});
  const El built = view(state);
  const El* field = keyed(built, "term");
  ASSERT_TRUE(field);
  const auto with_input = [](const auto& self, const El& e) -> const El* {
    if (e.input && e.input->edit) return &e;
    for (const El& kid : e.kids) {
      if (const El* found = self(self, kid)) return found;
    }
    return nullptr;
  };
  const El* input = with_input(with_input, *field);
  ASSERT_TRUE(input);
  const auto binding = input->input->edit;
  kivra::states::States states(state);
  EXPECT_EQ((*binding)(states).text(), "cappuccino");
  state.vocabulary.rows.clear();
  state.vocabulary.spare = kivra::edit::TextEdit("left over");
  kivra::edit::TextEdit& given = (*binding)(states);
  EXPECT_EQ(&given, &state.vocabulary.spare);
  EXPECT_EQ(given.text(), "");
  EXPECT_TRUE(state.vocabulary.rows.empty());
}

// A dictation language picked on the first run goes to the running app only when it differs
// from the saved one.
TEST_F(WindowHandlers, TheSameDictationLanguageAsksNothingAndAnotherGoesToTheApp) {
  auto state = on(Pane::dictation, [](AppSettings& s) { s.transcription.language = "et"; });
  hosts_.main->log.clear();
  state.choose_dictation_language("et");
  EXPECT_TRUE(hosts_.main->log.empty());
  state.choose_dictation_language("ru");
  ASSERT_EQ(hosts_.main->log.size(), 1U);
  EXPECT_EQ(hosts_.main->log[0], host::ShellRequest(ShellKind::change_transcription_language, 0, "ru"));
}

// The Screen recording page's folder buttons ask the running app by name: reveal the captures
// folder, or choose another.
TEST_F(WindowHandlers, TheCaptureFolderButtonsReachTheHostByName) {
  struct Case {
    const char* key;
    std::uint8_t sub_kind;
  };
  for (const auto& c : {Case{"reveal-capture-folder", host::FOLDER_REVEAL_CAPTURES},
                        Case{"choose-capture-folder", host::FOLDER_CHOOSE_CAPTURES}}) {
    SCOPED_TRACE(c.key);
    hosts_.window->log.clear();
    auto state = on(Pane::annotate, [](AppSettings& s) { s.capture.enabled = true; });
    state.host_record.captures_folder_read = true;
    ASSERT_TRUE(press(state, c.key));
    ASSERT_EQ(hosts_.window->log.size(), 1U);
    EXPECT_EQ(hosts_.window->log[0], host::HostRequest(host::FOLDER_REQUEST, c.sub_kind));
  }
}

// The Labs switches: a policy without Labs holds every one, one without Annotate holds only
// "annotate-replay"; otherwise a switch saves at once. Keyboard language also closes the open
// layer.
TEST_F(WindowHandlers, LabsSwitchesFollowThePolicyAndSaveAtOnce) {
  using ::tavrin::labs::LabsFeature;
  const auto file = [&] { return support::read_file(data_ / "settings.json"); };
  for (std::size_t n = 0; n < ::tavrin::labs::FEATURE_COUNT; ++n) {
    const auto feature = static_cast<LabsFeature>(n);
    SCOPED_TRACE(::tavrin::labs::feature_info(feature).id);
    auto state = on(Pane::dictation);
    const auto before = file();
    labs::toggle_labs_feature(state, feature, policy::DISABLE_LABS);
    EXPECT_EQ(file(), before) << "Labs disabled by policy";
    labs::toggle_labs_feature(state, feature, policy::DISABLE_ANNOTATE);
    const bool held = feature == LabsFeature::annotate_replay;
    EXPECT_EQ(::tavrin::labs::feature_value(feature, stored()), !held);
    if (held) EXPECT_EQ(file(), before);
  }
  auto state = on(Pane::dictation);
  state.open_popup = OpenLayer(9, 0, 0, "transcription-language");
  labs::toggle_labs_feature(state, LabsFeature::keyboard_language, {});
  EXPECT_FALSE(state.open_popup);
}

// The Labs page's own presses: the address copy goes to the clipboard through the transaction
// and marks the button; chips and the tab apply at once, without the page's motion.
TEST_F(WindowHandlers, LabsCopiesTheFeedbackAddressAndItsChipsAndTabApplyAtOnce) {
  auto state = on(Pane::dictation);
  state.labs_available = true;
  state.force_section_switch = true;
  ASSERT_TRUE(press(state, "copy-feedback-email"));
  ASSERT_TRUE(last_tx_.clipboard_write);
  EXPECT_EQ(last_tx_.clipboard_write->content.text.view(), "feedback@tavrin.app");
  EXPECT_TRUE(state.labs_page.email_copied);

  struct Case {
    const char* key;
    std::uint8_t chip;
    bool on_only;
  };
  for (const auto& c : {Case{"chip-meetings", 3, false}, Case{"chip-all", 255, false}, Case{"labs-on-only", 255, true}}) {
    SCOPED_TRACE(c.key);
    ASSERT_TRUE(press(state, c.key));
    EXPECT_TRUE(last_tx_.instant);
    EXPECT_TRUE(last_tx_.event_flag);
    EXPECT_EQ(state.labs_page.chip, c.chip);
    EXPECT_EQ(state.labs_page.on_only, c.on_only);
  }

  // "Run setup again" of the Labs page opens the first run as the guide's does.
  ASSERT_FALSE(state.first_run);
  ASSERT_TRUE(press(state, "restart-onboarding"));
  EXPECT_TRUE(state.first_run);
  EXPECT_EQ(state.error_text, std::nullopt);
}

// The microphone button toggles its menu (replacing another layer, the devices listed once per
// opening); its items save the system default or a device, and a configured device the listing
// lacks ("not connected") only closes the menu.
TEST_F(WindowHandlers, TheMicrophoneMenuOpensOnceListsOnceAndItsItemsSaveTheChoice) {
  auto state = on(Pane::general);
  state.open_popup = OpenLayer(8);
  ASSERT_TRUE(press(state, "microphone-control-trigger"));
  ASSERT_TRUE(state.open_popup);
  EXPECT_EQ(state.open_popup->kind, 0) << "the microphone menu replaces the other layer";
  EXPECT_TRUE(state.microphone_job) << "opening lists the devices";
  ASSERT_TRUE(press(state, "microphone-control-trigger"));
  EXPECT_FALSE(state.open_popup) << "a second press closes it";

  struct Case {
    const char* name;
    std::optional<std::string> configured;
    std::size_t option;
    bool writes;
    std::optional<std::string> saved;
  };
  const Case cases[] = {
      {"System default, none chosen", std::nullopt, 0, true, std::nullopt},
      {"System default over a device", "USB Mic", 0, true, std::nullopt},
      {"a listed device", std::nullopt, 2, true, "Headset"},
      {"the absent device", "Old Mic", 3, false, "Old Mic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto shown = on(Pane::general, [&](AppSettings& s) { s.microphone = c.configured; });
    shown.microphone_job.reset();
    shown.microphone_list.devices = {"USB Mic", "Headset"};
    shown.open_popup = OpenLayer(0);
    const auto before = std::filesystem::last_write_time(data_ / "settings.json");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a later write has a later time
    ASSERT_TRUE(press_in(shown, "microphone-control-content", "option" + std::to_string(c.option)));
    EXPECT_FALSE(shown.open_popup);
    EXPECT_EQ(std::filesystem::last_write_time(data_ / "settings.json") != before, c.writes);
    EXPECT_EQ(stored().microphone, c.saved);
  }
  // The Bluetooth switch flips the saved flag.
  for (const bool start : {false, true}) {
    auto shown = on(Pane::general, [&](AppSettings& s) { s.avoid_bluetooth_microphone = start; });
    ASSERT_TRUE(press(shown, "avoid-bluetooth-microphone"));
    EXPECT_EQ(stored().avoid_bluetooth_microphone, !start);
  }
}

// "Sign out" of a signed-in account leaves no saved sign-in, in the private account file with no
// secret store on the bus and in the GNOME keyring as the Secret Service; "Cancel" with no
// sign-in under way changes nothing.
TEST_F(WindowHandlers, SignOutForgetsTheSavedSignInAndALateCancelChangesNothing) {
  namespace account = ::tavrin::tavrin::account;
  const account::Saved seeded{"client-0", "access-0", "refresh-0", 0, "user@example.com", "Test User", false};
  for (const bool keyring : {false, true}) {
    SCOPED_TRACE(keyring ? "in the keyring" : "in the private file");
    std::optional<support::ScopedEnv> no_secret_store;
    std::optional<support::KeyringSession> session;
    if (!keyring) {
      no_secret_store.emplace("DBUS_SESSION_BUS_ADDRESS", "disabled:");
      account::reload_for_tests();
      ASSERT_TRUE(account::save(seeded));
    } else {
      if (!support::KeyringSession::available()) GTEST_SKIP() << "gnome-keyring-daemon or dbus-daemon is not installed";
      session.emplace();
      // The keyring takes a moment to claim its name on the bus.
      ASSERT_TRUE(support::eventually([&] {
        account::reload_for_tests();
        return account::save(seeded).has_value() &&
               support::read_file(data_ / "tavrin-account.json").find("tokens_in_secret_store") != std::string::npos;
      }, std::chrono::seconds(30)));
      const auto stored_secret = platform::secret_store::lookup("tavrin-account");
      ASSERT_TRUE(stored_secret.has_value() && stored_secret->has_value()) << "the tokens went to the keyring";
    }
    account::reload_for_tests();
    ASSERT_TRUE(account::is_signed_in());
    ASSERT_TRUE(std::filesystem::exists(data_ / "tavrin-account.json"));

    auto state = on(Pane::general);
    state.account.kind = AccountView::Kind::signing_in;
    ASSERT_TRUE(press(state, "tavrin-cancel-sign-in"));
    EXPECT_TRUE(account::is_signed_in()) << "a cancel after the sign-in finished does nothing";

    state.account = AccountView{AccountView::Kind::signed_in, "user@example.com", "Test User", {}};
    ASSERT_TRUE(press(state, "tavrin-sign-out"));
    EXPECT_FALSE(account::is_signed_in());
    EXPECT_FALSE(std::filesystem::exists(data_ / "tavrin-account.json"));
    if (keyring) {
      const auto left = platform::secret_store::lookup("tavrin-account");
      ASSERT_TRUE(left.has_value()) << left.error();
      EXPECT_FALSE(left->has_value()) << "the keyring keeps no tokens";
    }
    account::reload_for_tests();
    EXPECT_FALSE(account::is_signed_in()) << "nothing is read back after a restart";
  }
}

// Launch at login asks the host for the opposite of what the switch shows: the waiting request
// while one waits, else the autostart entry's status (2: not known, or the last request failed).
// The window's messages (a dictation's failure among them) stand over the panes, the newest
// three, one for each cause: a cause that repeats replaces its message and makes it the newest.
// Each closes by its own button.
TEST_F(WindowHandlers, TheWindowsMessagesShowOnceForEachCauseAndEachClosesByItself) {
  auto state = on(Pane::general);
  EXPECT_EQ(keyed(view(state), "window-notices"), nullptr);
  state.show_notice("first", "first");
  state.show_notice("dictation", "Dictation failed: the service could not be reached.");
  state.show_notice("third", "third");
  state.show_notice("fourth", "fourth");
  state.show_notice("dictation", "Your Tavrin sign-in expired. Sign in again");
  const auto title = [&](std::string_view notice) -> std::string {
    const El built = view(state);
    const El* found = keyed_in(built, notice, "title");
    return found && found->text_part ? found->text_part->text : "<none>";
  };
  ASSERT_EQ(state.notices.size(), 4U);
  EXPECT_EQ(title("window-notice-0"), "<none>");  // beyond the newest three
  EXPECT_EQ(title("window-notice-1"), "third");
  EXPECT_EQ(title("window-notice-3"), "Your Tavrin sign-in expired. Sign in again");
  ASSERT_TRUE(press_in(state, "window-notice-3", "dismiss"));
  EXPECT_EQ(state.notices,
            (std::vector<WindowNotice>{{"first", "first"}, {"third", "third"}, {"fourth", "fourth"}}));
}

TEST_F(WindowHandlers, LaunchAtLoginAsksForTheOppositeOfWhatTheSwitchShows) {
  struct Case {
    std::uint8_t status;
    std::uint8_t wanted;  // 2: nothing waits
    std::uint8_t asked;
  };
  for (const auto& c : {Case{2, 2, 1}, Case{1, 2, 0}, Case{0, 2, 1}, Case{2, 1, 0}, Case{2, 0, 1}}) {
    SCOPED_TRACE(testing::Message() << "status " << int(c.status) << ", waiting " << int(c.wanted));
    hosts_.window->log.clear();
    auto state = on(Pane::general);
    state.host_record.launch_at_login = c.status;
    state.host_record.launch_at_login_wanted = c.wanted;
    ASSERT_TRUE(press(state, "launch-at-login"));
    ASSERT_EQ(hosts_.window->log.size(), 1U);
    EXPECT_EQ(hosts_.window->log[0], host::HostRequest::with_value(host::LAUNCH_AT_LOGIN, 0, c.asked));
  }
}

}  // namespace
}  // namespace tavrin::kivra_ui::window_handlers_test
