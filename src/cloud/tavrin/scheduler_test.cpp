#include "tavrin/scheduler.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <future>
#include <thread>

#include "base/file.hpp"
#include "base/log.hpp"
#include "desktop/process_exit.hpp"

namespace tavrin::tavrin::scheduler {
namespace {

using namespace std::chrono_literals;

// Waits (up to 10 s) until `done` holds; the condition is the test, not the time.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

Job returning(base::Result<std::string> text) {
  return [text = std::move(text)](const std::string&, const std::string&, std::vector<float>) {
    return text;
  };
}

TEST(TranscriptionScheduler, AllowanceGrowsWithTheAudio) {
  EXPECT_EQ(allowance_for(180s, 0), 180s);
  EXPECT_EQ(allowance_for(180s, 160'000), 260s);
  EXPECT_EQ(allowance_for(180s, 8), 180s + 4ms);
}

TEST(TranscriptionScheduler, RunsTheJobAndTrimsItsText) {
  CloudGate gate;
  Scheduler scheduler{"auto", "de", 180s, &gate};
  struct Case {
    const char* name;
    base::Result<std::string> job;
    base::Result<std::string> expected;
  };
  const Case cases[] = {
      {"trimmed", " \n hello there\u2003\t", "hello there"},
      {"only white space", "  \n ", ""},
      {"the job's error", std::unexpected(base::Report("service down")), std::unexpected(base::Report("service down"))},
  };
  for (const Case& c : cases) {
    auto got = await_with_deadline(scheduler.run({0.1f, 0.2f}, returning(c.job)).value());
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->text, *c.expected) << c.name;
    } else {
      EXPECT_EQ(got.error().message(), c.expected.error().message()) << c.name;
    }
  }
  EXPECT_TRUE(eventually([&] { return gate.foreground.load() == 0; }));

  std::string seen;
  auto pending = scheduler.run({}, [&](const std::string& setting, const std::string& language,
                                       std::vector<float> samples) -> base::Result<std::string> {
    seen = setting + "/" + language + "/" + std::to_string(samples.size());
    return "x";
  });
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->allowance, 180s);
  ASSERT_TRUE(await_with_deadline(std::move(*pending)));
  EXPECT_EQ(seen, "auto/de/0");
  // The worker still gives its count back after sending; the gate must outlive it.
  EXPECT_TRUE(eventually([&] { return gate.foreground.load() == 0; }));
}

TEST(TranscriptionScheduler, MissedDeadlineFailsTheWaiterButNotTheJob) {
  CloudGate gate;
  Scheduler scheduler{"auto", "auto", 30ms, &gate};
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  base::log::Capture log;
  auto pending = scheduler.run({}, [released, finished](const std::string&, const std::string&,
                                                        std::vector<float>) -> base::Result<std::string> {
    released.wait();
    finished->store(true);
    return "late";
  });
  ASSERT_TRUE(pending);
  auto got = await_with_deadline(std::move(*pending));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "transcription timed out");
  auto lines = log.find("transcription missed its deadline; failing the request");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].field("deadline_ms"), "30");
  EXPECT_EQ(lines[0].level, base::log::Level::error);

  // The job runs on, holding background requests back until it ends.
  EXPECT_EQ(gate.foreground.load(), 1u);
  release->set_value();
  EXPECT_TRUE(eventually([&] { return gate.foreground.load() == 0; }));
  EXPECT_TRUE(finished->load());
}

TEST(TranscriptionScheduler, AbandonedAndStoppedTranscriptions) {
  CloudGate gate;
  // Abandoned before the worker starts: the job is never called.
  {
    auto [reply, receiver] = base::oneshot<base::Result<Transcribed>>();
    bool called = false;
    gate.foreground.fetch_add(1);
    run_job("auto", "auto", {}, [&](const std::string&, const std::string&, std::vector<float>) {
      called = true;
      return base::Result<std::string>("x");
    }, std::move(reply), std::make_shared<std::atomic<bool>>(true), ForegroundHold(&gate));
    EXPECT_FALSE(called);
    EXPECT_EQ(gate.foreground.load(), 0u);
    EXPECT_EQ(receiver.recv().value().error().message(), "transcription was abandoned");
  }
  // Abandoned after the result arrived.
  {
    Scheduler scheduler{"auto", "auto", 180s, &gate};
    auto pending = scheduler.run({}, returning("done")).value();
    ASSERT_TRUE(eventually([&] { return gate.foreground.load() == 0; }));
    pending.abandoned->store(true);
    EXPECT_EQ(await_with_deadline(std::move(pending)).error().message(), "transcription was abandoned");
  }
  // A fault in the job ends only its worker.
  {
    Scheduler scheduler{"auto", "auto", 180s, &gate};
    auto hook = base::take_panic_hook();
    base::set_panic_hook([](const base::PanicInfo&) {});
    auto pending = scheduler.run({}, [](const std::string&, const std::string&,
                                        std::vector<float>) -> base::Result<std::string> {
      throw std::runtime_error("fault in the job");
    });
    ASSERT_TRUE(pending);
    EXPECT_EQ(await_with_deadline(std::move(*pending)).error().message(), "transcription stopped");
    EXPECT_TRUE(eventually([&] { return gate.foreground.load() == 0; }));
    base::set_panic_hook(hook);
  }
}

TEST(TranscriptionScheduler, BackgroundTurnsWaitForDictationAndEachOther) {
  CloudGate gate;
  gate.recordings.fetch_add(1);
  auto first = std::async(std::launch::async, [&] { return wait_for_background_turn(gate); });
  EXPECT_EQ(first.wait_for(150ms), std::future_status::timeout);  // a dictation records
  gate.recordings.fetch_sub(1);
  gate.foreground.fetch_add(1);
  EXPECT_EQ(first.wait_for(150ms), std::future_status::timeout);  // and then transcribes
  gate.foreground.fetch_sub(1);
  auto turn = first.get();
  ASSERT_TRUE(turn);

  auto second = std::async(std::launch::async, [&] { return wait_for_background_turn(gate); });
  EXPECT_EQ(second.wait_for(150ms), std::future_status::timeout);  // the turn is held
  { BackgroundTurn given_back = std::move(*turn); }
  ASSERT_TRUE(second.get());
  EXPECT_FALSE(gate.busy);
}

TEST(TranscriptionScheduler, QuittingAndStopFailWaitingRequests) {
  CloudGate gate;
  gate.foreground.fetch_add(1);
  std::atomic<bool> stop{false};
  auto background = std::async(std::launch::async, [&] { return wait_for_background_turn(gate); });
  auto upload = std::async(std::launch::async, [&] { return wait_for_upload_turn(&stop, gate); });
  EXPECT_EQ(upload.wait_for(100ms), std::future_status::timeout);
  stop.store(true);
  ASSERT_EQ(upload.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(upload.get().error().message(), "Tavrin is quitting");
  EXPECT_EQ(background.wait_for(0ms), std::future_status::timeout);

  const auto set = std::chrono::steady_clock::now();
  desktop::process_exit::QUITTING.store(true);
  ASSERT_EQ(background.wait_for(2s), std::future_status::ready);
  const auto took = std::chrono::steady_clock::now() - set;
  EXPECT_EQ(background.get().error().message(), "Tavrin is quitting");
  EXPECT_EQ(wait_for_background_turn(gate).error().message(), "Tavrin is quitting");
  desktop::process_exit::QUITTING.store(false);  // the flag is process-wide; other tests run on
  EXPECT_LT(took, 100ms * 5);  // about 50 ms; loose for a loaded machine
}

TEST(TranscriptionScheduler, CurrentFollowsTheRegisteredScheduler) {
  EXPECT_FALSE(current() && current()->language == "registered here");
  auto scheduler = std::make_shared<Scheduler>(Scheduler{"auto", "registered here"});
  register_(scheduler);
  ASSERT_TRUE(current());
  EXPECT_EQ(current()->language, "registered here");
  scheduler.reset();
  EXPECT_FALSE(current());
}

// Quitting releases a request that waits for its turn before the exit's shutdown work runs, so
// that work never waits on the cloud. The exit ends the process, so it runs in a child, whose
// shutdown action reports what the waiting request got.
TEST(TranscriptionScheduler, BeginQuitRefusesWaitingRequestsBeforeTheShutdownRuns) {
  auto out = base::file::pipe();
  ASSERT_TRUE(out);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out->write.get(), STDOUT_FILENO);
    static CloudGate gate;
    gate.recordings.fetch_add(1);  // a dictation records, and goes on recording
    static auto waiting = std::async(std::launch::async, [] { return wait_for_background_turn(gate); });
    if (waiting.wait_for(200ms) != std::future_status::timeout) std::_Exit(3);
    desktop::process_exit::SHUTDOWN_HOOK.store([] {
      if (waiting.wait_for(2s) != std::future_status::ready) return (void)std::fputs("still waiting", stdout);
      const auto turn = waiting.get();
      std::fputs(turn ? "got the turn" : turn.error().message().c_str(), stdout);
    });
    desktop::process_exit::begin_quit();
  }
  out->write.reset();
  const auto said = base::file::read_all(out->read.get()).value_or(std::string());
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(said, "Tavrin is quitting");
  EXPECT_FALSE(desktop::process_exit::QUITTING.load());  // only the child quit
}

}  // namespace
}  // namespace tavrin::tavrin::scheduler
