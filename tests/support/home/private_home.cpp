// Every test process gets a home of its own: HOME and the XDG folders point into one scratch
// folder for the length of the run, and it is removed at the end. The programs the tests start
// inherit it, so a sound client, a speech synthesiser or a desktop library that keeps files of
// its own ("~/.config/pulse", a "pulse-*" runtime folder, a cache) writes them there and never
// into the user's home or /tmp. Compiled into each test executable (cmake/tavrin_test.cmake).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Set in the first process of a run; a death test's child and the test's own children find it
// and share the folder that process removes.
constexpr const char* kMarker = "TAVRIN_TEST_PRIVATE_HOME";

class PrivateHome : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv(kMarker) != nullptr) return;
    std::string pattern = (fs::temp_directory_path() / "tavrin-home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", "home"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_STATE_HOME", "home/.local/state"},
        {"XDG_RUNTIME_DIR", "run"},
    };
    for (const auto& [name, folder] : folders) {
      const fs::path path = root_ / folder;
      std::error_code ignored;
      fs::create_directories(path, ignored);
      ::chmod(path.c_str(), 0700);
      ::setenv(name, path.c_str(), 1);
    }
    ::setenv(kMarker, root_.c_str(), 1);
  }

  void TearDown() override {
    if (root_.empty()) return;
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

 private:
  fs::path root_;
};

[[maybe_unused]] ::testing::Environment* const kPrivateHome = ::testing::AddGlobalTestEnvironment(new PrivateHome);

}  // namespace
