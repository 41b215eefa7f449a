#include "kivra_ui/stories/scenes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "base/file.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/runtime/text/steps.hpp"
#include "kivra/render/golden_frame_test.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/window/element_listing.hpp"
#include "kivra_ui/fixtures/gpu_frame_test.hpp"
#include "kivra_ui/main_view.hpp"
#include "transcription/language_id.hpp"
#include "kivra_ui/meeting_summary/summary.hpp"
#include "kivra_ui/meetings/picker.hpp"
#include "kivra_ui/meetings/speakers.hpp"
#include "kivra_ui/onboarding/scenes.hpp"
#include "kivra_ui/general/portal_texts.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"
#include "support/ui_language.hpp"

namespace tavrin::kivra_ui::scenes {
namespace {

TEST(PlaygroundStories, TheShippedRegistryInTableOrder) {
  const auto& stories = playground_stories();
  ASSERT_EQ(stories.size(), STORY_COUNT);
  for (std::size_t i = 0; i < STORY_COUNT; ++i) EXPECT_EQ(stories[i].title, STORY_ORDER[i].title);
  EXPECT_EQ(&playground_stories(), &stories) << "built once";
  std::set<std::string_view> ids, titles;
  for (const auto& row : STORY_ORDER) {
    EXPECT_TRUE(ids.insert(row.id).second) << row.id;
    EXPECT_TRUE(titles.insert(row.title).second) << row.title;
  }
  EXPECT_EQ(STORY_ORDER[17].id, "shortcut-row");
  EXPECT_EQ(STORY_ORDER[33].title, "Window/Shortcut mode/Key");
}

TEST(PlaygroundStories, UnlistedIdsComeLastInRegistryOrder) {
  const SceneEntry registry[] = {{"zeta"}, {"history"}, {"live"}, {"alpha"}, {"linux-settings"}};
  const auto stories = order_stories(registry);
  ASSERT_EQ(stories.size(), 4U);
  EXPECT_EQ(stories[0].title, "Window/General/Settings");
  EXPECT_EQ(stories[1].title, "Window/History/History");
  EXPECT_EQ(stories[2].title, "zeta");
  EXPECT_EQ(stories[3].title, "alpha");
  EXPECT_EQ(story_position("live"), 126U);
  EXPECT_EQ(story_position("windows-onboarding-microphone"), 125U);
}

}  // namespace
}  // namespace tavrin::kivra_ui::scenes

// ---- The registry's scenes and their sample data.

namespace tavrin::kivra_ui::scenes {
namespace {

kivra::el::El scene_view(DesktopWindowState& state) {
  return main_window_view(ViewContext{kivra_theme_rozodedu::kit(false), 1.0F}, state);
}

// A scene's window on the headless harness, its update step running as the app's does.
struct SceneWindow {
  // A taller window shows a long page whole, so that a press reaches its lower rows.
  explicit SceneWindow(DesktopWindowState state, float height = 760, float width = 980)
      : harness(std::move(state), scene_view, width, height) {
    harness.runtime().set_tick_hook([](double clock, kivra::states::States& states, kivra::el::tx::Tx& tx) {
      return states.get<DesktopWindowState>().update(tx, clock);
    });
    for (int i = 0; i < 3; ++i) harness.advance(0.25);
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& e : keyed_elements(harness.runtime())) out.push_back(e.text);
    return out;
  }
  bool shows(std::string_view text) {
    for (const auto& t : texts()) {
      if (t.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // The box of the element keyed `key` inside one keyed `within` (any when empty).
  std::optional<control::developer::response::Element> box(std::string_view key, std::string_view within = "") {
    for (const auto& e : keyed_elements(harness.runtime())) {
      if (e.key == key && e.key_path.find(within) != std::string::npos) return e;
    }
    return std::nullopt;
  }
  kivra::testing::Harness<DesktopWindowState> harness;
};

DesktopWindowState built(std::string_view name) {
  DesktopWindowState state = DesktopWindowState::preview();
  const SceneEntry* scene = find_scene(name);
  EXPECT_NE(scene, nullptr) << name;
  if (scene != nullptr) scene->build(state);
  return state;
}

// Scenes run over a scratch data folder that holds a settings file, in English unless a scene
// changes it.
class Scenes : public ::testing::Test {
 protected:
  Scenes() {
    settings_ = data_.path() / "settings.json";
    std::ofstream(settings_) << R"({"ui_language": "en", "indicator_position": "bottom"})";
    written_ = std::filesystem::last_write_time(settings_);
  }
  void expect_settings_untouched() {
    EXPECT_EQ(base::file::read_file(settings_).value_or(""), R"({"ui_language": "en", "indicator_position": "bottom"})");
    EXPECT_EQ(std::filesystem::last_write_time(settings_), written_);
  }
  support::UiLanguageGuard language_;
  support::TempDir data_;
  support::ScopedEnv folder_{"TAVRIN_APPLICATION_SUPPORT_DIR", data_.path().string()};
  std::filesystem::path settings_;
  std::filesystem::file_time_type written_;
};

// The running app's stand-in: the shell requests it was handed.
struct StandInHost : DesktopHost {
  std::vector<host::ShellRequest> requests;
  std::optional<base::Report> handle(const host::ShellRequest& request) override {
    requests.push_back(request);
    return std::nullopt;
  }
  host::CaptureEvent take_recorder_event() override { return {}; }
};

TEST(SceneRegistry, OneFixedOrderOfNamesWithTheStoriesAsItsAliases) {
  ASSERT_EQ(SCENES.size(), 127U);
  EXPECT_EQ(SCENES[0].id, "live");
  EXPECT_EQ(SCENES[1].id, "portal");
  EXPECT_EQ(SCENES[2].id, "portal-mouse");
  EXPECT_EQ(SCENES[65].id, "meetings");
  EXPECT_EQ(SCENES[126].id, "linux-onboarding-meetings");
  std::set<std::string_view> names, aliases;
  for (const auto& scene : SCENES) {
    EXPECT_TRUE(names.insert(scene.id).second) << scene.id;
    EXPECT_NE(scene.build, nullptr) << scene.id;
  }
  for (const auto& story : STORY_ORDER) aliases.insert(story.id);
  names.erase("live");
  EXPECT_EQ(names, aliases) << "the same set without \"live\"";
  EXPECT_EQ(find_scene("no-such-scene"), nullptr);
  const std::vector<std::string> asked{"portal-mouse", "nope", "live"};
  const auto table = kivra_scenes(asked);
  ASSERT_EQ(table.size(), 2U);
  EXPECT_EQ(table[0].name, "portal-mouse");
  EXPECT_EQ(table[1].name, "live");
}

TEST_F(Scenes, EverySceneBuildsAndDrawsWithoutWritingOrReachingTheApp) {
  // A scene is a preview: however it is built, drawn and updated, its links only queue, even
  // while a running app offers its host.
  auto stand_in = std::make_shared<StandInHost>();
  set_live_desktop_host(stand_in);
  for (const auto& scene : SCENES) {
    SCOPED_TRACE(std::string(scene.id));
    if (scene.id == "live") continue;  // waits for the running app; checked on its own below
    SceneWindow window(built(scene.id));
    const auto& state = window.harness.state();
    EXPECT_EQ(state.origin, DesktopWindowState::Origin::preview);
    EXPECT_FALSE(state.desktop_link.is_attached());
    EXPECT_FALSE(state.host_link.is_attached());
    EXPECT_FALSE(keyed_elements(window.harness.runtime()).empty()) << "at least its pane";
  }
  set_live_desktop_host(nullptr);
  EXPECT_TRUE(stand_in->requests.empty()) << "the host stand-in received nothing";
  expect_settings_untouched();
}

// The meetings and settings stories in their states; each replaces the state it is given, and a
// switch pressed in one keeps its save in memory.
TEST_F(Scenes, TheMeetingsAndSettingsStoriesShowTheirSituation) {
  {
    SceneWindow own(built("meetings-summaries-own-ai"));
    EXPECT_TRUE(own.shows("Ready, answered in 0.9 s")) << "the sample agent's check";
    own.harness.state().open_popup = OpenLayer(9, 0, 0, "agent-model");
    own.harness.runtime().request_rebuild();
    own.harness.advance(0.25);
    EXPECT_TRUE(own.shows("Haiku"));
    EXPECT_TRUE(own.shows("Sonnet"));
    EXPECT_TRUE(SceneWindow(built("meetings-summaries-no-agent")).shows("over ACP"));
    EXPECT_TRUE(SceneWindow(built("meetings-summaries-agent-problem")).shows("Not signed in"));
  }
  {
    SceneWindow actions(built("meetings-actions"));
    EXPECT_TRUE(actions.shows("Delete…")) << "the meeting's actions open";
    auto state = built("meetings-actions");
    find_scene("meetings-editing")->build(state);
    EXPECT_FALSE(state.open_popup) << "nothing of the story before";
    EXPECT_EQ(state.meetings.edit_mode, std::optional<std::string>("preview-notes"));
    EXPECT_TRUE(state.meetings.line_editor.editing);
    EXPECT_EQ(state.meetings.line_editor.line, 2U);
    SceneWindow editing(std::move(state));
    bool field = false;
    for (const auto& e : keyed_elements(editing.harness.runtime())) {
      if (e.key == "line-field" && e.key_path.find("/line2/") != std::string::npos) field = true;
    }
    EXPECT_TRUE(field) << "line 2 open in its field";
  }
  {
    const auto chapters = built("meetings-chapters");
    const auto notes = std::ranges::find(chapters.meetings.meetings, std::string("preview-notes"), &meetings_host::MeetingListItem::id);
    ASSERT_NE(notes, chapters.meetings.meetings.end());
    ASSERT_EQ(notes->chapters.size(), 3U);
    EXPECT_EQ(notes->chapters[1].start_ms, 31'000U);
    EXPECT_EQ(notes->chapters[2].start_ms, 95'000U);
    EXPECT_EQ(built("toggle-cancel").saved.shortcut_mode, app_settings::ShortcutMode::toggle);
    EXPECT_EQ(built("linux-test-build").build_kind, 2);
    EXPECT_FALSE(built("meetings-off").saved.meetings.enabled);
    EXPECT_TRUE(built("meetings-summaries").open_popup);
  }
  {
    SceneWindow general(built("linux-general-settings"));
    std::string pressed;
    for (const auto& e : keyed_elements(general.harness.runtime())) {
      if (e.role == "switch" || e.role == "checkbox") {
        pressed = e.key;
        break;
      }
    }
    ASSERT_FALSE(pressed.empty()) << "a switch on General settings";
    const auto before = general.harness.state().saved;
    general.harness.click(pressed);
    general.harness.advance(0.25);
    EXPECT_FALSE(general.harness.state().saved == before) << pressed << ": the switch's save is kept in memory";
    expect_settings_untouched();
  }
}

// The settings and speaker situations: each story shows what its name names.
TEST_F(Scenes, TheSettingsAndSpeakerStoriesShowTheirSituation) {
  {
    SceneWindow ducking(built("linux-settings-ducking"));
    EXPECT_TRUE(ducking.shows("Lower audio")) << "other audio is lowered while dictating";
    EXPECT_TRUE(ducking.shows("Lower to"));
    SceneWindow paused(built("linux-settings-pause-browser"));
    EXPECT_FALSE(paused.shows("Lower to"));
    EXPECT_EQ(built("linux-settings-pause-browser").saved.recording_audio_behavior,
              app_settings::RecordingAudioBehavior::pause_media);
  }
  {
    const auto recording = built("linux-settings-recording");
    EXPECT_EQ(recording.recorder.phase, 1);
    EXPECT_EQ(recording.recorder.held.option, app_settings::hotkeys::ModifierSide::left);
    SceneWindow window(built("linux-settings-recording"));
    EXPECT_TRUE(window.shows("Left Alt …")) << "the held modifier, waiting for the rest";
  }
  {
    SceneWindow missing(built("linux-settings-permissions"));
    EXPECT_TRUE(missing.shows("Permissions needed"));
    SceneWindow stale(built("linux-settings-permissions-stale"));
    EXPECT_TRUE(stale.shows("An older Tavrin entry can keep this off"));
    EXPECT_EQ(built("linux-settings-dev-channel").saved.updates.channel, app_settings::UpdateChannel::dev);
  }
  {
    const auto empty = built("meetings-vocabulary-empty");
    EXPECT_TRUE(empty.meetings_view);
    EXPECT_TRUE(empty.saved.vocabulary.empty());
    SceneWindow allow(built("meetings-allow"));
    EXPECT_TRUE(allow.shows("Required to hear the other participants."));
    EXPECT_EQ(built("meetings-calendar-denied").host_record.calendar_status, 1);
  }
  {
    const auto menu = built("meetings-speaker-menu");
    ASSERT_TRUE(menu.open_popup);
    EXPECT_EQ(menu.open_popup->kind, 6);
    EXPECT_EQ(menu.open_popup->length, 1U);
    const auto remember = built("meetings-speakers-remember");
    ASSERT_TRUE(remember.open_popup);
    EXPECT_EQ(remember.open_popup->length, 5U);
    ASSERT_TRUE(remember.meetings.pending_consent);
    EXPECT_EQ(remember.meetings.pending_consent->speaker, std::optional<std::string>("SPEAKER_02"));
    const auto link = built("linux-labs-link");
    EXPECT_TRUE(link.labs_available && link.started_with_labs && !link.force_section_switch) << "the link, not the page";
    SceneWindow asking(built("meetings-speakers-remember"));
    EXPECT_TRUE(asking.shows("to recognize Elo in your later meetings")) << "the picker asks before it remembers";
    SceneWindow saved(built("meetings-speakers-saved"));
    EXPECT_TRUE(saved.shows("Hugo Sepp"));
    const auto add = built("meetings-speakers-add");
    ASSERT_TRUE(add.meetings.add_speaker);
    EXPECT_EQ(add.meetings.add_speaker->recording->extension(), ".m4a");
    const auto adding = built("meetings-speakers-adding");
    ASSERT_TRUE(adding.meetings.adding_speaker);
    EXPECT_EQ(adding.meetings.adding_speaker->name, "Maarja Tamm");
  }
  expect_settings_untouched();
}

TEST_F(Scenes, LiveWaitsFiveSecondsOfClockForTheRunningApp) {
  static double slept = 0;
  slept = 0;
  LiveWait wait;
  wait.poll = [] { return std::shared_ptr<const desktop::RuntimeStatus>(); };
  wait.sleep = [](double s) { slept += s; };
  DesktopWindowState state;
  live_scene(state, wait);
  EXPECT_NEAR(slept, 5.0, 0.03);
  EXPECT_EQ(state.runtime_text, std::optional<std::string>("Tavrin's runtime is not running"));
  EXPECT_EQ(state.saved.indicator_position, app_settings::IndicatorPosition::bottom) << "the settings file was read";

  slept = 0;
  wait.poll = [] {
    desktop::RuntimeStatus status;
    status.state = "Enabled";
    return slept >= 0.5 ? std::make_shared<const desktop::RuntimeStatus>(status) : nullptr;
  };
  live_scene(state, wait);
  EXPECT_NEAR(slept, 0.5, 0.03);
  ASSERT_TRUE(state.runtime_status);
  EXPECT_EQ(state.runtime_status->state, "Enabled");
  EXPECT_FALSE(state.runtime_text);
  EXPECT_TRUE(state.desktop_link.is_queued()) << "an app that offers no host leaves the link queued";
  expect_settings_untouched();
}

TEST_F(Scenes, TheOfferedHostIsHandedOutOnlyWhileTheAppKeepsIt) {
  // The app offers its main host when the window's hosts attach; it is never kept alive for a
  // scene after the window lets go of it.
  auto host = std::make_shared<StandInHost>();
  set_live_desktop_host(host);
  EXPECT_EQ(live_desktop_host().get(), host.get());
  host.reset();
  EXPECT_EQ(live_desktop_host(), nullptr);
}

TEST_F(Scenes, LiveAttachesToTheRunningAppOnceItAnswersAndStillWritesNoSettings) {
  auto stand_in = std::make_shared<StandInHost>();
  set_live_desktop_host(stand_in);
  LiveWait wait;
  wait.sleep = [](double) {};
  wait.poll = [] { return std::shared_ptr<const desktop::RuntimeStatus>(); };
  DesktopWindowState state;
  live_scene(state, wait);
  EXPECT_TRUE(state.desktop_link.is_queued()) << "no answer: nothing to attach to";
  EXPECT_TRUE(stand_in->requests.empty());

  wait.poll = [] {
    desktop::RuntimeStatus status;
    status.state = "Enabled";
    return std::make_shared<const desktop::RuntimeStatus>(status);
  };
  live_scene(state, wait);
  set_live_desktop_host(nullptr);
  ASSERT_TRUE(state.desktop_link.is_attached());
  EXPECT_EQ(state.desktop_link.host(), stand_in.get());
  state.send_host_request(host::ShellRequest(host::ShellRequest::Kind::start_recording_shortcut, 2));
  ASSERT_EQ(stand_in->requests.size(), 1U) << "a request reaches the running app";
  EXPECT_EQ(stand_in->requests[0].slot, 2);
  // A settings change stays the preview's own: the file is not written, so the app is not told.
  auto settings = state.collect_settings();
  settings.indicator_position = app_settings::IndicatorPosition::top;
  EXPECT_TRUE(state.save_settings(std::move(settings)));
  EXPECT_EQ(stand_in->requests.size(), 1U);
  expect_settings_untouched();
}

TEST_F(Scenes, ThePortalScenesGiveWhatTheDesktopGranted) {
  // The settings page places these texts under its shortcut rows.
  const ViewContext context{kivra_theme_rozodedu::kit(false), 1.0F};
  const auto portal = built("portal");
  EXPECT_EQ(general::portal_grant_status(portal, context, 0)->first, "Your desktop granted F12");
  EXPECT_EQ(general::portal_grant_status(portal, context, 1)->first, "Your desktop granted Ctrl+Alt+V");
  EXPECT_FALSE(general::portal_refusal_notice(portal, context, 0));
  kivra::testing::Harness<DesktopWindowState> notice(
      built("portal-mouse"), [](DesktopWindowState& st) {
        return *general::portal_refusal_notice(st, ViewContext{kivra_theme_rozodedu::kit(false), 1.0F}, 0);
      }, 600, 200);
  notice.advance(0.1);
  const auto& mouse = notice.state();
  EXPECT_EQ(mouse.saved.dictation_hotkey.key->label, "Mouse 4");
  EXPECT_EQ(mouse.saved.dictation_hotkey.key->code, app_settings::hotkeys::mouse_button_code(4));
  bool wayland = false;
  for (const auto& e : keyed_elements(notice.runtime())) {
    wayland = wayland || e.text == "Configure mouse shortcuts in your Wayland desktop using the tavrin commands";
  }
  EXPECT_TRUE(wayland);
}

// The Dictation page's preview tells one story: the listener it calls enabled offers to disable
// it, and the shortcut field holds the key the desktop granted, which its line names.
TEST_F(Scenes, TheDictationPreviewAgreesWithItself) {
  SceneWindow window(built("linux-settings"));
  const auto text = [&](std::string_view key, std::string_view within = "") {
    const auto box = window.box(key, within);
    return box ? box->text : "(not shown)";
  };
  EXPECT_EQ(text("status", "/listening/"), "Enabled");
  EXPECT_EQ(text("toggle-listening"), "Disable");
  EXPECT_EQ(text("dictation-hotkey"), "F12");
  EXPECT_EQ(text("description", "/dictation-shortcut/"), "Your desktop granted F12");
}

// At the window's smallest size the detail card keeps the page's right margin, and a failed
// meeting's error reads across the detail's width with "Transcribe again" under it.
TEST_F(Scenes, AtTheSmallestWindowTheMeetingDetailKeepsItsMarginAndTheErrorItsWidth) {
  SceneWindow window(built("meetings-transcribe-again"), 560, 860);
  const auto card = window.box("detail-card");
  const auto panel = window.box("transcription-error");
  const auto words = window.box("words", "transcription-error");
  const auto again = window.box("transcribe-again", "transcription-error");
  ASSERT_TRUE(card && panel && words && again);
  EXPECT_LE(card->x + card->width, 860 - 16 + 0.5) << "the page's margin";
  EXPECT_GE(words->width, panel->width - 0.5) << "the error takes the row's width";
  EXPECT_GE(again->y, words->y + words->height) << "the button under the words";
}

// In a tiling compositor's narrow column the sidebar is a rail and the list pages put their list
// above the detail: every element within the window, the list clear of the card.
TEST_F(Scenes, InANarrowColumnTheListPagesStackTheirListAboveTheDetail) {
  for (const char* story : {"meetings-transcribe-again", "history"}) {
    SCOPED_TRACE(story);
    SceneWindow window(built(story), 760, 426);
    const auto rail = window.box("sidebar");
    const auto list = window.box("list-column");
    const auto card = window.box("detail-card");
    ASSERT_TRUE(rail && list && card);
    EXPECT_FLOAT_EQ(rail->width, 48.0F);
    EXPECT_GE(list->x, rail->x + rail->width);
    EXPECT_LE(list->y + list->height, card->y + 0.5) << "the list above the card";
    EXPECT_LE(card->x + card->width, 426 - 16 + 0.5) << "the page's margin";
    std::size_t checked = 0;
    for (const auto& e : keyed_elements(window.harness.runtime())) {
      if (e.width <= 0 || !e.key_path.contains("pane-side/")) continue;
      ++checked;
      EXPECT_GE(e.x, rail->x + rail->width - 0.5) << e.key_path;
      EXPECT_LE(e.x + e.width, 426 + 0.5) << e.key_path;
    }
    EXPECT_GT(checked, 20u);
  }
}

// The pictures of the smallest window in one language, drawn as the app draws them.
template <::tavrin::desktop::i18n::UiLanguage Language>
kivra::el::El view_in(DesktopWindowState& state) {
  ::tavrin::desktop::i18n::UI_LANGUAGE.store(Language);
  return scene_view(state);
}

// In Russian at the smallest window the Meetings switch keeps its width and splits it evenly
// under the sliding indicator, whatever its labels' lengths; the title beside it gives way.
TEST_F(Scenes, InRussianAtTheSmallestWidthTheMeetingsSwitchSplitsEvenlyBesideTheTitle) {
  kivra::testing::Harness<DesktopWindowState> h(built("meetings"), view_in<::tavrin::desktop::i18n::UiLanguage::russian>, 860, 560);
  for (int i = 0; i < 3; ++i) h.advance(0.25);
  std::map<std::string, control::developer::response::Element> boxes;
  for (const auto& e : keyed_elements(h.runtime())) {
    if (e.key_path.contains("pane-header/")) boxes.try_emplace(e.key, e);
  }
  ASSERT_TRUE(boxes.contains("meetings-view") && boxes.contains("segment0") && boxes.contains("segment1") && boxes.contains("indicator"));
  EXPECT_EQ(boxes["segment1"].text, "Настройки") << "drawn in Russian";
  EXPECT_FLOAT_EQ(boxes["meetings-view"].width, 232.0F) << "the switch keeps its width";
  EXPECT_FLOAT_EQ(boxes["segment0"].width, boxes["segment1"].width) << "the longer label takes no more than its half";
  EXPECT_FLOAT_EQ(boxes["indicator"].width, boxes["segment0"].width);
  EXPECT_FLOAT_EQ(boxes["indicator"].x, boxes["segment0"].x) << "the indicator covers the selected segment";
  EXPECT_LE(boxes["pane-title"].x + boxes["pane-title"].width, boxes["meetings-view"].x + 0.5F) << "the title gives way";
}

// The History header's retention field is as wide as its longest text, one width for every
// retention, beside the title in every language.
TEST_F(Scenes, TheHistoryRetentionFieldFitsItsTextsBesideTheTitle) {
  namespace i18n = ::tavrin::desktop::i18n;
  using Box = control::developer::response::Element;
  const auto header = [](kivra::el::El (*view)(DesktopWindowState&), app_settings::HistoryRetention retention) {
    DesktopWindowState state = built("history");
    state.edit.history_retention = retention;
    kivra::testing::Harness<DesktopWindowState> h(std::move(state), view, 860, 560);
    for (int i = 0; i < 3; ++i) h.advance(0.25);
    std::map<std::string, Box> boxes;
    for (const auto& e : keyed_elements(h.runtime())) {
      if (e.key_path.contains("pane-header/")) boxes.try_emplace(e.key, e);
    }
    return boxes;
  };
  struct Case {
    const char* name;
    kivra::el::El (*view)(DesktopWindowState&);
  };
  for (const Case c : {Case{"en", view_in<i18n::UiLanguage::english>}, Case{"et", view_in<i18n::UiLanguage::estonian>},
                       Case{"ru", view_in<i18n::UiLanguage::russian>}}) {
    SCOPED_TRACE(c.name);
    auto forever = header(c.view, app_settings::HistoryRetention::forever);
    auto off = header(c.view, app_settings::HistoryRetention::off);
    ASSERT_TRUE(forever.contains("history-retention-field") && forever.contains("value") && forever.contains("pane-title"));
    const Box& field = forever["history-retention-field"];
    EXPECT_EQ(field.role, "combobox");
    EXPECT_FLOAT_EQ(off["history-retention-field"].width, field.width) << "one width whichever retention it shows";
    EXPECT_LT(field.width, forever["value"].width + 60.0F) << "no wider than its text and chevron need";
    EXPECT_LE(forever["pane-title"].x + forever["pane-title"].width, field.x + 0.5F);
    EXPECT_LE(field.x + field.width, 860 - 24 + 0.5F) << "inside the page's margin";
  }
}

// Onboarding fitted to a short screen's work area keeps its footer in view under a page that
// scrolls, and its last row reachable.
TEST_F(Scenes, OnboardingAtTheSmallestHeightScrollsItsPageAboveTheFooter) {
  SceneWindow window(built("onboarding-meetings"), 560, 980);
  const auto area = window.box("page-scroll");
  const auto foot = window.box("page-foot");
  const auto start = window.box("onboarding-finish");
  const auto last = window.box("label", "launch");
  ASSERT_TRUE(area && foot && last) << "the page's scroll area, its footer and its last row";
  EXPECT_LE(area->y + area->height, foot->y + 0.5) << "the page ends above the footer";
  EXPECT_LE(foot->y + foot->height, 560 + 0.5) << "the footer in the window";
  EXPECT_GT(last->y + last->height, area->y + area->height) << "the last row lies below the fold, to scroll to";
  if (start) EXPECT_LE(start->y + start->height, 560 + 0.5);
}

// In Russian, the longest of the interface's languages, at the window's smallest width, no
// text of a switch's row runs under the switch or past the page's right margin.
TEST_F(Scenes, InRussianAtTheSmallestWidthRowTextsLeaveTheSwitchesAndTheCardsRoom) {
  namespace i18n = ::tavrin::desktop::i18n;
  using Box = control::developer::response::Element;
  const auto overlaps = [](const Box& a, const Box& b) {
    return a.x < b.x + b.width - 0.5F && b.x < a.x + a.width - 0.5F && a.y < b.y + b.height - 0.5F && b.y < a.y + a.height - 0.5F;
  };
  int switches = 0;
  for (const auto& scene : SCENES) {
    const std::string_view id = scene.id;
    if (!id.contains("settings") || id == "live") continue;
    SCOPED_TRACE(std::string(id));
    DesktopWindowState state = built(id);
    i18n::UI_LANGUAGE.store(i18n::UiLanguage::russian);  // over the language the scene's settings chose
    SceneWindow window(std::move(state), 2400, 860);
    if (id == "meetings-settings") EXPECT_TRUE(window.shows("Расшифровка в реальном времени")) << "drawn in Russian";
    const auto elements = keyed_elements(window.harness.runtime());
    for (const auto& toggle : elements) {
      if (toggle.role != "switch") continue;
      ++switches;
      // The words of the switch's row; a row that is itself the switch holds its own.
      const std::string row = toggle.key_path.substr(0, toggle.key_path.rfind('/') + 1);
      for (const auto& text : elements) {
        if (text.text.empty() || !text.key_path.starts_with(row) || text.key_path == toggle.key_path ||
            text.key_path.starts_with(toggle.key_path + "/")) {
          continue;
        }
        EXPECT_FALSE(overlaps(text, toggle)) << text.key_path << " runs under " << toggle.key_path;
        EXPECT_LE(text.x + text.width, 860 - 24 + 0.5) << text.key_path;
      }
    }
  }
  EXPECT_GT(switches, 10);
}

TEST(SampleData, TheSampleMeetingsPane) {
  const auto pane = sample_meetings();
  EXPECT_EQ(pane.selected, std::optional<std::string>("preview-notes"));
  ASSERT_EQ(pane.meetings.size(), 4U);
  const char* ids[] = {"preview-live", "preview-notes", "preview-design", "preview-failed"};
  const char* durations[] = {"7:20", "38:20", "24:20", "2:20"};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& item = pane.meetings[i];
    EXPECT_EQ(item.id, ids[i]);
    const auto seconds = item.duration_ms / 1000;
    EXPECT_EQ(std::to_string(seconds / 60) + ":" + (seconds % 60 < 10 ? "0" : "") + std::to_string(seconds % 60),
              durations[i]);
    EXPECT_EQ(item.complete_final, item.status == 3) << item.id;
  }
  EXPECT_EQ(pane.meetings[0].status, 1) << "the recording meeting first";
  EXPECT_EQ(pane.meetings[1].open_target.tag, 0);
  EXPECT_EQ(pane.meetings[1].open_target.path.filename(), "Arcade launch plan.md");
  EXPECT_EQ(pane.meetings[1].preview_lines()->size(), 10U);
  EXPECT_EQ(pane.meetings[0].preview_lines()->size(), 6U);
  EXPECT_EQ(pane.meetings[2].preview_lines()->front().text, "Oh nice. How far along is it?");
  EXPECT_TRUE(pane.meetings[3].preview_lines()->empty()) << "the failed meeting has only its error";
  EXPECT_EQ(pane.meetings[3].error, std::optional<std::string>("ScreenCaptureKit stopped the capture."));
  // "Oh nice. How far along is it?" is two sentences: two entries 1500 ms apart.
  const auto& lines = pane.meetings[2].lines;
  ASSERT_GE(lines.size(), 2U);
  EXPECT_EQ(lines[0].text, "Oh nice.");
  EXPECT_EQ(lines[1].start_ms, 9000U + 1500U);
  EXPECT_EQ(lines[1].end_ms, 9000U + 1500U + 1400U);
}

TEST(SampleData, TheHistoryFollowsTheClock) {
  HistoryPane pane;
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  sample_history(pane);
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
  ASSERT_EQ(pane.rows.size(), 3U);
  const double minutes[] = {2.5, 42.5, 180.5};
  const char* apps[] = {"WezTerm", "Slack", "Firefox"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto ago_early = static_cast<double>(before - static_cast<long long>(pane.rows[i].timestamp_ms));
    const auto ago_late = static_cast<double>(after - static_cast<long long>(pane.rows[i].timestamp_ms));
    EXPECT_LE(ago_early, minutes[i] * 60000);
    EXPECT_GE(ago_late, minutes[i] * 60000);
    EXPECT_EQ(pane.rows[i].application, std::optional<std::string>(apps[i]));
    EXPECT_EQ(pane.rows[i].model, std::optional<std::string>("Parakeet v3"));
  }
  EXPECT_EQ(pane.listed, (std::vector<std::uint64_t>{3, 2, 1}));
  EXPECT_EQ(pane.rows[1].processing->profile, "Chat");
  EXPECT_EQ(pane.rows[1].processing->latency_ms, 910U);
  EXPECT_EQ(sample_history_entry(1000, 9, 2, "a", "a", std::nullopt).timestamp_ms, 0U) << "never before 1970";
}

TEST_F(Scenes, TheSceneStatesOfTheirParts) {
  {
    const auto s = built("meetings-transcribe-again");
    EXPECT_EQ(s.meetings.selected, std::optional<std::string>("preview-failed"));
    const auto& failed = s.meetings.meetings[3];
    EXPECT_TRUE(failed.has_audio);
    EXPECT_EQ(failed.duration_ms / 60000, 73U);
    EXPECT_EQ(failed.duration_ms / 1000 % 60, 41U);
    EXPECT_TRUE(failed.error->starts_with("Couldn't reach "));
    EXPECT_TRUE(failed.error->ends_with(": the connection failed (failed to lookup address information: nodename nor "
                                        "servname provided, or not known)"));
  }
  {
    const auto s = built("meetings-low-space");
    EXPECT_EQ(s.meetings.selected, std::optional<std::string>("preview-live"));
    EXPECT_EQ(s.meetings.meetings[0].id, "preview-live");
    EXPECT_EQ(s.meetings.meetings[0].stopped_for_space, std::optional<std::uint64_t>(1'400'000'000));
    EXPECT_FALSE(s.meetings.meetings[1].stopped_for_space);
  }
  {
    const auto s = built("meetings-delete");
    EXPECT_EQ(s.meetings.delete_prompt, std::optional<std::string>("preview-notes"));
    EXPECT_EQ(s.meetings.selected, std::optional<std::string>("preview-notes")) << "armed, not selected anew";
    EXPECT_EQ(s.meetings.meetings.size(), 4U);
  }
  {
    DesktopWindowState s;
    mic_level_scene(s, data_.path() / "missing.wav");
    EXPECT_EQ(s.section, static_cast<std::uint8_t>(Pane::general));
    EXPECT_TRUE(s.meter.active);
    EXPECT_FALSE(s.meter.samples);
    mic_level_scene(s, mic_level_sample());
    ASSERT_TRUE(s.meter.samples) << "the committed recording";
    EXPECT_EQ(s.meter.sample_rate, 16000U);
    EXPECT_GT(s.meter.samples->size(), 16000U);
  }
  {
    const auto sheet = built("sound-sets");
    EXPECT_EQ(sheet.section, static_cast<std::uint8_t>(Pane::general));
    EXPECT_TRUE(sheet.sound_sets_open);
    EXPECT_EQ(sheet.sound_preview, sound_sets::hud::kNoPreview);
    EXPECT_FALSE(sheet.sound_set_preview);
    const auto playing = built("sound-sets-playing");
    EXPECT_EQ(playing.section, static_cast<std::uint8_t>(Pane::general));
    EXPECT_TRUE(playing.sound_sets_open);
    EXPECT_EQ(playing.sound_preview, sound_sets::hud::kWholeSet);
    EXPECT_EQ(playing.sound_preview_set, static_cast<std::uint8_t>(app_settings::SoundSet::wood));
    EXPECT_EQ(playing.sound_preview_elapsed, 900.0);
    EXPECT_TRUE(playing.sound_preview_frozen);
    ASSERT_TRUE(playing.sound_set_preview);
    EXPECT_TRUE(playing.sound_set_preview->snapshot) << "the miniature has a frame to draw";
    SceneWindow window(built("sound-sets-playing"));
    EXPECT_TRUE(window.shows("Sounds"));
    EXPECT_TRUE(window.shows("Stop")) << "the held set reads as playing";
  }
  {
    const auto s = built("labs-keyboard-language");
    EXPECT_TRUE(s.force_section_switch) << "the Labs page";
    EXPECT_EQ(s.labs_page.chip, 0) << "its dictation group chosen";
    EXPECT_TRUE(s.saved.keyboard_language.enabled);
    ASSERT_EQ(s.host_record.input_sources.size(), 3U);
    EXPECT_EQ(s.host_record.input_sources[1].name, "Russian - PC");
  }
  {
    SceneWindow window(built("linux-local-build"));
    EXPECT_TRUE(window.shows("Local build · updates off"));
  }
  {
    const auto s = built("meetings-tavrin-summary");
    const auto blocks = meeting_summary::parse_summary(*s.meetings.meetings[1].notes_text);
    std::map<std::size_t, int> kinds;
    for (const auto& b : blocks) ++kinds[b.index()];
    EXPECT_EQ(kinds[0], 4) << "headings";
    EXPECT_EQ(kinds[2], 1) << "paragraphs";
    EXPECT_EQ(kinds[1], 5) << "items";
    EXPECT_EQ(s.saved.meetings.summaries, app_settings::MeetingSummaries::tavrin);
  }
  expect_settings_untouched();
}

TEST_F(Scenes, TheEstonianMeetingsStepAsksForNeverOfferedAppsAndKeepsTheRest) {
  auto state = onboarding::scene("onboarding-meetings").value();
  state.saved.meetings.providers = {{"us.zoom.xos", "Zoom", app_settings::MeetingPolicy::always_record}};
  state.edit = state.saved;
  set_call_policies(state, app_settings::MeetingPolicy::never_offer, app_settings::MeetingPolicy::ask);
  const auto& providers = state.saved.meetings.providers;
  ASSERT_FALSE(providers.empty());
  EXPECT_EQ(providers.front().policy, app_settings::MeetingPolicy::always_record) << "kept";
  for (std::size_t i = 1; i < providers.size(); ++i) EXPECT_EQ(providers[i].policy, app_settings::MeetingPolicy::ask);
  const auto scene = built("onboarding-meetings-estonian");
  EXPECT_EQ(scene.saved.ui_language, std::optional<std::string>("et"));
  EXPECT_EQ(desktop::i18n::UI_LANGUAGE.load(), desktop::i18n::UiLanguage::estonian);
  expect_settings_untouched();
}

TEST_F(Scenes, TheDemoStateIsTheSameEachTimeAndItsCallChoicesAreSet) {
  const auto a = meeting_samples::demo_state();
  const auto b = meeting_samples::demo_state();
  EXPECT_EQ(a.saved, b.saved);
  EXPECT_EQ(a.meetings.meetings, b.meetings.meetings);
  EXPECT_EQ(a.microphone_list, b.microphone_list);
  EXPECT_TRUE(a.desktop_link.is_queued());
  const auto& providers = a.saved.meetings.providers;
  ASSERT_EQ(providers.size(), 2U);
  EXPECT_EQ(providers[0].label, "Slack huddles");
  EXPECT_EQ(providers[0].policy, app_settings::MeetingPolicy::ask);
  EXPECT_EQ(providers[1].key, providers[1].label);
  EXPECT_EQ(providers[1].policy, app_settings::MeetingPolicy::always_record);
  EXPECT_EQ(a.microphones->devices.size(), 3U);
  EXPECT_EQ(a.microphones->default_name, a.microphones->devices.front());
}

TEST(SpeakerSamples, FourDiarizedSpeakersWithAutomaticAndSavedNames) {
  const auto state = meeting_samples::speakers_demo_state();
  const auto& notes = state.meetings.meetings[1];
  ASSERT_EQ(notes.id, "preview-notes");
  ASSERT_EQ(notes.speakers.size(), 5U);
  EXPECT_EQ(notes.speakers[0].name, std::optional<std::string>("Aino Kiri"));
  EXPECT_TRUE(notes.speakers[0].auto_named);
  EXPECT_EQ(notes.speakers[0].confidence, 91);
  EXPECT_EQ(notes.speakers[1].name, std::optional<std::string>("Hugo Sepp"));
  EXPECT_EQ(meeting_samples::saved_speaker_of("SPEAKER_01"), std::optional<std::string>("saved-hugo"));
  EXPECT_FALSE(notes.speakers[3].name) << "SPEAKER_03 is unnamed";
  EXPECT_EQ(notes.speakers[4].source, meeting::MeetingSource::microphone);
  // The system lines take the pattern 0, 1, 0, 2, 3, 1.
  std::vector<std::string> turns;
  for (const auto& line : *notes.preview_lines()) turns.push_back(line.speaker.value_or("-"));
  EXPECT_EQ(turns, (std::vector<std::string>{"Aino Kiri", "Hugo Sepp", "-", "Aino Kiri", "-", "Elo", "-", "-", "-", "Hugo Sepp"}));
  EXPECT_EQ(meeting_samples::saved_speaker_samples().front().name, "Hugo Sepp");
  EXPECT_EQ(meetings::recognition_badge_text(notes.speakers[0].evidence, notes.speakers[0].confidence), "Auto · 91%");
}

// The rest of the settings, history and meetings scenes: each holds what its name promises, and
// the window shows the sample text that proves it.
TEST_F(Scenes, EachSceneHoldsItsSituationAndShowsItsSample) {
  using Check = bool (*)(const DesktopWindowState&);
  const struct {
    const char* scene;
    Check holds;
    const char* shown;  // a text the window shows, or none
  } rows[] = {
      {"portal-toggle-cancel", [](const DesktopWindowState& s) { return s.saved.shortcut_mode == app_settings::ShortcutMode::toggle; },
       nullptr},
      {"capturing", [](const DesktopWindowState& s) { return s.recorder.phase == 1 && s.recorder.slot == 0; }, nullptr},
      {"guide", [](const DesktopWindowState& s) { return s.section == static_cast<std::uint8_t>(Pane::guide); }, nullptr},
      {"history", [](const DesktopWindowState& s) { return s.section == static_cast<std::uint8_t>(Pane::history) && s.history.rows.size() == 3; },
       "Let's move the standup to ten thirty tomorrow."},
      {"history-menu", [](const DesktopWindowState& s) { return s.open_popup && s.open_popup->kind == 2; }, nullptr},
      {"history-clear", [](const DesktopWindowState& s) { return s.history.clear_armed && s.history.rows.size() == 3; }, nullptr},
      {"general-replace-words", [](const DesktopWindowState& s) { return s.replacements.dialog_open; }, "RozoDedu"},
      {"language-menu",
       [](const DesktopWindowState& s) { return s.open_popup && s.open_popup->kind == 9 && s.open_popup->text == "transcription-language"; },
       nullptr},
      {"linux-labs", [](const DesktopWindowState& s) { return s.saved.labs.skip_pauses && s.started_with_labs && s.force_section_switch; },
       nullptr},
      {"labs-page",
       [](const DesktopWindowState& s) {
         return s.saved.labs.spoken_formatting && s.saved.labs.smart_spacing && s.saved.labs.tap_or_hold && s.started_with_labs &&
                s.force_section_switch;
       },
       nullptr},
      {"linux-settings", [](const DesktopWindowState& s) { return s.saved.meetings.enabled && s.meetings.meetings.size() == 4; }, nullptr},
      {"meetings-vocabulary", [](const DesktopWindowState& s) { return s.meetings_view; }, "cappuccino"},
      {"menus",
       [](const DesktopWindowState& s) {
         return s.section == static_cast<std::uint8_t>(Pane::general) && s.open_popup && s.open_popup->kind == 0 && s.microphones &&
                s.microphones->devices == std::vector<std::string>{"Built-in Audio Analog Stereo", "Shure MV7"} &&
                s.microphones->default_name == std::optional<std::string>("Shure MV7");
       },
       "Shure MV7"},
      {"linux-settings-mic-released",
       [](const DesktopWindowState& s) { return s.saved.release_microphone_while_idle && !s.meter.active && !s.meter.samples; }, nullptr},
      {"linux-microphone-missing",
       [](const DesktopWindowState& s) { return s.saved.microphone == std::optional<std::string>("Shure MV7") && s.open_popup && s.open_popup->kind == 0; },
       nullptr},
      {"linux-microphone-lid-closed",
       [](const DesktopWindowState& s) {
         return s.microphones && s.microphones->default_name == std::optional<std::string>("Studio Display Microphone") &&
                s.microphones->lid_off_builtin == std::optional<std::string>("MacBook Pro Microphone") && s.microphones->lid_closed;
       },
       nullptr},
      {"linux-microphone-bluetooth",
       [](const DesktopWindowState& s) {
         return s.microphones && s.microphones->default_name == std::optional<std::string>("MacBook Pro Microphone") &&
                s.microphones->bluetooth_default == std::optional<std::string>(s.microphones->devices.front());
       },
       nullptr},
      {"linux-update-ready", [](const DesktopWindowState& s) { return s.update_view && s.update_view->status == UpdateStatus::ready; }, nullptr},
      {"linux-update-checking", [](const DesktopWindowState& s) { return s.update_view && s.update_view->status == UpdateStatus::checking; },
       nullptr},
      {"linux-update-downloading",
       [](const DesktopWindowState& s) { return s.update_view && s.update_view->status == UpdateStatus::downloading; }, nullptr},
      {"meetings-calendar",
       [](const DesktopWindowState& s) {
         return s.saved.meetings.calendar.connected && s.saved.meetings.calendar.excluded_calendars == std::vector<std::string>{"birthdays"} &&
                s.host_record.calendars.size() == 3 && s.host_record.upcoming.size() == 3 && s.host_record.calendar_status == 3 &&
                s.meetings_view;
       },
       "Design sync"},
      {"meetings-recording", [](const DesktopWindowState& s) { return s.meetings.selected == std::optional<std::string>("preview-live"); },
       nullptr},
      {"meetings-recording-no-preview",
       [](const DesktopWindowState& s) {
         const auto& live = s.meetings.meetings[0];
         return s.meetings.selected == std::optional<std::string>("preview-live") && live.live_transcript_off &&
                live.preview_lines() && live.preview_lines()->empty();
       },
       nullptr},
      {"meetings-rename",
       [](const DesktopWindowState& s) {
         return s.meetings.renaming == std::optional<std::string>("preview-notes") && s.meetings.title_field.text() == "Arcade launch plan";
       },
       nullptr},
      {"meetings-failed", [](const DesktopWindowState& s) { return s.meetings.selected == std::optional<std::string>("preview-failed"); },
       "ScreenCaptureKit stopped the capture."},
      {"meetings-incomplete",
       [](const DesktopWindowState& s) {
         const auto& notes = s.meetings.meetings[1];
         return s.meetings.selected == std::optional<std::string>("preview-notes") && notes.has_audio && notes.incomplete &&
                notes.incomplete->starts_with("Your Tavrin account is out of credits. Top up at ");
       },
       "Your Tavrin account is out of credits."},
      {"meetings-transcribe-again",
       [](const DesktopWindowState& s) { return s.meetings.meetings[3].retry_offered; }, "Transcribe again"},
      {"linux-no-microphone",
       [](const DesktopWindowState& s) {
         return s.section == static_cast<std::uint8_t>(Pane::general) && s.microphones &&
                s.microphones->no_microphone_source == std::optional<std::string>("USB Audio Speakers");
       },
       nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.scene);
    const auto state = built(row.scene);
    EXPECT_TRUE(row.holds(state));
    EXPECT_TRUE(state.desktop_link.is_queued());
    if (row.shown != nullptr) {
      SceneWindow window(built(row.scene), 2000);
      EXPECT_TRUE(window.shows(row.shown)) << row.shown;
    }
  }
  expect_settings_untouched();
}

// The sample meeting's picker: the automatic name reads its confidence, the saved one "Saved",
// and the unnamed speaker's picker has no footer to remember or rename it.
TEST_F(Scenes, TheSampleSpeakersBadgesAndFootersInThePicker) {
  // The element of that key whose path passes through `under` (a key), if any.
  const auto find = [](SceneWindow& window, std::string_view key, std::string_view under) {
    std::optional<control::developer::response::Element> found;
    for (const auto& e : keyed_elements(window.harness.runtime())) {
      if (e.key == key && e.key_path.find("/" + std::string(under) + "/") != std::string::npos) found = e;
    }
    return found;
  };
  // The picker of "SPEAKER_02" (line 5), with the saved speakers listed.
  auto state = built("meetings-speakers-remember");
  state.meetings.pending_consent.reset();
  SceneWindow elo(std::move(state));
  const auto aino = find(elo, "auto", "speaker-option0");
  ASSERT_TRUE(aino) << "Aino Kiri's row";
  EXPECT_EQ(aino->text, "Auto · 91%");
  const auto hugo = find(elo, "saved", "speaker-option1");
  ASSERT_TRUE(hugo) << "Hugo Sepp's row";
  EXPECT_EQ(hugo->text, "Saved");
  EXPECT_FALSE(find(elo, "auto", "speaker-option1")) << "saved, not guessed";
  EXPECT_TRUE(find(elo, "footer", "turn-popover5")) << "a named speaker's picker has its footer";

  // The picker of "SPEAKER_03" (line 7).
  auto unnamed = built("meetings-speakers-remember");
  unnamed.meetings.pending_consent.reset();
  unnamed.open_popup = OpenLayer(6, 0, 7);
  SceneWindow nameless(std::move(unnamed));
  ASSERT_TRUE(find(nameless, "saved", "turn-popover7")) << "the picker of turn 7 is open";
  std::string chip;
  for (const auto& e : keyed_elements(nameless.harness.runtime())) {
    if (e.key == "turn-speaker7") chip = e.text;
  }
  EXPECT_EQ(chip, "Speaker 4") << "SPEAKER_03, unnamed";
  const auto own = find(nameless, "label", "speaker-option4");
  ASSERT_TRUE(own) << "the microphone's speaker";
  EXPECT_EQ(own->text, "You");
  EXPECT_FALSE(find(nameless, "footer", "turn-popover7"));
  expect_settings_untouched();
}

// The demo's detected-call rows: Slack huddles asks and the sample call host always records;
// pressing those answers again keeps the two choices as they are, queued and unwritten.
TEST_F(Scenes, TheDemoCallChoicesPressedStayAsTheDemoSetsThem) {
  auto state = built("meetings-settings");
  state.host_record.system_audio_granted = true;
  SceneWindow window(std::move(state), 4000);
  auto& h = window.harness;
  const auto text = [&](std::string_view key) {
    for (const auto& e : keyed_elements(h.runtime())) {
      if (e.key == key) return e.text;
    }
    return std::string("(none)");
  };
  const auto label = [&](std::string_view row) {
    for (const auto& e : keyed_elements(h.runtime())) {
      if (e.key == "label" && e.key_path.find("/" + std::string(row) + "/") != std::string::npos) return e.text;
    }
    return std::string("(none)");
  };
  ASSERT_EQ(label("call0"), "Slack huddles");
  ASSERT_EQ(label("call7"), "meet.example.com") << "the saved host after the seven listed apps";
  // Every row has a mark before its title, an app's own or the handset, so that the titles line up.
  for (int i = 0; i <= 7; ++i) {
    const std::string row = "/call" + std::to_string(i) + "/";
    EXPECT_TRUE(std::ranges::any_of(keyed_elements(h.runtime()), [&](const auto& e) { return e.key == "icon" && e.key_path.find(row) != std::string::npos; }))
        << row;
  }
  EXPECT_EQ(text("call0-policy-control-trigger"), "Ask");
  EXPECT_EQ(text("call7-policy-control-trigger"), "Always record");
  const auto pick = [&](std::string_view row, std::string_view option) {
    h.click(std::string(row) + "-policy-control-trigger");
    h.advance(0.25);
    h.click(std::string(option));
    h.advance(0.25);
  };
  const auto before = h.state().saved.meetings.providers;
  pick("call0", "option1");
  EXPECT_EQ(text("call0-policy-control-trigger"), "Always record");
  pick("call0", "option0");
  pick("call7", "option0");
  EXPECT_EQ(text("call7-policy-control-trigger"), "Ask");
  pick("call7", "option1");
  EXPECT_EQ(text("call0-policy-control-trigger"), "Ask");
  EXPECT_EQ(text("call7-policy-control-trigger"), "Always record");
  EXPECT_EQ(h.state().saved.meetings.providers, before) << "the same two entries, names kept";
  EXPECT_TRUE(h.state().desktop_link.is_queued());
  expect_settings_untouched();
}

// One render per scene family through the real renderer, kept as a PNG under the build folder.
TEST_F(Scenes, OneRenderPerSceneFamily) {
  const char* families[] = {"portal", "history", "menus", "linux-local-build", "meetings", "meetings-speakers",
                            "labs-page", "onboarding-meetings", "linux-hud-lab"};
  const auto folder = std::filesystem::path(support::built("scene-renders"));
  std::filesystem::create_directories(folder);
  for (const char* name : families) {
    SCOPED_TRACE(name);
    const auto rgba = draw_window_frame(built(name), scene_view, 980, 760, name);
    if (rgba.empty()) GTEST_SKIP() << "no Vulkan device";
    ASSERT_TRUE(kivra::render::write_png(folder / (std::string(name) + ".png"), 980, 760, rgba).has_value());
  }
  expect_settings_untouched();
}


// Every text of the translation tables, in each of the three languages.
const std::set<std::string_view, std::less<>>& interface_texts() {
  static const auto texts = [] {
    namespace i18n = ::tavrin::desktop::i18n;
    std::set<std::string_view, std::less<>> out;
    for (const auto& row : i18n::shared_rows()) out.insert({row.english, row.estonian, row.russian});
    for (const auto& pair : i18n::estonian_pairs()) out.insert({pair.english, pair.translation});
    for (const auto& pair : i18n::russian_pairs()) out.insert({pair.english, pair.translation});
    return out;
  }();
  return texts;
}

// Whether an element is a control a user presses, slides or types in: a text under one that is
// not its own reads as the control's label, or is hidden by it.
bool is_control(const kivra::el::El& element) {
  static constexpr std::string_view kRoles[] = {"switch", "button", "combobox", "checkbox", "slider", "textbox", "radiogroup"};
  return std::ranges::find(kRoles, std::string_view(element.role)) != std::end(kRoles);
}

// What a page's texts do wrong in one frame: a text's lines cut by a clipping box they run
// across, running past the window's right margin or out of the nearest box drawn behind them
// (a card, a row, a button), running under a control that is not their own, or drawn over
// another text's lines. Texts scrolled out of sight are not looked at; a text scrolled half out
// of sight is no fault.
std::vector<std::string> text_bound_faults(const kivra::runtime::RuntimeCore& core, float width, float height, float margin) {
  using Rect = kivra::runtime::types::Rect;
  const auto& nodes = core.arena().nodes;
  const auto name = [&](std::uint32_t n) { return nodes[n].path ? *nodes[n].path : std::string(core.node_text(n)); };
  const auto meets = [](const Rect& a, const Rect& b, float by) {
    return a.x0 + by < b.x1 && b.x0 + by < a.x1 && a.y0 + by < b.y1 && b.y0 + by < a.y1;
  };
  const auto inside = [](const Rect& part, const Rect& box) {
    return part.x0 > box.x0 - 0.5F && part.x1 < box.x1 + 0.5F && part.y0 > box.y0 - 0.5F && part.y1 < box.y1 + 0.5F;
  };
  const auto clipped = [](const Rect& a, const Rect& b) {
    return Rect{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
  };
  const auto above = [&](std::uint32_t a, std::uint32_t b) {
    for (std::uint32_t at = b; nodes[at].parented();) {
      at = nodes[at].parent;
      if (at == a) return true;
    }
    return false;
  };
  // The window and every clipping box above a node bound what of it is seen.
  const auto sight_of = [&](std::uint32_t n) {
    Rect sight{0, 0, width, height};
    for (std::uint32_t at = n; nodes[at].parented();) {
      at = nodes[at].parent;
      const auto* built = core.element_of(at);
      if (built != nullptr && built->visual.cold && built->visual.cold->clip.children) sight = clipped(sight, core.drawn_rect(at));
    }
    return sight;
  };
  // A row's actions that show only under the pointer stand where its time stands at rest.
  const auto shown_at_rest = [&](std::uint32_t n) {
    for (std::uint32_t at = n;; at = nodes[at].parent) {
      const auto* built = core.element_of(at);
      if (built != nullptr && (built->visual.opacity <= 0.0F ||
                               (built->visual.cold && built->visual.cold->group_opacity && built->visual.cold->group_opacity->rest <= 0.0F)))
        return false;
      if (!nodes[at].parented()) return true;
    }
  };
  struct Shown {
    std::uint32_t node;
    std::vector<Rect> lines;  // the parts in sight
  };
  std::vector<Shown> shown;
  std::vector<std::pair<std::uint32_t, Rect>> controls;  // the part of each in sight
  std::vector<std::string> faults;
  for (std::uint32_t n = 0; n < nodes.size(); ++n) {
    if (nodes[n].leaving || !shown_at_rest(n)) continue;
    const auto* element = core.element_of(n);
    if (element != nullptr && is_control(*element)) {
      const Rect part = clipped(core.drawn_rect(n), sight_of(n));
      if (part.x1 - part.x0 > 0.5F && part.y1 - part.y0 > 0.5F) controls.emplace_back(n, part);
    }
    const std::string_view text = core.node_text(n);
    if (text.empty()) continue;
    std::vector<Rect> lines;
    core.push_range_rects(n, 0, text.size(), lines);
    const Rect sight = sight_of(n);
    std::vector<Rect> seen;
    for (const Rect& l : lines) {
      const Rect part = clipped(l, sight);
      if (part.x1 - part.x0 > 0.5F && part.y1 - part.y0 > 0.5F) seen.push_back(part);
    }
    if (seen.empty()) continue;
    std::optional<std::uint32_t> cut_by, drawn_behind;
    for (std::uint32_t at = n; nodes[at].parented();) {
      at = nodes[at].parent;
      const auto* built = core.element_of(at);
      if (built == nullptr) continue;
      if (!drawn_behind && built->visual.fill.a > 0.0F) drawn_behind = at;
      if (cut_by || !built->visual.cold || !built->visual.cold->clip.children) continue;
      const Rect box = core.drawn_rect(at);
      if (std::ranges::any_of(lines, [&](const Rect& l) { return l.x0 < box.x0 - 0.5F || l.x1 > box.x1 + 0.5F; })) cut_by = at;
    }
    if (cut_by) faults.push_back(name(n) + " is cut by " + name(*cut_by));
    if (drawn_behind && !std::ranges::all_of(seen, [&](const Rect& l) { return inside(l, core.drawn_rect(*drawn_behind)); }))
      faults.push_back(name(n) + " runs out of " + name(*drawn_behind));
    // The interface's own words are never cut short; a meeting's title or a preview may be.
    if (interface_texts().contains(text) && kivra::runtime::TextSteps::text_is_cut(core, n))
      faults.push_back(name(n) + " \"" + std::string(text) + "\" is cut short");
    for (const Rect& l : lines)
      if (l.x1 > width - margin + 0.5F) faults.push_back(name(n) + " runs to x " + std::to_string(l.x1));
    shown.push_back({n, std::move(seen)});
  }
  for (const auto& text : shown) {
    for (const auto& [control, box] : controls) {
      if (above(control, text.node) || above(text.node, control)) continue;
      if (std::ranges::any_of(text.lines, [&](const Rect& l) { return meets(l, box, 1.0F); }))
        faults.push_back(name(text.node) + " runs under " + name(control));
    }
  }
  for (std::size_t i = 0; i < shown.size(); ++i) {
    for (std::size_t j = i + 1; j < shown.size(); ++j) {
      const auto a = shown[i].node, b = shown[j].node;
      if (above(a, b) || above(b, a)) continue;
      const bool over = std::ranges::any_of(shown[i].lines, [&](const Rect& l) {
        return std::ranges::any_of(shown[j].lines, [&](const Rect& m) { return meets(l, m, 1.0F); });
      });
      if (over) faults.push_back(name(a) + " meets " + name(b));
    }
  }
  return faults;
}

// Every page of the window, in each of its languages, at the narrow layout's smallest size, the
// wide layout's smallest and a common laptop's: no text is cut by a box it runs across, runs past
// the window's margin or out of its card, runs under a control, or is drawn over another. The
// wide sizes are drawn again twice as tall, so that rows below the fold are looked at too, and
// their pictures are held against goldens under tests/kivra_render/page_tour
// (KIVRA_RENDER_WRITE_GOLDEN=1 writes them anew); a picture of each size is kept under the build
// folder for a look.
TEST_F(Scenes, EveryPageInEveryLanguageAndSizeKeepsItsTextsWholeApartAndInsideTheirCards) {
  namespace i18n = ::tavrin::desktop::i18n;
  constexpr std::string_view kPages[] = {"linux-settings", "meetings", "meetings-settings", "linux-marvex", "history",
                                         "linux-general-settings", "guide", "labs-page", "linux-activity"};
  constexpr std::pair<i18n::UiLanguage, std::string_view> kLanguages[] = {
      {i18n::UiLanguage::english, "en"}, {i18n::UiLanguage::estonian, "et"}, {i18n::UiLanguage::russian, "ru"}};
  struct Size {
    std::uint32_t width, height;
    bool golden;
  };
  constexpr Size kSizes[] = {{860, 560, true}, {1280, 800, true}, {400, 480, false}, {860, 1120, false}, {1280, 1600, false}};
  const auto folder = std::filesystem::path(support::built("page-tour"));
  std::filesystem::create_directories(folder);
  for (const auto page : kPages) {
    for (const auto& [language, code] : kLanguages) {
      for (const auto& [width, height, golden] : kSizes) {
        const std::string shot = std::string(page) + "-" + std::string(code) + "-" + std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(shot);
        DesktopWindowState state = built(page);
        i18n::UI_LANGUAGE.store(language);  // over the language the scene's settings chose
        std::vector<std::string> faults;
        const auto rgba = draw_window_frame(std::move(state), scene_view, width, height, "tour", [&](const kivra::runtime::RuntimeCore& core) {
          faults = text_bound_faults(core, static_cast<float>(width), static_cast<float>(height), 8);
        });
        for (const auto& fault : faults) ADD_FAILURE() << fault;
        if (rgba.empty()) continue;
        EXPECT_TRUE(kivra::render::write_png(folder / (shot + ".png"), width, height, rgba).has_value());
        if (golden) kivra::render::expect_golden("page_tour/" + shot + ".png", width, height, rgba);
      }
    }
  }
  i18n::UI_LANGUAGE.store(i18n::UiLanguage::english);
  expect_settings_untouched();
}

// The process's language model download, left failed by another window of the process (here,
// one whose host refuses), stays out of a preview: its pictures depend on the scene alone.
TEST_F(Scenes, APreviewLeavesOutTheProcesssLanguageModelDownload) {
  support::ScopedEnv host("TAVRIN_TEST_LANGUAGE_MODEL_HOST", "http://127.0.0.1:1");
  auto& store = ::tavrin::transcription::language_id::model_store();
  using Phase = ::tavrin::transcription::language_id::ModelState::Phase;
  store.start_download();
  ASSERT_TRUE(support::eventually([&] { return store.state().phase == Phase::failed; }, std::chrono::seconds(120)));
  SceneWindow window(built("linux-settings"));
  EXPECT_TRUE(window.shows("Language detection"));
  EXPECT_FALSE(window.shows("could not be downloaded"));
}

// The meetings and settings stories, in the registry's order.
constexpr std::string_view kPaneStories[] = {
    "linux-general-settings", "linux-settings-ducking", "sound-sets", "sound-sets-playing", "linux-settings-recording",
    "linux-settings-permissions", "linux-settings-permissions-stale", "linux-settings-pause-browser",
    "linux-settings-dev-channel", "linux-test-build", "meetings", "meetings-settings", "meetings-vocabulary-empty",
    "meetings-summaries", "meetings-summaries-unavailable", "meetings-summaries-tavrin", "meetings-summaries-own-ai",
    "meetings-summaries-no-agent", "meetings-summaries-agent-problem", "meetings-allow", "meetings-calendar-denied",
    "meetings-off", "meetings-settings-live", "meetings-actions", "meetings-speakers", "meetings-speakers-remember",
    "meetings-speakers-saved", "meetings-speakers-add", "meetings-speakers-adding", "meetings-playing",
    "meetings-speaker-menu", "meetings-editing", "meetings-chapters", "meetings-empty", "linux-hud-lab",
    "linux-labs-link", "linux-production", "linux-activity", "toggle-cancel"};

// Each of them through the real renderer, one frame apiece. The meetings settings drew the
// speaker icon's "h.01" dot, which rounds to nothing at 16 px, into FreeType's stroker, which then
// read before its buffers.
class PaneStory : public Scenes, public ::testing::WithParamInterface<std::string_view> {};

TEST_P(PaneStory, DrawsAFrame) {
  const auto rgba = draw_window_frame(built(GetParam()), scene_view, 980, 760, "story");
  if (rgba.empty()) GTEST_SKIP() << "no Vulkan device";
  ASSERT_EQ(rgba.size(), 980U * 760U * 4U);
  EXPECT_TRUE(std::ranges::any_of(rgba, [&](std::uint8_t v) { return v != rgba[0]; })) << "a picture of one colour";
  // Kept under the build folder for a look.
  const auto folder = std::filesystem::path(support::built("story-renders"));
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(kivra::render::write_png(folder / (std::string(GetParam()) + ".png"), 980, 760, rgba).has_value());
  expect_settings_untouched();
}

INSTANTIATE_TEST_SUITE_P(Registry, PaneStory, ::testing::ValuesIn(kPaneStories),
                         [](const ::testing::TestParamInfo<std::string_view>& info) {
                           std::string name(info.param);
                           std::ranges::replace(name, '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace tavrin::kivra_ui::scenes

