#include "desktop/instance.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

extern char** environ;

namespace {

class RuntimeLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavrin-lock-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    ::setenv("TAVRIN_APPLICATION_SUPPORT_DIR", (folder_ / "data").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TAVRIN_APPLICATION_SUPPORT_DIR");
    std::filesystem::remove_all(folder_);
  }
  std::filesystem::path folder_;
};

TEST_F(RuntimeLockTest, ASecondHolderIsRefusedWithTheLockFileNamed) {
  auto first = tavrin::desktop::instance::open_runtime_lock("listener");
  ASSERT_TRUE(first) << first.error().alternate();
  EXPECT_EQ(first->path(), folder_ / "data" / "listener.lock");

  auto second = tavrin::desktop::instance::open_runtime_lock("listener");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "another listener runtime is already running (" +
                                          (folder_ / "data" / "listener.lock").string() +
                                          "): Resource temporarily unavailable");
}

TEST_F(RuntimeLockTest, AChildProcessNeverKeepsTheLock) {
  pid_t child = 0;
  {
    auto lock = tavrin::desktop::instance::open_runtime_lock("listener");
    ASSERT_TRUE(lock);
    char sleep_arg0[] = "sleep";
    char sleep_arg1[] = "30";
    char* argv[] = {sleep_arg0, sleep_arg1, nullptr};
    ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
  }  // our handle closes; a child that had inherited it would still hold the lock
  auto again = tavrin::desktop::instance::open_runtime_lock("listener");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(again) << again.error().alternate();
}

TEST_F(RuntimeLockTest, AFileWhereTheFolderShouldBeFails) {
  std::filesystem::create_directories(folder_);
  { std::FILE* f = std::fopen((folder_ / "data").c_str(), "w"); std::fclose(f); }
  auto lock = tavrin::desktop::instance::open_runtime_lock("listener");
  ASSERT_FALSE(lock);
  EXPECT_NE(lock.error().alternate().find("could not create"), std::string::npos) << lock.error().alternate();
}

}  // namespace
