#include "base/file.hpp"
#include "kivra/el/el.hpp"
#include "kivra/runtime/layout/layout_hooks.hpp"
#include "kivra/runtime/layout/text_layout.hpp"
#include "kivra/text/hash.hpp"
#include "kivra/text/run.hpp"
#include "kivra/text/testing/font_files.hpp"
#include "kivra/text/text_system.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace kivra::runtime {
namespace advance_in_test {
namespace {

TEST(AdvanceIn, GraphemesOfOneRunShareItsLayoutAndOthersKeepTheirOwn) {
  support::TempDir dir;
  const std::filesystem::path path = text::testing::need(text::testing::DEJAVU_SANS);
  std::filesystem::create_symlink(path, dir / path.filename().string());
  const std::vector<std::string> roots{dir.path().string()};
  const text::fonts::SystemFontIndex index = text::fonts::build_index(roots);
  text::TextSystem system({}, {"DejaVu Sans", "DejaVu Sans"}, index);
  text_layout::ElisionScratch scratch;
  const auto laid = [&](std::shared_ptr<const std::string> run, std::string own, std::uint32_t offset) {
    const el::El e = el::text(std::move(own)).advance_in(std::move(run), offset);
    EXPECT_EQ(e.text_part->extras->run->hash, text::hash::run_hash(*e.text_part->extras->run->text));
    return relayout::lay_out_text(system, *e.text_part, 100, 2, scratch).layout;
  };
  const auto abc = std::make_shared<const std::string>("abcdef");
  const auto a = laid(abc, "a", 0);
  const auto d = laid(abc, "d", 3);
  EXPECT_EQ(a, d) << "both from one run layout";
  EXPECT_EQ(a->text(), "abcdef");
  EXPECT_EQ(system.run_layouts().size(), 1u);

  const auto accent = std::make_shared<const std::string>("e\u0301x");
  const auto inside = laid(accent, "\u0301", 1);
  EXPECT_EQ(inside->text(), "\u0301") << "an offset inside a grapheme lays the element's own text out";
  const auto end = laid(accent, "", 4);
  EXPECT_EQ(end->text(), "") << "and so does the run's end";
}

// Each grapheme of a run measures as far as the run carries it, so the pieces of a rolling text
// add up to the whole text's width; an offset that starts no grapheme measures its own text.
TEST(AdvanceIn, GraphemesOfOneRunMeasureTheirShareOfIt) {
  // The bytes stay for the process: a text system keeps the fonts it was made with.
  static const std::string bytes = base::file::read_file(text::testing::need(text::testing::DEJAVU_SANS)).value_or("");
  const std::vector<text::FontData> fonts{std::as_bytes(std::span(bytes))};
  const text::fonts::SystemFontIndex none;
  text::TextSystem system(fonts, {"DejaVu Sans", "DejaVu Sans"}, none);
  kivra_layout::engine::MeasureArgs args;
  args.available_width = kivra_layout::engine::AvailableSpace::max_content();
  const auto measured = [&](std::shared_ptr<const std::string> run, std::string own, std::uint32_t offset, float s) {
    const el::El e = el::text(std::move(own)).advance_in(std::move(run), offset);
    return text_layout::measure_leaf(e.text_part.get(), args, system, s);
  };
  const auto word = std::make_shared<const std::string>("AVAWay");
  for (const float s : {1.0F, 2.0F}) {
    const el::text_spec::TextFont font = el::text("A").text_part->font;
    const auto whole = system.run_layout(*word, text::hash::run_hash(*word), font, s);
    float sum = 0;
    for (std::uint32_t at = 0; at < word->size(); ++at) {
      const auto piece = measured(word, std::string(1, (*word)[at]), at, s);
      EXPECT_FLOAT_EQ(piece.width, (whole->stops[at + 1].x - whole->stops[at].x) / s) << at << " at " << s;
      EXPECT_FLOAT_EQ(piece.height, text_layout::rounded_height(whole->layout->height(), font.resolved_line_height(), s));
      sum += piece.width;
    }
    EXPECT_NEAR(sum, whole->stops.back().x / s, 1.0F / s) << "the pieces span the run at " << s;
  }
  const auto accent = std::make_shared<const std::string>("e\u0301x");
  const el::El own = el::text("\u0301");
  const auto alone = text_layout::measure_leaf(own.text_part.get(), args, system, 1);
  const auto inside = measured(accent, "\u0301", 1, 1);
  EXPECT_EQ(inside.width, alone.width) << "inside a grapheme, the element's own text";
  EXPECT_EQ(inside.height, alone.height);
}

}  // namespace
}  // namespace advance_in_test
}  // namespace kivra::runtime
