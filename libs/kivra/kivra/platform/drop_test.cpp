// What a drop on a window becomes: its steps, its entries from the drag's uri-list, the names its
// images are written under, and the folders they go to, which only this user can reach.

#include "kivra/platform/drop.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace kivra::platform::drop {
namespace {

namespace fs = std::filesystem;
using Kind = Step::Kind;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

// XDG_RUNTIME_DIR pointed at a folder of the test's own while it lives.
struct RuntimeFolder {
  explicit RuntimeFolder(const fs::path& folder) {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) previous = old;
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  }
  ~RuntimeFolder() {
    if (previous) {
      ::setenv("XDG_RUNTIME_DIR", previous->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  std::optional<std::string> previous;
};

Entry png(std::optional<std::string> url, std::string data = "\x89PNG data") {
  return Entry{Entry::Kind::ImageData, {}, "image/png", std::move(data), std::move(url)};
}

TEST(DropTarget, TwoFilesGiveEnterWithBothPathsOneTrailingHoverAndTheDrop) {
  std::optional<std::string> url;
  const auto entries =
      uri_list_entries("# from a file manager\r\nfile:///home/u/a%20b.txt\r\nfile://localhost/home/u/c.png\r\n"
                       "file://desk/home/u/d.txt\r\nfile://elsewhere/e.txt\r\nhttps://h/page\r\n",
                       "desk", &url);
  EXPECT_EQ(labels(entries), (std::vector<std::string>{"/home/u/a b.txt", "/home/u/c.png", "/home/u/d.txt"}))
      << "another host's file is not ours";
  EXPECT_EQ(url, "https://h/page");
  Dest dest;
  dest.push(Step{Kind::Enter, 5, 6, labels(entries)});
  dest.push(Step{Kind::Hover, 7, 8, {}});
  dest.push(Step{Kind::Hover, 9, 10, {}});
  EXPECT_TRUE(dest.accepting());
  const auto steps = dest.take();
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].kind, Kind::Enter);
  EXPECT_EQ(steps[1], (Step{Kind::Hover, 9, 10, {}})) << "only the last hover is left";
  const Step drop = perform(entries, 11, 12);
  EXPECT_EQ(drop, (Step{Kind::Drop, 11, 12, labels(entries)}));
  dest.push(drop);
  EXPECT_FALSE(dest.accepting());
}

TEST(DropTarget, AnImagesNameComesFromTheAddressItCameFrom) {
  struct Row {
    std::optional<std::string> url;
    const char* stem;
  };
  for (const Row& row : {Row{"https://h/a/b/photo.final.png?x=1", "photo.final"}, Row{"https://h/a/b/#top", "b"},
                         Row{"https://h", "Image"}, Row{"https://h/", "Image"}, Row{"https://h/a/.hidden.png", "Image"},
                         Row{"https://h/a/x:y\\z.png", "xyz"}, Row{std::nullopt, "Image"},
                         Row{"https://h/" + std::string(100, 'n') + ".png", nullptr}}) {
    const std::string stem = image_stem(row.url);
    if (row.stem == nullptr) {
      EXPECT_EQ(stem, std::string(80, 'n'));
    } else {
      EXPECT_EQ(stem, row.stem) << row.url.value_or("none");
    }
  }
}

TEST(DropTarget, ImagesOfOneDropAreNumberedInItsOwnFolderAndNothingUsableLeaves) {
  support::TempDir dir;
  RuntimeFolder runtime(dir.path());
  const std::string url = "https://h/a/b/photo.final.png?x=1";
  const Step drop = perform({png(url), png(url), png(url)}, 1, 2);
  ASSERT_EQ(drop.kind, Kind::Drop);
  ASSERT_EQ(drop.paths.size(), 3u);
  const fs::path folder = fs::path(drop.paths[0]).parent_path();
  EXPECT_EQ(drop.paths, (std::vector<std::string>{(folder / "photo.final.png").string(), (folder / "photo.final 2.png").string(),
                                                  (folder / "photo.final 3.png").string()}));
  EXPECT_EQ(folder.parent_path(), dir.path() / "kivra-drops");
  EXPECT_EQ(mode_of(folder.parent_path()), 0700u);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(drop.paths[2]), 0600u);
  EXPECT_EQ(support::read_file(drop.paths[1]), "\x89PNG data");
  const Step next = perform({png(std::nullopt)}, 1, 2);
  ASSERT_EQ(next.paths.size(), 1u);
  EXPECT_NE(fs::path(next.paths[0]).parent_path(), folder) << "every drop has a folder of its own";
  EXPECT_EQ(fs::path(next.paths[0]).filename(), "Image.png");

  // A TIFF that is none, an unknown type and an empty image give nothing: the drop leaves.
  Entry tiff = png(url);
  tiff.mime = "image/tiff";
  Entry bmp = png(url);
  bmp.mime = "image/bmp";
  EXPECT_EQ(perform({tiff, bmp, png(url, "")}, 1, 2).kind, Kind::Leave);
}

TEST(DropTarget, APlantedLinkIsNotFollowedAndABaseThatIsNotOursKeepsOnlyTheFiles) {
  support::TempDir dir;
  const fs::path folder = dir / "drop";
  fs::create_directories(folder);
  support::write_file(dir / "target", "keep");
  fs::create_symlink(dir / "target", folder / "Image.png");
  const auto written = write_image(folder, "Image", "png", "new");
  ASSERT_TRUE(written);
  EXPECT_EQ(written->filename(), "Image 2.png");
  EXPECT_EQ(support::read_file(dir / "target"), "keep");

  // The base is a link to a folder elsewhere, or a folder others may enter: images are skipped,
  // the files of the same drop still go through.
  fs::create_directories(dir / "elsewhere");
  fs::permissions(dir / "elsewhere", fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(dir / "run");
  fs::create_directory_symlink(dir / "elsewhere", dir / "run" / "kivra-drops");
  RuntimeFolder runtime(dir / "run");
  EXPECT_FALSE(drops_base());
  const Entry file{Entry::Kind::FileUrl, "/home/u/a.txt", {}, {}, {}};
  EXPECT_EQ(perform({file, png(std::nullopt)}, 3, 4), (Step{Kind::Drop, 3, 4, {"/home/u/a.txt"}}));
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  fs::remove(dir / "run" / "kivra-drops");
  fs::create_directories(dir / "run" / "kivra-drops");
  fs::permissions(dir / "run" / "kivra-drops", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                  fs::perm_options::replace);
  EXPECT_FALSE(drops_base()) << "a base others can enter is refused";
}

// What a drag's offer becomes, and how each position is answered: files from the uri-list, else one
// image of the preferred type with the list's address (its data read only for the drop); a
// source that offers no copy is refused, and one taken until then leaves.
TEST(DropTarget, AnOfferGivesFilesOrOneImageAndOnlyACopyIsTaken) {
  std::vector<std::string> reads;
  const auto reader = [&](std::map<std::string, std::string> data) {
    return [&reads, data = std::move(data)](std::string_view type) -> std::optional<std::string> {
      reads.emplace_back(type);
      const auto found = data.find(std::string(type));
      if (found == data.end()) return std::nullopt;
      return found->second;
    };
  };
  const std::vector<std::string> files_and_png{"text/uri-list", "image/png"};
  auto files = offered_entries(files_and_png, reader({{"text/uri-list", "file:///a\r\nfile:///b\r\n"}}), true, "");
  EXPECT_EQ(labels(files), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(reads, std::vector<std::string>{"text/uri-list"}) << "files need no image";

  reads.clear();
  const std::vector<std::string> page_image{"text/uri-list", "image/gif", "image/jpeg"};
  const auto probed = offered_entries(page_image, reader({{"text/uri-list", "https://h/a/photo.final.jpg?x=1\r\n"}}), false, "");
  EXPECT_EQ(labels(probed), std::vector<std::string>{"Image.jpg"}) << "the preferred type";
  EXPECT_EQ(reads, std::vector<std::string>{"text/uri-list"}) << "no image data while probing";
  const auto dropped = offered_entries(
      page_image, reader({{"text/uri-list", "https://h/a/photo.final.jpg?x=1\r\n"}, {"image/jpeg", "jpeg bytes"}}), true, "");
  ASSERT_EQ(dropped.size(), 1U);
  EXPECT_EQ(dropped[0].data, "jpeg bytes");
  EXPECT_EQ(dropped[0].url, "https://h/a/photo.final.jpg?x=1");
  EXPECT_TRUE(offered_entries(page_image, reader({}), true, "").empty()) << "an image that gives no data";
  EXPECT_TRUE(offered_entries({"text/plain"}, reader({{"text/plain", "x"}}), false, "").empty());

  Dest dest;
  const auto two = [] { return std::vector<Entry>{Entry{Entry::Kind::FileUrl, "/a", {}, {}, {}}, Entry{Entry::Kind::FileUrl, "/b", {}, {}, {}}}; };
  EXPECT_FALSE(answer_over(dest, false, 1, 2, two)) << "move only";
  EXPECT_TRUE(dest.take().empty()) << "no Enter for a refused drag";
  EXPECT_FALSE(answer_over(dest, true, 1, 2, [] { return std::vector<Entry>{}; })) << "nothing usable";
  EXPECT_TRUE(dest.take().empty());
  EXPECT_TRUE(answer_over(dest, true, 1, 2, two));
  EXPECT_TRUE(answer_over(dest, true, 3, 4, [] { return std::vector<Entry>{}; })) << "taken already: a hover";
  EXPECT_TRUE(answer_over(dest, true, 5, 6, two));
  EXPECT_FALSE(answer_over(dest, false, 7, 8, two)) << "the copy withdrawn";
  EXPECT_EQ(dest.take(), (std::vector<Step>{{Kind::Enter, 1, 2, {"/a", "/b"}}, {Kind::Hover, 5, 6, {}}, {Kind::Leave, 0, 0, {}}}));
}

}  // namespace
}  // namespace kivra::platform::drop
