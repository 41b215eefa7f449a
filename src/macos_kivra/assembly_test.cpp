#include "macos_kivra/assembly.hpp"

#include <gtest/gtest.h>

#include "desktop/instance.hpp"
#include "local_api/discovery.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::macos_kivra {
namespace {

namespace fs = std::filesystem;

// How the listener stand-in ended.
struct ListenerEnd {
  std::atomic<bool> asked_to_stop{false};
  std::atomic<bool> ended{false};
};

class Assembly : public ::testing::Test {
 protected:
  ShellOptions options() {
    ShellOptions options;
    options.event_log = data_ / "logs" / "live.ndjson";
    options.listener = [end = listener_end_](base::Receiver<tavrin::control::ListenerCommand> commands) {
      while (auto command = commands.recv()) {
        if (std::holds_alternative<tavrin::control::ListenerStop>(*command)) {
          end->asked_to_stop = true;
          break;
        }
      }
      end->ended = true;
    };
    return options;
  }
  fs::path discovery() const { return data_ / std::string(local_api::discovery::FILE_NAME); }

  support::TempDir data_;
  support::ScopedEnv data_folder_{"TAVRIN_APPLICATION_SUPPORT_DIR", data_.path().string()};
  std::shared_ptr<ListenerEnd> listener_end_ = std::make_shared<ListenerEnd>();
};

TEST_F(Assembly, AShellDroppedWithoutAQuitStillQuitsInOrder) {
  auto shell_options = options();
  // The worker is told to stop before the local API goes, and awaited only after it went.
  std::atomic<bool> worker_saw_discovery_go{false};
  shell_options.recognition_worker = [&](base::Receiver<WorkerMessage>& receiver) {
    while (receiver.recv()) {
    }
    worker_saw_discovery_go = support::eventually([&] { return !fs::exists(discovery()); }, std::chrono::seconds(2));
  };
  {
    auto shell = start_shell(std::move(shell_options));
    ASSERT_TRUE(shell) << shell.error().alternate();
    EXPECT_EQ(app(), shell->app());
    EXPECT_TRUE(fs::exists(discovery()));
  }
  EXPECT_TRUE(worker_saw_discovery_go);
  EXPECT_FALSE(fs::exists(discovery()));
  EXPECT_TRUE(listener_end_->asked_to_stop);
  EXPECT_TRUE(listener_end_->ended);
  set_app(nullptr);
}

TEST_F(Assembly, AStartRefusedByTheLocalApiEndsTheListenerAndPublishesNoApp) {
  auto lock = desktop::instance::open_runtime_lock("local-api");
  ASSERT_TRUE(lock) << lock.error().alternate();
  set_app(nullptr);
  auto shell = start_shell(options());
  ASSERT_FALSE(shell);
  EXPECT_NE(shell.error().alternate().find("another local-api runtime is already running"), std::string::npos)
      << shell.error().alternate();
  EXPECT_TRUE(listener_end_->asked_to_stop);
  EXPECT_TRUE(listener_end_->ended);
  EXPECT_EQ(app(), nullptr);
}

}  // namespace
}  // namespace tavrin::macos_kivra
