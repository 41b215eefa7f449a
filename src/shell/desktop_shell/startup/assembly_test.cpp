#include "desktop_shell/startup/assembly.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "desktop/instance.hpp"
#include "local_api/discovery/discovery.hpp"
#include "support/process.hpp"
#include "support/raw_http.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::desktop_shell::inline startup {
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
    options.listener = [end = listener_end_](base::Receiver<recognition::ListenerRequest> requests,
                                             const std::atomic<bool>& stop) {
      while (!stop.load()) {
        auto request = requests.recv_timeout(std::chrono::milliseconds(20));
        if (!request && request.error() == base::RecvTimeoutError::disconnected) break;
      }
      end->asked_to_stop = stop.load();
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
    ASSERT_TRUE(app());
    EXPECT_EQ(&app()->shared(), &shell->app().shared());
    EXPECT_TRUE(fs::exists(discovery()));
  }
  EXPECT_TRUE(worker_saw_discovery_go);
  EXPECT_FALSE(fs::exists(discovery()));
  EXPECT_TRUE(listener_end_->asked_to_stop);
  EXPECT_TRUE(listener_end_->ended);
  set_app(std::nullopt);
}

// The recording environment is restored only once the listener, whose takes hold it, has let it
// go: a wait before that sat out its whole limit and the process could end with other sound still
// muted. The wait comes once, whether the shell quits and is then dropped or is only dropped.
TEST_F(Assembly, TheRestoreIsAwaitedOnceAfterTheListenerEnded) {
  for (const bool quit_first : {true, false}) {
    SCOPED_TRACE(quit_first ? "quit, then dropped" : "dropped without a quit");
    listener_end_ = std::make_shared<ListenerEnd>();
    std::vector<std::pair<bool, std::int64_t>> waits;  // whether the listener had ended, the limit
    {
      auto shell = start_shell(options());
      ASSERT_TRUE(shell) << shell.error().alternate();
      shell->workers().wait_until_restored = [&, end = listener_end_](std::chrono::milliseconds limit) {
        waits.emplace_back(end->ended.load(), limit.count());
      };
      if (quit_first) {
        shell->quit();
        EXPECT_EQ(waits.size(), 1U);
      }
    }
    EXPECT_EQ(waits, (std::vector<std::pair<bool, std::int64_t>>{{true, 2000}}));
    set_app(std::nullopt);
  }
}

TEST_F(Assembly, AStartRefusedByTheLocalApiEndsTheListenerAndPublishesNoApp) {
  auto lock = desktop::instance::open_runtime_lock("local-api");
  ASSERT_TRUE(lock) << lock.error().alternate();
  set_app(std::nullopt);
  auto shell = start_shell(options());
  ASSERT_FALSE(shell);
  EXPECT_NE(shell.error().alternate().find("another local-api runtime is already running"), std::string::npos)
      << shell.error().alternate();
  EXPECT_TRUE(listener_end_->asked_to_stop);
  EXPECT_TRUE(listener_end_->ended);
  EXPECT_FALSE(app().has_value());
}

std::string control_post(const local_api::discovery::DiscoveryDocument& api, const std::string& body) {
  return "POST /control HTTP/1.1\r\nAuthorization: Bearer " + api.token +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(Assembly, WhileTheRelayIsHeldRequestsWaitThenReachThePumpUnchanged) {
  using namespace std::chrono_literals;
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  auto [pump, queue] = base::channel<local_api::ControlMessage>(8);
  auto shell_options = options();
  shell_options.pump_control = std::move(pump);
  shell_options.relay_hold = [gate] {
    std::unique_lock lock(gate->mutex);
    gate->opened.wait(lock, [&] { return gate->open; });
  };
  auto shell = start_shell(std::move(shell_options));
  ASSERT_TRUE(shell) << shell.error().alternate();
  auto api = local_api::discovery::parse(support::read_file(discovery()));
  ASSERT_TRUE(api);

  // As many as the local API serves at once: three meeting stops for the pump (which only the
  // main thread carries out), and paste-last, which the relay starts on its own worker and never
  // hands on. (Status is answered before the relay.)
  const std::string bodies[] = {R"({"version":5,"command":"meeting-stop"})", R"({"version":5,"command":"meeting-stop"})",
                                R"({"version":5,"command":"meeting-stop"})", R"({"version":5,"command":"paste-last"})"};
  std::vector<std::string> answers(std::size(bodies));
  std::vector<std::jthread> clients;
  for (std::size_t i = 0; i < std::size(bodies); ++i)
    clients.emplace_back([&, i] { answers[i] = support::raw_exchange(api->port, control_post(*api, bodies[i]), 30s); });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(queue.try_recv()) << "nothing passes a held relay";

  {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
  }
  gate->opened.notify_all();
  for (int i = 0; i < 3; ++i) {
    auto message = queue.recv_timeout(30s);
    ASSERT_TRUE(message) << i;
    EXPECT_TRUE(std::holds_alternative<::tavrin::control::command::MeetingStop>(message->first.command));
    (void)std::move(message->second)
        .send(::tavrin::control::ControlResponse{5, ::tavrin::control::payload::Done{"seen", false}});
  }
  clients.clear();
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(support::body_of(answers[i]), R"({"version":5,"status":"done","message":"seen","changed":false})") << answers[i];
  EXPECT_NE(support::body_of(answers[3]).find("version"), std::string::npos) << "paste-last got its own answer: " << answers[3];
  EXPECT_FALSE(queue.try_recv()) << "paste-last never reached the pump";
}

// Status is answered on the local API's worker: a relay that takes nothing does not hold it.
TEST_F(Assembly, StatusIsAnsweredWhileTheRelayIsHeld) {
  auto [pump, queue] = base::channel<local_api::ControlMessage>(8);
  auto shell_options = options();
  shell_options.pump_control = std::move(pump);
  auto held = std::make_shared<std::atomic<bool>>(true);
  shell_options.relay_hold = [held] {
    while (held->load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  auto shell = start_shell(std::move(shell_options));
  ASSERT_TRUE(shell) << shell.error().alternate();
  auto api = local_api::discovery::parse(support::read_file(discovery()));
  ASSERT_TRUE(api);
  const auto answer = support::raw_exchange(api->port, control_post(*api, R"({"version":5,"command":"status"})"),
                                            std::chrono::seconds(30));
  EXPECT_NE(support::body_of(answer).find(R"("status":"status")"), std::string::npos) << answer;
  EXPECT_FALSE(queue.try_recv());
  held->store(false);
}

}  // namespace
}  // namespace tavrin::desktop_shell::startup
