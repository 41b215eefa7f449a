#include "kivra/text/fonts/system_fonts.hpp"

#include "kivra/text/testing/font_files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace kivra::text::fonts {
namespace {

namespace fs = std::filesystem;

TEST(SystemFonts, KeyDropsCaseSpacesAndFullStops) {
  EXPECT_EQ(font_key("NotoColorEmoji.ttf"), "notocoloremojittf");
  EXPECT_EQ(font_key("Apple Color Emoji.ttc"), "applecoloremojittc");
}

TEST(SystemFonts, AFolderReachedTwiceIsReadOnce) {
  support::TempDir dir;
  fs::create_directories(dir / "a/b");
  support::write_file(dir / "a/b/One Font.ttf", "x");
  support::write_file(dir / "a/notes.txt", "x");
  fs::create_directory_symlink(dir / "a", dir / "a/b/loop");
  fs::create_directory_symlink(dir / "a/b", dir / "again");
  const std::vector<std::string> roots{dir.path().string()};
  const SystemFontIndex index = build_index(roots);
  EXPECT_EQ(index.folders_read, 3u) << "root, a and a/b, each once";
  ASSERT_EQ(index.entries.size(), 1u);
  EXPECT_EQ(index.entries[0].key, "onefontttf");
}

TEST(SystemFonts, EachStemMatchesOnlyItsIntendedFile) {
  // Only the named files are linked, so that what else the machine has installed beside them
  // (Noto Sans Mono comes with fonts-noto-mono into the same folder) changes nothing here.
  support::TempDir dir;
  for (const testing::FontFile& file : {testing::NOTO_SANS, testing::DEJAVU_SANS, testing::NOTO_SYMBOLS,
                                        testing::NOTO_SYMBOLS2, testing::DEJAVU_MONO, testing::NOTO_EMOJI,
                                        testing::NOTO_CJK}) {
    const fs::path path = testing::need(file);
    const fs::path folder = dir / path.parent_path().filename();
    fs::create_directories(folder);
    fs::create_symlink(path, folder / path.filename());
  }
  const std::vector<std::string> roots{dir.path().string()};
  const SystemFontIndex index = build_index(roots);
  struct Case {
    std::string_view stem;
    const char* file;
  };
  const Case cases[] = {
      {"notosans-regularttf", "NotoSans-Regular.ttf"},
      {"dejavusansttf", "DejaVuSans.ttf"},
      {"notosanssymbols-regularttf", "NotoSansSymbols-Regular.ttf"},
      {"notosanssymbols2-regularttf", "NotoSansSymbols2-Regular.ttf"},
      {"dejavusansmonottf", "DejaVuSansMono.ttf"},
      {"notocoloremojittf", "NotoColorEmoji.ttf"},
  };
  for (const Case& c : cases) {
    const std::string_view stems[] = {c.stem};
    const auto found = find_files(index, stems);
    ASSERT_EQ(found.size(), 1u) << c.stem;
    EXPECT_EQ(fs::path(found[0]).filename(), c.file) << c.stem;
  }
  // A stem whose file is not among them finds nothing rather than a neighbour of a similar name.
  const std::string_view mono[] = {"notosansmono-regularttf"};
  EXPECT_TRUE(find_files(index, mono).empty());
  const auto cjk = find_files(index, cjk_stems());
  EXPECT_TRUE(std::any_of(cjk.begin(), cjk.end(), [](const std::string& path) {
    return fs::path(path).filename() == "NotoSansCJK-Regular.ttc";
  }));
}

TEST(SystemFonts, FilesRankByStemThenPath) {
  const SystemFontIndex index{.entries = {{"bttf", "/z/b.ttf"}, {"abttf", "/y/ab.ttf"}, {"attf", "/x/a.ttf"}},
                              .folders_read = 0};
  const std::string_view stems[] = {"a", "b"};
  EXPECT_EQ(find_files(index, stems), (std::vector<std::string>{"/x/a.ttf", "/y/ab.ttf", "/z/b.ttf"}));
}

TEST(SystemFonts, ConfigurationNamingOneFolderGivesThatRoot) {
  support::TempDir dir;
  fs::create_directory(dir / "fonts");
  support::write_file(dir / "fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig><dir>" +
                                              (dir / "fonts").string() + "</dir></fontconfig>\n");
  EXPECT_EQ(font_roots((dir / "fonts.conf").string()), (std::vector<std::string>{(dir / "fonts").string()}));
  support::write_file(dir / "empty.conf", "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");
  const auto defaults = font_roots((dir / "empty.conf").string());
  ASSERT_GE(defaults.size(), 2u);
  EXPECT_EQ(defaults[0], "/usr/share/fonts");
  EXPECT_EQ(defaults[1], "/usr/local/share/fonts");
}

TEST(SystemFonts, CandidatesFollowTheLocaleRow) {
  const std::vector<std::string> candidates{"Noto Sans CJK SC", "Hiragino Sans GB", "Noto Sans CJK JP"};
  const CjkRow* ja = nullptr;
  for (const CjkRow& row : cjk_rows()) {
    if (row.script == "Hani" && row.locale == "ja") ja = &row;
  }
  ASSERT_NE(ja, nullptr);
  EXPECT_EQ(order_candidates(candidates, ja->prefer, ja->avoid),
            (std::vector<std::string>{"Noto Sans CJK JP", "Noto Sans CJK SC", "Hiragino Sans GB"}));
}

}  // namespace
}  // namespace kivra::text::fonts
