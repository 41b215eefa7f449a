// The window library is this layer's own business: its headers reach no public header, so the
// app's code compiles without SDL and cannot come to depend on it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/tree_paths.hpp"

namespace {

TEST(KivraHeaders, NoPublicHeaderIncludesSdl) {
  const auto root = support::in_tree("libs/kivra/kivra");
  ASSERT_TRUE(std::filesystem::is_directory(root)) << root;
  int headers = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.path().extension() != ".hpp") continue;
    ++headers;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      if (!line.starts_with("#include")) continue;
      EXPECT_EQ(line.find("SDL"), std::string::npos) << entry.path() << ": " << line;
    }
  }
  EXPECT_GT(headers, 10);
}

}  // namespace
