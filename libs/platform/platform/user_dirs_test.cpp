#include "platform/user_dirs.hpp"

#include <gtest/gtest.h>

namespace platform::user_dirs {
namespace {

TEST(UserDirs, ReadsTheLineAsTheShellWould) {
  const std::filesystem::path home = "/home/ana";
  struct Row {
    const char* name;
    const char* text;
    std::optional<std::filesystem::path> expected;
  };
  const Row rows[] = {
      {"home relative", "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
       "/home/ana/Dokumente"},
      {"braced home", "XDG_DOCUMENTS_DIR=\"${HOME}/Docs\"", "/home/ana/Docs"},
      {"absolute", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", "/srv/docs"},
      {"escaped quote and space", R"(XDG_DOCUMENTS_DIR="$HOME/My \"Docs\" 2")", "/home/ana/My \"Docs\" 2"},
      {"the last line wins", "XDG_DOCUMENTS_DIR=\"/a\"\nXDG_DOCUMENTS_DIR=\"/b\"\n", "/b"},
      {"another directory only", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", std::nullopt},
      {"a longer name", "XDG_DOCUMENTS_DIRS=\"/x\"\n", std::nullopt},
      {"commented out", "# XDG_DOCUMENTS_DIR=\"/x\"\n", std::nullopt},
      {"relative path", "XDG_DOCUMENTS_DIR=\"Documents\"\n", std::nullopt},
      {"unquoted", "XDG_DOCUMENTS_DIR=/x\n", std::nullopt},
      {"no closing quote", "XDG_DOCUMENTS_DIR=\"/x\n", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(parse_user_dir(row.text, "DOCUMENTS", home), row.expected) << row.name;
  }
}

}  // namespace
}  // namespace platform::user_dirs
