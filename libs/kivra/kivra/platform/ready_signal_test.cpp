#include "kivra/platform/ready_signal.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "base/file.hpp"
#include "support/temp_dir.hpp"

namespace kivra::platform::ready_signal {
namespace {

namespace fs = std::filesystem;

TEST(ReadySignal, TheLineAndTheFileNameKeepTheirForm) {
  struct Row {
    const char* name;
    std::string app;
    std::string file;
    std::string line;
  };
  const Row rows[] = {
      {"plain", "tavrin", "tavrin.812", "{\"pid\":812,\"bundle_id\":\"tavrin\",\"ready_ms\":37,\"kivra\":\"0.0.1\"}\n"},
      // The file name cannot hold a slash; the JSON keeps it, escaped only as JSON asks.
      {"slashes", "a/b\\c", "a_b_c.812", "{\"pid\":812,\"bundle_id\":\"a/b\\\\c\",\"ready_ms\":37,\"kivra\":\"0.0.1\"}\n"},
      {"blank and quote", "my \"app\"", "my \"app\".812",
       "{\"pid\":812,\"bundle_id\":\"my \\\"app\\\"\",\"ready_ms\":37,\"kivra\":\"0.0.1\"}\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(file_name(row.app, 812), row.file);
    EXPECT_EQ(content(812, row.app, 37), row.line);
  }
}

TEST(ReadySignal, TheFirstReadyWritesOneFileInAPrivateFolderAndCleanupRemovesIt) {
  support::TempDir scratch;
  const fs::path dir = scratch.path() / "not" / "yet";
  Signal signal;
  ASSERT_TRUE(signal.ready({dir.string(), 812, "tavrin", 5}));
  // A second window becoming ready changes nothing, even with other inputs.
  EXPECT_FALSE(signal.ready({dir.string(), 900, "other", 9}));
  struct stat info {};
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  ASSERT_EQ(names, std::vector<std::string>{"tavrin.812"});  // no hidden temporary file left
  EXPECT_EQ(*base::file::read_file(dir / "tavrin.812"), content(812, "tavrin", 5));
  ASSERT_EQ(signal.written(), dir / "tavrin.812");
  signal.cleanup();
  EXPECT_FALSE(fs::exists(dir / "tavrin.812"));
  EXPECT_FALSE(signal.written());
  signal.cleanup();  // again: nothing left to do
}

TEST(ReadySignal, WithoutTheFolderNothingIsWrittenEvenWhenItComesLater) {
  support::TempDir scratch;
  for (const std::optional<std::string>& dir : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    Signal signal;
    EXPECT_FALSE(signal.ready({dir, 1, "tavrin", 0}));
    EXPECT_FALSE(signal.ready({scratch.path().string(), 1, "tavrin", 0}));
  }
  EXPECT_TRUE(fs::is_empty(scratch.path()));
  // A folder that cannot be made gives up silently.
  Signal blocked;
  {
    auto fd = base::file::open(scratch.path() / "file", O_WRONLY | O_CREAT, 0600);
    ASSERT_TRUE(fd && base::file::write_all(fd->get(), "x"));
  }
  EXPECT_FALSE(blocked.ready({(scratch.path() / "file" / "below").string(), 1, "tavrin", 0}));
}

TEST(ReadySignal, TheProcessCountsItsTimeFromItsStartAndNamesItselfByItsExecutable) {
  // This test process started well before now, and not days ago.
  const auto ms = since_launch_ms();
  EXPECT_LT(ms, 24u * 3600 * 1000);
  EXPECT_FALSE(app_name().empty());
  set_app_name("given.id");
  EXPECT_EQ(app_name(), "given.id");
  set_app_name("");
  EXPECT_EQ(app_name(), fs::read_symlink("/proc/self/exe").filename().string());
}

}  // namespace
}  // namespace kivra::platform::ready_signal
