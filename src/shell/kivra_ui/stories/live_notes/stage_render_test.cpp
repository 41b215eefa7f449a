// The live notes stage at 02:30 drawn by the real renderer against its golden PNG: at most 0.5 %
// of the pixels may differ by more than 8 a channel. KIVRA_RENDER_WRITE_GOLDEN=1 writes it anew.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "base/file.hpp"
#include "kivra/render/gpu_or_skip_test.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/gpu_frame.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/text/testing/font_files.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/stories/live_notes/story.hpp"
#include "kivra_ui/stories/live_notes/views.hpp"
#include "support/tree_paths.hpp"

namespace tavrin::kivra_ui::live_notes {
namespace {

constexpr std::uint32_t kWidth = 980;
constexpr std::uint32_t kHeight = 760;

// The playground's layout in small: the stage beside its side panel.
kivra::el::El test_view(LiveNotesState& state) {
  const views::Look look{kivra_theme_rozodedu::kit(false)};
  return kivra::el::group()
      .key("story")
      .row()
      .w_full()
      .h_full()
      .gap(16)
      .pr(16)
      .bg(look.theme.bg_base)
      .child(kivra::el::group().key("stage").grow(1).h_full().child(views::stage(state, look)))
      .child(kivra::el::group().key("side").pt(16).child(views::side_panel(state, look)));
}

TEST(LiveNotesStageRender, TheStageAtTwoThirtyMatchesItsGolden) {
  // Played from r at 60× to 02:30 with the tour on: the first chapter open to its three notes.
  LiveNotesState state = story_key_help().make();
  tick(state, 0.0);
  for (const auto& key : story_key_help().keys) {
    if (key.key == 'r') {
      kivra::el::tx::Tx tx;
      key.action(state, tx);
    }
  }
  state.speed_index = 2;
  for (double now = 0.25; state.clock < 150'000; now += 0.25) tick(state, now);
  ASSERT_EQ(state.clock, 150'000U);
  state.playing = false;

  static const std::string font =
      ::base::file::read_file(kivra::text::testing::need(kivra::text::testing::DEJAVU_SANS)).value_or("");
  std::vector<kivra::text::FontData> fonts{std::as_bytes(std::span(font))};
  kivra::text::fonts::SystemFontIndex none;
  kivra::runtime::Config config;
  config.width = kWidth;
  config.height = kHeight;
  config.text =
      std::make_shared<kivra::text::TextSystem>(fonts, kivra::text::families::Pair{"DejaVu Sans", "DejaVu Sans"}, none);
  kivra::runtime::Runtime<LiveNotesState> runtime(std::move(state), std::move(config), test_view);
  kivra::testing::HarnessCore h(runtime);
  h.advance(0.0);
  for (int i = 0; i < 4; ++i) h.advance(0.25);
  KIVRA_RENDER_GPU_OR_SKIP(gpu);
  const auto rgba = kivra::testing::draw_on_gpu(*gpu, runtime, kWidth, kHeight, "live-notes", {0, 0, 0, 1},
                                                kivra::gpu::TextureFormat::Rgba8UnormSrgb);
  const auto path = support::in_tree("tests/kivra_render/live_notes_stage.png");
  const char* write = std::getenv("KIVRA_RENDER_WRITE_GOLDEN");
  if (write != nullptr && std::string_view(write) == "1") {
    ASSERT_TRUE(kivra::render::write_png(path, kWidth, kHeight, rgba).has_value());
  }
  const auto golden = kivra::render::read_png(path, kWidth, kHeight);
  ASSERT_TRUE(golden.has_value()) << path;
  std::size_t off = 0;
  for (std::size_t px = 0; px < golden->size() / 4; ++px) {
    for (std::size_t c = 0; c < 4; ++c) {
      if (std::abs(int{(*golden)[px * 4 + c]} - int{rgba[px * 4 + c]}) > 8) {
        ++off;
        break;
      }
    }
  }
  EXPECT_LE(off * 200, std::size_t{kWidth} * kHeight) << off << " pixels differ by more than 8";
}

}  // namespace
}  // namespace tavrin::kivra_ui::live_notes
