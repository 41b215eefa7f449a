#include "marvex_capture/bundle.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "marvex_capture/publish.hpp"
#include "marvex_capture/util.hpp"
#include "support/temp_dir.hpp"

namespace marvex_capture::bundle {
namespace {

namespace fs = std::filesystem;

model::MarvexBundle record(std::uint64_t created_at_ms) {
  model::MarvexBundle b;
  b.id = "x";
  b.created_at_ms = created_at_ms;
  b.duration_ms = 100;
  b.target.display_id = 1;
  b.transcript.source = "none";
  b.contact_sheet = "contact-sheet.png";
  return b;
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// A bundle folder in `captures` with a published manifest.
fs::path published(const fs::path& captures, const std::string& name, std::uint64_t created_at_ms) {
  const fs::path folder = captures / name;
  fs::create_directories(folder);
  auto done = capture::publish_manifest(folder, record(created_at_ms));
  EXPECT_TRUE(done.has_value()) << done.error().alternate();
  return folder;
}

TEST(PublishManifest, WritesAPrivateManifestAndLeavesNoTemporaryFile) {
  support::TempDir dir;
  const fs::path folder = published(dir.path(), "a.marvex", 5);
  EXPECT_EQ(mode_of(folder / "marvex.json"), 0600u);
  EXPECT_FALSE(fs::exists(folder / ".marvex.json.tmp"));
  const std::string text = support::read_file(folder / "marvex.json");
  EXPECT_EQ(text.rfind("{\n  \"version\": 1,\n", 0), 0u);
  EXPECT_EQ(text.back(), '}');
  auto loaded = load_bundle_in(std::nullopt, folder);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().alternate();
  EXPECT_EQ(loaded->second, record(5));
}

TEST(PublishManifest, AFailedRenameLeavesTheOldEntryAndNoTemporaryFile) {
  support::TempDir dir;
  const fs::path folder = dir / "a.marvex";
  fs::create_directories(folder / "marvex.json");
  support::write_file(folder / "marvex.json" / "keep", "old");
  auto done = capture::publish_manifest(folder, record(5));
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().message(), "could not publish marvex.json");
  ASSERT_EQ(done.error().causes().size(), 1u);
  EXPECT_EQ(done.error().causes()[0], "Is a directory");
  EXPECT_FALSE(fs::exists(folder / ".marvex.json.tmp"));
  EXPECT_EQ(support::read_file(folder / "marvex.json" / "keep"), "old");
}

TEST(PublishManifest, AFolderThatCannotTakeTheTemporaryFileFailsBeforeTheRename) {
  support::TempDir dir;
  auto done = capture::publish_manifest(dir / "missing.marvex", record(5));
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().alternate(),
            "could not write " + (dir / "missing.marvex" / ".marvex.json.tmp").string() + ": No such file or directory");
}

TEST(WritePrivate, NarrowsAnExistingFileBeforeWriting) {
  support::TempDir dir;
  const fs::path file = dir / "f";
  support::write_file(file, "old and longer");
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(util::write_private(file, "new").has_value());
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(support::read_file(file), "new");
}

TEST(BundleFileIn, JoinsOnlyNamesInsideTheFolder) {
  const fs::path folder = "/captures/x.marvex";
  EXPECT_EQ(file_in(folder, "contact-sheet.png"), folder / "contact-sheet.png");
  EXPECT_EQ(file_in(folder, "frames/frame-01.png"), folder / "frames/frame-01.png");
  for (const char* name : {"/etc/passwd", "../x.png", "frames/../../x", ".."}) {
    EXPECT_FALSE(file_in(folder, name).has_value()) << name;
  }
}

class BundleLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    captures = fs::canonical(dir.path()) / "captures";
    fs::create_directories(captures);
  }
  base::Result<fs::path> resolve(const fs::path& reference) { return resolve_bundle_dir_in(captures, reference); }
  std::string error_of(const fs::path& reference) {
    auto got = resolve(reference);
    return got ? "resolved " + got->string() : got.error().alternate();
  }

  support::TempDir dir;
  fs::path captures;
};

TEST_F(BundleLookup, EveryFormOfAReferenceNamesTheSameFolder) {
  const fs::path x = published(captures, "x.marvex", 10);
  published(captures, "older.marvex", 5);
  for (const fs::path& reference :
       {fs::path("latest"), fs::path("latest/"), fs::path("x"), captures / "x.marvex", captures / "x.marvex/",
        captures / "x.marvex" / "marvex.json"}) {
    auto got = resolve(reference);
    ASSERT_TRUE(got.has_value()) << reference << ": " << got.error().alternate();
    EXPECT_EQ(*got, x) << reference;
  }
  // Through a relative path and the bare manifest name in the bundle folder itself.
  const fs::path before = fs::current_path();
  fs::current_path(x);
  EXPECT_EQ(resolve_bundle_dir_in(std::nullopt, "marvex.json").value_or("failed"), x);
  fs::current_path(captures);
  EXPECT_EQ(resolve_bundle_dir_in(std::nullopt, "x.marvex").value_or("failed"), x);
  fs::current_path(before);
}

TEST_F(BundleLookup, LatestTakesTheNewestManifestThenTheLaterPath) {
  published(captures, "a.marvex", 7);
  const fs::path b = published(captures, "b.marvex", 7);
  published(captures, "c.marvex", 6);
  EXPECT_EQ(newest_bundle(captures).value_or("failed"), b);

  // A folder without a manifest (or with a broken one) takes its own time, which is newer.
  const fs::path bare = captures / "d.marvex";
  fs::create_directories(bare);
  EXPECT_EQ(newest_bundle(captures).value_or("failed"), bare);
  auto loaded = load_bundle_in(captures, "latest");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().alternate(), "Could not read " + (bare / "marvex.json").string() + ": No such file or directory");
}

TEST_F(BundleLookup, FailuresSayWhatWasWrong) {
  support::write_file(captures / "file.marvex", "a file, not a bundle");
  fs::create_directories(captures / "plain");
  fs::create_directories(captures / ".marvex");
  EXPECT_EQ(error_of("latest"), "No .marvex captures found");
  EXPECT_EQ(resolve_bundle_dir_in(std::nullopt, "latest").error().message(), "No captures folder");
  EXPECT_EQ(error_of("a/b"), "Bundle directory not found: a/b");
  EXPECT_EQ(error_of("nothing"), "Bundle directory not found: " + (captures / "nothing.marvex").string());
  fs::create_directories(captures / "x.old");
  EXPECT_EQ(error_of("x.old"), "Expected a .marvex directory: " + (captures / "x.old").string());

  // A link with the extension to a folder without it: refused as a reference, followed by "latest".
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", captures / "y.marvex");
  const fs::path target = fs::canonical(dir / "elsewhere");
  EXPECT_EQ(error_of(captures / "y.marvex"), "Expected a .marvex directory: " + target.string());
  EXPECT_EQ(newest_bundle(captures).value_or("failed"), target);
}

TEST_F(BundleLookup, ADamagedManifestIsReportedWithTheReadersError) {
  const fs::path x = published(captures, "x.marvex", 10);
  support::write_file(x / "marvex.json", support::read_file(x / "marvex.json") + "\n");
  EXPECT_TRUE(load_bundle_in(captures, "x").has_value());
  support::write_file(x / "marvex.json", "{\"version\": 1}");
  auto loaded = load_bundle_in(captures, "x");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(), "Invalid bundle manifest: " + (x / "marvex.json").string());
  ASSERT_EQ(loaded.error().causes().size(), 1u);
  EXPECT_EQ(loaded.error().causes()[0], "missing field `id` at line 1 column 14");
}

TEST(BundlePlainPath, StripsOnlyAVerbatimDrivePrefix) {
  EXPECT_EQ(plain_path(R"(\\?\C:\x)"), fs::path(R"(C:\x)"));
  for (const char* unchanged : {R"(\\?\UNC\x)", "/a/b", R"(\\?\C)"}) EXPECT_EQ(plain_path(unchanged), fs::path(unchanged));
}

}  // namespace
}  // namespace marvex_capture::bundle
