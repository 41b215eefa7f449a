#include "kivra/el/el.hpp"
#include "kivra/runtime/layout_hooks.hpp"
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

}  // namespace
}  // namespace advance_in_test
}  // namespace kivra::runtime
