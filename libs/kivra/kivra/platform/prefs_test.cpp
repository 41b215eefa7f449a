#include "kivra/platform/prefs.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cmath>

#include "base/file.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kivra::prefs {
namespace {

namespace fs = std::filesystem;

std::string read_back(const fs::path& path) { return base::file::read_file(path).value_or("<missing>"); }

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  auto fd = base::file::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_TRUE(fd && base::file::write_all(fd->get(), text));
}

class PrefsFile : public ::testing::Test {
 protected:
  support::TempDir dir_;
  support::ScopedEnv prefs_dir_{"KIVRA_PREFS_DIR", dir_.path().string()};
  fs::path file(const std::string& app = "Kivra Test") const { return dir_.path() / app / "prefs.json"; }
};

TEST(PrefsFolder, AnAppsNameBecomesAFolderAFileSystemTakes) {
  const std::pair<const char*, const char*> rows[] = {
      {"  My App. ", "My App"}, {"a/b:c", "a_b_c"},   {"...", "app"},       {"", "app"},
      {"x\t.", "x_"},           {"né?*|", "né___"},   {"tab\tin", "tab_in"}, {"end . .", "end"},
  };
  for (const auto& [app, folder] : rows) EXPECT_EQ(folder_name(app), folder) << "app \"" << app << "\"";
}

TEST(PrefsFolder, TheBaseIsTheSetFolderElseTheConfigFolderElseMemoryOnly) {
  support::TempDir home;
  support::ScopedEnv xdg("XDG_CONFIG_HOME", (home.path() / "config").string());
  {
    support::ScopedEnv empty("KIVRA_PREFS_DIR", "");  // empty counts as unset
    EXPECT_EQ(Prefs::open("a").path, home.path() / "config" / "a" / "prefs.json");
  }
  {
    support::ScopedEnv set("KIVRA_PREFS_DIR", "/d");
    EXPECT_EQ(Prefs::open("a").path, fs::path("/d/a/prefs.json"));
  }
  support::ScopedEnv no_dir("KIVRA_PREFS_DIR", std::nullopt);
  support::ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
  {
    support::ScopedEnv h("HOME", home.path().string());
    EXPECT_EQ(Prefs::open("a").path, home.path() / ".config" / "a" / "prefs.json");
  }
  support::ScopedEnv no_home("HOME", std::nullopt);
  auto memory = Prefs::open("a");
  EXPECT_FALSE(memory.path);
  EXPECT_TRUE(memory.set("k", 1.5F));  // succeeds without writing anywhere
  EXPECT_EQ(memory.get<float>("k"), 1.5F);
}

TEST_F(PrefsFile, TheFileIsWrittenSortedOneMemberALineWithoutAFinalLineFeed) {
  auto prefs = Prefs::open("Kivra Test");
  ASSERT_TRUE(prefs.save());
  EXPECT_EQ(read_back(file()), "{}");
  ASSERT_TRUE(prefs.set("playground_sidebar_w", 250.0F));
  ASSERT_TRUE(prefs.set("playground_side_w", 300.0F));
  EXPECT_EQ(read_back(file()), "{\n  \"playground_side_w\": 300.0,\n  \"playground_sidebar_w\": 250.0\n}");
  prefs.values["z"] = base::json::Value::parse(R"({"b":[1,"\u0001é"],"a":{}})");
  ASSERT_TRUE(prefs.save());
  EXPECT_NE(read_back(file()).find("\"z\": {\n    \"b\": [\n      1,\n      \"\\u0001é\"\n    ],\n    \"a\": {}\n  }"),
            std::string::npos)
      << read_back(file());
  // No temporary file stays beside it.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(file().parent_path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"prefs.json"});
  // What was saved reads back.
  EXPECT_EQ(Prefs::open("Kivra Test").get<float>("playground_side_w"), 300.0F);
}

TEST_F(PrefsFile, AFileThatDoesNotParseIsMovedAsideAndTheAppStartsEmpty) {
  const std::string deep = "{\"a\":" + std::string(130, '[') + std::string(130, ']') + "}";
  const std::pair<const char*, std::string> bad[] = {
      {"a top-level array", "[1, 2]"},
      {"characters after the object", "{\"a\": 1} x"},
      {"nothing at all", ""},
      {"invalid UTF-8 in a string", "{\"a\": \"\xff\"}"},
      {"nesting past 128", deep},
  };
  for (const auto& [name, text] : bad) {
    SCOPED_TRACE(name);
    write_text(file(), text);
    EXPECT_TRUE(Prefs::open("Kivra Test").values.empty());
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(read_back(fs::path(file()) += ".bad"), text);
  }
  // An object followed by blank lines is fine, and a key given twice keeps its later value.
  write_text(file(), "{\"w\": 1, \"w\": 2}\n\n  \n");
  EXPECT_EQ(Prefs::open("Kivra Test").get<float>("w"), 2.0F);
  EXPECT_TRUE(fs::exists(file()));
}

TEST_F(PrefsFile, FloatsReadFromEveryNumberAndAWidthThatIsNotANumberIsStoredAsNull) {
  write_text(file(), R"({"u": 3, "i": -4, "f": 2.5, "s": "7", "b": true})");
  auto prefs = Prefs::open("Kivra Test");
  EXPECT_EQ(prefs.get<float>("u"), 3.0F);
  EXPECT_EQ(prefs.get<float>("i"), -4.0F);
  EXPECT_EQ(prefs.get<float>("f"), 2.5F);
  EXPECT_FALSE(prefs.get<float>("s"));
  EXPECT_FALSE(prefs.get<float>("b"));
  EXPECT_FALSE(prefs.get<float>("absent"));
  ASSERT_TRUE(prefs.set("n", std::nanf("")));
  EXPECT_TRUE(prefs.values["n"].is_null());
  EXPECT_FALSE(Prefs::open("Kivra Test").get<float>("n"));
  EXPECT_TRUE(prefs.remove("u"));
  EXPECT_FALSE(prefs.remove("u"));
  EXPECT_TRUE(Prefs::open("Kivra Test").get<float>("u")) << "a removal is not saved on its own";
}

TEST_F(PrefsFile, APanelWidthNearItsDefaultIsNotStored) {
  store_panel_widths("Kivra Test", {250.0F, 264.2F});
  EXPECT_EQ(read_back(file()), "{\n  \"playground_sidebar_w\": 250.0\n}");
  store_panel_widths("Kivra Test", {200.3F, 264.5F});
  EXPECT_EQ(read_back(file()), "{\n  \"playground_side_w\": 264.5\n}");
  const auto widths = read_panel_widths("Kivra Test");
  EXPECT_EQ(widths.sidebar, 200.0F);
  EXPECT_EQ(widths.side, 264.5F);
}

TEST_F(PrefsFile, AFailedSaveKeepsTheOldFileAndLeavesNoTemporaryFile) {
  auto prefs = Prefs::open("Kivra Test");
  ASSERT_TRUE(prefs.set("a", 1.0F));
  // A folder in the file's place makes the rename fail.
  auto blocked = prefs;
  blocked.path = file().parent_path() / "taken";
  fs::create_directories(*blocked.path / "inside");
  const auto saved = blocked.save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, PrefsError::Kind::io);
  EXPECT_NE(saved.error().message.find("could not rename"), std::string::npos) << saved.error().message;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(file().parent_path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"prefs.json", "taken"}));
  EXPECT_EQ(read_back(file()), "{\n  \"a\": 1.0\n}");
}

}  // namespace
}  // namespace kivra::prefs
