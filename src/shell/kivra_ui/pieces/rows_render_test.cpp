// The main window's building blocks drawn by the real renderer on lavapipe: the test view's card
// of rows, and its select open over the scrim, against their PNGs under tests/kivra_render within
// 2/255 a channel. KIVRA_RENDER_WRITE_GOLDEN=1 writes the files anew.

#include <gtest/gtest.h>

#include "base/file.hpp"
#include "kivra/render/golden_frame_test.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/gpu_frame.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/text/testing/font_files.hpp"
#include "kivra/text/text_system.hpp"
#include "desktop/events/voice_event.hpp"
#include "history/history.hpp"
#include "kivra_ui/fixtures/gpu_frame_test.hpp"
#include "kivra_ui/history/actions.hpp"
#include "kivra_ui/labs/page.hpp"
#include "kivra_ui/main_view.hpp"
#include "kivra_ui/general/page_actions.hpp"
#include "support/temp_dir.hpp"
#include "kivra_ui/general/shortcut_recorder.hpp"
#include "kivra_ui/pieces/slider.hpp"
#include "kivra_ui/state/sound_set_hud.hpp"
#include "kivra_ui/stories/stories.hpp"
#include "kivra_ui/fixtures/test_view.hpp"

namespace tavrin::kivra_ui {
namespace {

constexpr std::uint32_t kWidth = 480;
constexpr std::uint32_t kHeight = 380;

// Draws the view over `state` once it has settled; empty when there is no Vulkan device.
std::vector<std::uint8_t> draw(DesktopWindowState state, kivra::el::El (*view)(DesktopWindowState&),
                               std::uint32_t width = kWidth, std::uint32_t height = kHeight) {
  return draw_window_frame(std::move(state), view, width, height, "settings rows");
}

// A shortcut row whose recorder listens for the dictation shortcut.
kivra::el::El recorder_row(DesktopWindowState& state) {
  const auto& kit = kivra_theme_rozodedu::kit(false);
  const ViewContext context{kit, 1.0F};
  std::vector<kivra::el::El> rows;
  rows.push_back(described_row(context, "dictation-shortcut", nullptr, "Dictation", "Hold to talk",
                               general::shortcut_recorder(context, general::recorder_view(state, 0), true).w(200)));
  return kivra::el::group().w_full().h_full().column().padding(16).bg(kit.background_base).child(
      grouped_rows(context, "card", std::move(rows)));
}

TEST(SettingsRowsOnGpu, TheRecorderListeningWithOneKeycapMatchesItsGolden) {
  auto state = DesktopWindowState::preview();
  state.recorder.phase = 1;
  state.recorder.held.option = app_settings::hotkeys::ModifierSide::right;
  const auto rgba = draw(std::move(state), recorder_row);
  if (rgba.empty()) GTEST_SKIP() << "no Vulkan device";
  kivra::render::expect_golden("window_recorder_listening.png", kWidth, kHeight, rgba);
}

TEST(SettingsRowsOnGpu, TheCardAndTheSelectOverItsScrimMatchTheirGoldens) {
  auto closed = DesktopWindowState::preview();
  closed.saved.meetings.live_transcript = true;
  auto open = DesktopWindowState::preview();
  open.open_popup = test_view::language_layer();
  struct Frame {
    const char* file;
    DesktopWindowState state;
  } frames[] = {{"window_rows_card.png", std::move(closed)}, {"window_select_scrim.png", std::move(open)}};
  for (auto& frame : frames) {
    SCOPED_TRACE(frame.file);
    const auto rgba = draw(std::move(frame.state), test_view::view);
    if (rgba.empty()) GTEST_SKIP() << "no Vulkan device";
    kivra::render::expect_golden(frame.file, kWidth, kHeight, rgba);
  }
}

kivra::el::El light_window(DesktopWindowState& state) {
  return main_window_view(ViewContext{kivra_theme_rozodedu::kit(false), 1.0F}, state);
}

// The whole window over the history pane: the sidebar with Labs listed, the account card asking
// for a sign-in, and the footer of a local build.
TEST(MainWindowOnGpu, TheSidebarBesideAPaneMatchesItsGolden) {
  auto state = DesktopWindowState::preview();
  state.section = static_cast<std::uint8_t>(Pane::history);
  state.labs_available = true;
  state.build_kind = 1;
  const auto rgba = draw(std::move(state), light_window, 980, 760);
  if (rgba.empty()) GTEST_SKIP() << "no Vulkan device";
  kivra::render::expect_golden("window_sidebar.png", 980, 760, rgba);
}

// The history pane with its detail: three dictations, the newest selected, cleaned up and with an
// earlier version, under a fixed clock so that their ages read the same every run.
TEST(MainWindowOnGpu, TheHistoryPageWithItsDetailMatchesItsGolden) {
  support::TempDir folder;
  auto store = ::tavrin::history::History::open_at(folder / "history.json", ::tavrin::history::HistoryRetention::forever);
  for (const char* text : {"Send the report by Friday.", "Lunch at noon?", "hello there general kenobi"}) {
    ::tavrin::history::NewHistoryEntry entry;
    entry.final_text = text;
    entry.raw_text = text;
    entry.application = "Firefox";
    entry.audio_ms = 1800;
    entry.inference_ms = 240;
    entry.model = "Tavrin";
    ASSERT_TRUE(store->record(entry));
  }
  const auto newest = store->recent(1).at(0).id;
  ASSERT_TRUE(store->replace_text(newest, "Hello there, General Kenobi.", std::string("Tavrin"), std::string("en")));
  // Ages are told against the wall clock: three and a half hours back reads "3h ago" however
  // long the drawing takes.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  const auto earlier = static_cast<std::uint64_t>(now.count()) - 12'600'000;
  const auto page = [&](bool retention_menu) {
    auto state = DesktopWindowState::preview();
    state.section = static_cast<std::uint8_t>(Pane::history);
    state.history.store = store;
    history::reload(state);
    for (auto& row : state.history.rows) {
      row.timestamp_ms = earlier;
      for (auto& version : row.versions) version.timestamp_ms = earlier;
    }
    state.history.selected = newest;
    if (retention_menu) state.open_popup = OpenLayer(2);
    return draw(std::move(state), light_window, 980, 760);
  };
  const auto rgba = page(false);
  if (rgba.empty()) GTEST_SKIP() << "no Vulkan device";
  kivra::render::expect_golden("window_history.png", 980, 760, rgba);
  // The retention menu hangs below its field over the list, which keeps its place.
  kivra::render::expect_golden("window_history_retention.png", 980, 760, page(true));
}

// The Labs page over the window, its groups as they open by default: closed until a feature of
// theirs is on.
TEST(MainWindowOnGpu, TheLabsPageMatchesItsGolden) {
  auto state = DesktopWindowState::preview();
  state.labs_available = true;
  state.force_section_switch = true;
  state.edit.labs.keep_recordings = true;
  state.saved.labs.keep_recordings = true;
  const auto rgba = draw(std::move(state), light_window, 980, 760);
  if (rgba.empty()) GTEST_SKIP() << "no Vulkan device";
  kivra::render::expect_golden("window_labs.png", 980, 760, rgba);
}

// Three Labs cards in a column: one new with the screenshots section open, one locked, one off.
kivra::el::El three_lab_cards(DesktopWindowState& state) {
  const auto& kit = kivra_theme_rozodedu::kit(false);
  const ViewContext context{kit, 1.0F};
  using labs::LabsFeature;
  const auto row = [](LabsFeature feature, const char* title, const char* description, std::string_view icon, bool on,
                      bool locked) {
    labs::LabsRow r;
    r.title = title;
    r.description = description;
    r.icon = icon;
    r.feature = feature;
    r.on = on;
    r.disabled = locked;
    return r;
  };
  const labs::LabsRow rows[] = {
      row(LabsFeature::screenshots, "Screenshots", "Take a screenshot of a display, a window or an area with a shortcut",
          "tavrin-marvex", true, false),
      row(LabsFeature::live_chapters, "Live chapters", "Needs Meetings \u203A Live transcript.", "tavrin-meetings", false, true),
      row(LabsFeature::copy_only, "Copy only", "Put the dictation on the clipboard instead of pasting it", "tavrin-row-paste",
          false, false),
  };
  const std::vector<const labs::LabsRow*> listed{&rows[0], &rows[1], &rows[2]};
  auto cards = labs::lab_cards(context, state, listed, labs::added_day(rows[0]), true);
  kivra::el::El column = kivra::el::group().w(460).column().gap(8);
  for (auto& card : cards) column = std::move(column).child(std::move(card));
  return kivra::el::group().w_full().h_full().column().padding(10).bg(kit.background_base).child(std::move(column));
}

TEST(SettingsRowsOnGpu, ThreeLabsCardsMatchTheirGolden) {
  const auto rgba = draw(DesktopWindowState::preview(), three_lab_cards, kWidth, 420);
  if (rgba.empty()) GTEST_SKIP() << "no Vulkan device";
  kivra::render::expect_golden("labs_cards.png", kWidth, 420, rgba);
}

kivra::el::El dark_window(DesktopWindowState& state) {
  return main_window_view(ViewContext{kivra_theme_rozodedu::kit(true), 1.0F}, state);
}

// The Meetings pane with a finished call open, a call still recording and a failed one, in the
// light and the dark appearance.
TEST(MainWindowOnGpu, TheMeetingsPaneMatchesItsGoldens) {
  using meetings_host::MeetingListItem;
  const auto item = [](std::string id, std::string title, std::string day, std::uint8_t status) {
    MeetingListItem m;
    m.id = std::move(id);
    m.title = std::move(title);
    m.day = std::move(day);
    m.clock = "11:00 AM";
    m.status = status;
    m.app = "Zoom";
    return m;
  };
  auto a = item("A", "Budget call", "Today", 3);
  a.duration_ms = 440'000;
  a.finished_with_audio = true;
  a.has_audio = true;
  a.lines = {{meeting::MeetingSource::system, 0, 5'000, "Welcome to the budget call.", "SPEAKER_00", std::nullopt},
             {meeting::MeetingSource::system, 39'000, 45'000, "Revenue grew this quarter.", "SPEAKER_01", std::nullopt}};
  a.preview = std::vector<meetings_host::PreviewLine>{{"Welcome to the budget call.", std::nullopt}, {"Revenue grew this quarter.", std::nullopt}};
  auto b = item("B", "Zoom call", "Today", 1);
  b.duration_ms = 65'000;
  auto c = item("C", "Meeting", "Yesterday", 5);
  c.app.reset();
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    auto state = DesktopWindowState::preview();
    state.preview_meetings = true;
    state.section = static_cast<std::uint8_t>(Pane::meetings);
    state.meetings.meetings = {a, b, c};
    state.meetings.selected = "A";
    const auto rgba = draw(std::move(state), dark ? dark_window : light_window, 980, 760);
    if (rgba.empty()) GTEST_SKIP() << "no Vulkan device";
    kivra::render::expect_golden(dark ? "window_meetings_dark.png" : "window_meetings_light.png", 980, 760, rgba);
  }
}

// The "linux-hud-lab" scene: the HUD Lab pane with its actions, the demo state, the choices card
// and the first slider groups.
TEST(MainWindowOnGpu, TheHudLabSceneMatchesItsGolden) {
  auto state = DesktopWindowState::preview();
  stories::hud_lab_state(state);
  const auto rgba = draw(std::move(state), light_window, 980, 760);
  if (rgba.empty()) GTEST_SKIP() << "no Vulkan device";
  kivra::render::expect_golden("window_hud_lab.png", 980, 760, rgba);
}

// The rows' ages count from the wall clock; the drawn page gets fixed ones, so that only the
// drawing is compared.
void fix_ages(kivra::el::El& e) {
  if (e.key_text == "age" && e.text_part) e.text_part->text = "3h ago";
  for (auto& kid : e.kids) fix_ages(kid);
}

kivra::el::El activity_window(DesktopWindowState& state) {
  auto root = light_window(state);
  fix_ages(root);
  return root;
}

// The Activity page with five events of one session, the transcript selected: the listener in
// the header, the rows newest first, the selected row's facts and its raw record.
TEST(MainWindowOnGpu, TheActivityPageWithASelectedEventMatchesItsGolden) {
  namespace ev = desktop::events::event;
  using desktop::events::ListenerState;
  constexpr std::uint64_t kStart = 1'766'000'000'000;
  auto state = DesktopWindowState::preview();
  state.section = static_cast<std::uint8_t>(Pane::activity);
  auto& view = state.activity;
  view.rows = {
      ev::State{kStart + 70'000, ListenerState::listening, "USB Mic"},
      ev::Dictation{kStart + 64'000, desktop::events::DictationPhase{desktop::events::DictationPhaseWord::pasted, {}}, "", {}, {}},
      ev::Transcript{kStart + 62'000, desktop::events::TranscriptPhase::completed, 420, "Send the notes to Maria"},
      ev::State{kStart + 60'000, ListenerState::dictating, "USB Mic"},
      ev::SessionStarted{kStart},
  };
  view.summary.session_start = kStart;
  view.summary.state.emplace(ListenerState::listening, "USB Mic");
  view.selected = 2;
  const auto rgba = draw(std::move(state), activity_window, 980, 760);
  if (rgba.empty()) GTEST_SKIP() << "no Vulkan device";
  kivra::render::expect_golden("window_activity.png", 980, 760, rgba);
}

// General with no microphone connected: the default source is an output's monitor, so the
// microphone row explains it in two lines, and the row below keeps clear of the second one.
TEST(MainWindowOnGpu, GeneralWithATwoLineMicrophoneExplanationMatchesItsGolden) {
  MicrophoneStatus status;
  status.devices = {"Monitor of Speakers"};
  status.default_name = "Monitor of Speakers";
  status.no_microphone_source = "Monitor of Speakers";
  auto state = DesktopWindowState::preview();
  state.section = static_cast<std::uint8_t>(Pane::general);
  state.microphones = status;
  const auto rgba = draw(std::move(state), light_window, 980, 760);
  if (rgba.empty()) GTEST_SKIP() << "no Vulkan device";
  kivra::render::expect_golden("window_general_no_microphone.png", 980, 760, rgba);
}

// The settings slider at a quarter: the fill ends under the knob's middle.
TEST(SettingsRowsOnGpu, TheSliderAtAQuarterMatchesItsGolden) {
  const auto view = [](DesktopWindowState&) {
    const auto& kit = kivra_theme_rozodedu::kit(false);
    const ViewContext context{kit, 1.0F};
    return kivra::el::group().w_full().h_full().padding(16).bg(kit.background_base).child(
        slider(context, "recording-duck-slider", "Volume while recording", "25%", 0.25F, 200));
  };
  const auto rgba = draw(DesktopWindowState::preview(), +view, 240, 80);
  if (rgba.empty()) GTEST_SKIP() << "no Vulkan device";
  kivra::render::expect_golden("slider_quarter.png", 240, 80, rgba);
}

// The Sounds dialog over the window in the dark appearance, with the Wood set saved and nothing
// playing.
TEST(MainWindowOnGpu, TheSoundSetsWithOneSelectedMatchTheirGolden) {
  auto state = DesktopWindowState::preview();
  state.open_sound_sets(sound_sets::hud::kNoPreview, 0, 0);
  state.saved.sound_theme = app_settings::SoundSet::wood;
  const auto rgba = draw(std::move(state), dark_window, 980, 760);
  if (rgba.empty()) GTEST_SKIP() << "no Vulkan device";
  kivra::render::expect_golden("window_sound_sets.png", 980, 760, rgba);
}

}  // namespace
}  // namespace tavrin::kivra_ui
