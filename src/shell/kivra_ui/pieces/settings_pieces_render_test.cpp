// The settings pieces drawn by the real renderer on lavapipe, in the light and the dark look: the
// permission row in each of its four states, the vocabulary dialog with three rows over its scrim,
// the Replace words dialog with two pairs, and the Screen recording page with captures on, against
// their PNGs under tests/kivra_render within 2/255 a channel. KIVRA_RENDER_WRITE_GOLDEN=1 writes the
// files anew.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kivra/render/golden_frame_test.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/fixtures/gpu_frame_test.hpp"
#include "kivra_ui/main_view.hpp"
#include "kivra_ui/replace_words/dialog.hpp"
#include "kivra_ui/general/permission_row.hpp"
#include "kivra_ui/vocabulary/dialog.hpp"
#include "support/scoped_env.hpp"

namespace tavrin::kivra_ui::settings_pieces_render_test {
namespace {

using kivra::el::El;

template <bool Dark>
El permission_states(DesktopWindowState&) {
  const auto& kit = kivra_theme_rozodedu::kit(Dark);
  const ViewContext context{kit, 1.0F};
  const char* titles[] = {"Not asked", "Asked", "Not in effect", "Allowed"};
  std::vector<El> rows;
  for (std::uint8_t state = 0; state < 4; ++state) {
    const std::string id = "row" + std::to_string(state);
    rows.push_back(described_row(context, id, nullptr, titles[state], "A permission's row",
                                 general::permission_row(context, id + "-allow", static_cast<general::PermissionRowState>(state),
                                                         general::kEmphasised, nullptr)));
  }
  return kivra::el::group().w_full().h_full().column().padding(16).bg(kit.background_base).child(
      grouped_rows(context, "card", std::move(rows)));
}

template <bool Dark>
El window(DesktopWindowState& state) {
  return main_window_view(ViewContext{kivra_theme_rozodedu::kit(Dark), 1.0F}, state);
}

struct Look {
  bool dark;
  const char* suffix;
};
constexpr Look kLooks[] = {{false, "light"}, {true, "dark"}};

TEST(SettingsPiecesOnGpu, ThePermissionRowInEachStateMatchesItsGoldens) {
  for (const auto& look : kLooks) {
    SCOPED_TRACE(look.suffix);
    const auto rgba = draw_window_frame(DesktopWindowState::preview(),
                                        look.dark ? permission_states<true> : permission_states<false>, 480, 330,
                                        "permission rows");
    if (rgba.empty()) GTEST_SKIP() << "no Vulkan device";
    kivra::render::expect_golden(std::string("permission_rows_") + look.suffix + ".png", 480, 330, rgba);
  }
}

TEST(SettingsPiecesOnGpu, TheVocabularyDialogWithThreeRowsMatchesItsGoldens) {
  for (const auto& look : kLooks) {
    SCOPED_TRACE(look.suffix);
    auto state = DesktopWindowState::preview();
    vocabulary::open_with_demo(state, true);
    state.vocabulary.rows.erase(state.vocabulary.rows.begin() + 3, state.vocabulary.rows.end());
    const auto rgba = draw_window_frame(std::move(state), look.dark ? window<true> : window<false>, 980, 760, "vocabulary");
    if (rgba.empty()) GTEST_SKIP() << "no Vulkan device";
    kivra::render::expect_golden(std::string("vocabulary_dialog_") + look.suffix + ".png", 980, 760, rgba);
  }
}

TEST(SettingsPiecesOnGpu, TheReplaceWordsDialogWithTwoPairsMatchesItsGoldens) {
  for (const auto& look : kLooks) {
    SCOPED_TRACE(look.suffix);
    auto state = DesktopWindowState::preview();
    state.saved.replacements = {{"tav rin", "Tavrin"}, {"cap a chino", "cappuccino"}};
    replace_words::open(state);
    state.replacements.rows[0].first.set_text("tav rin");
    state.replacements.rows[0].second.set_text("Tavrin");
    replace_words::push_empty_pair(state);
    state.replacements.rows[1].first.set_text("cap a chino");
    state.replacements.rows[1].second.set_text("cappuccino");
    const auto rgba = draw_window_frame(std::move(state), look.dark ? window<true> : window<false>, 980, 760, "replace words");
    if (rgba.empty()) GTEST_SKIP() << "no Vulkan device";
    kivra::render::expect_golden(std::string("replace_words_dialog_") + look.suffix + ".png", 980, 760, rgba);
  }
}

TEST(SettingsPiecesOnGpu, TheScreenRecordingPageWithCapturesOnMatchesItsGoldens) {
  // The storage row names the built-in folder under HOME.
  const support::ScopedEnv home("HOME", "/home/u");
  const support::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  for (const auto& look : kLooks) {
    SCOPED_TRACE(look.suffix);
    auto state = DesktopWindowState::preview();
    state.section = static_cast<std::uint8_t>(Pane::annotate);
    state.saved.capture.enabled = true;
    state.host_record.captures_folder_read = true;
    state.host_record.screen_recording_granted = true;
    const auto rgba = draw_window_frame(std::move(state), look.dark ? window<true> : window<false>, 980, 760, "screen recording");
    if (rgba.empty()) GTEST_SKIP() << "no Vulkan device";
    kivra::render::expect_golden(std::string("screen_recording_") + look.suffix + ".png", 980, 760, rgba);
  }
}

}  // namespace
}  // namespace tavrin::kivra_ui::settings_pieces_render_test
