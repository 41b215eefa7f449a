#include "capture_host/capture_host.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "audio/instant.hpp"
#include "audio/output_volume.hpp"
#include "audio/recording_environment.hpp"
#include "base/clock.hpp"
#include "base/json_tree.hpp"
#include "base/json_value.hpp"
#include "base/log.hpp"
#include "base/wav.hpp"
#include "desktop/permission_guide.hpp"
#include "base/thread.hpp"
#include "capture_host/handoff.hpp"
#include "capture_host/library_engine.hpp"
#include "capture_host/listing.hpp"
#include "capture_host/recovery.hpp"
#include "capture_host/permissions.hpp"
#include "capture_host/replay/replay.hpp"
#include "capture_host/screen_access.hpp"
#include "marvex_capture/bundle.hpp"
#include "marvex_capture/capture/platform.hpp"
#include "marvex_capture/capture/scripted.hpp"
#include "marvex_capture/capture/targets.hpp"
#include "marvex_capture/finish.hpp"
#include "marvex_capture/handoff.hpp"
#include "marvex_capture/model.hpp"
#include "marvex_capture/publish.hpp"
#include "paste/fake_pasteboard.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/tree_paths.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_dir.hpp"
#include "suppression/tap.hpp"

namespace tavrin::capture_host {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The process has one engine; it plays whatever script the running test set.
struct EngineStage {
  std::mutex mutex;
  engine::Script script;
  std::vector<std::pair<fs::path, marvex_capture::audio::RecordedAudio>> finished;
  std::shared_ptr<engine::EngineHost> host;
  bool library = false;  // the capture library's engine in place of the scripted one
};
EngineStage& stage() {
  static EngineStage s;
  return s;
}

class StagedStarter final : public engine::Starter {
 public:
  std::expected<engine::Configuration, Error> resolve(const CaptureTarget& target) override {
    return current()->resolve(target);
  }
  std::expected<std::unique_ptr<engine::Recording>, Error> start(const engine::Configuration& configuration,
                                                                const fs::path& bundle, std::uint64_t at) override {
    return current()->start(configuration, bundle, at);
  }

 private:
  static std::shared_ptr<engine::Starter> current() {
    std::lock_guard lock(stage().mutex);
    if (stage().library) return library_engine(stage().host);
    return engine::scripted_engine(stage().host, stage().script, [](const fs::path& bundle, const marvex_capture::audio::RecordedAudio& audio) {
      std::lock_guard lock(stage().mutex);
      stage().finished.emplace_back(bundle, audio);
    });
  }
};

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 0777;
}

std::size_t threads_named_now(std::string_view name) {
  std::size_t count = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) ++count;
  }
  return count;
}

// A new thread names itself once it runs: the count once it reached `expected`, or after 30 s.
std::size_t threads_named(std::string_view name, std::size_t expected) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  auto count = threads_named_now(name);
  while (count != expected && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
    count = threads_named_now(name);
  }
  return count;
}

class CaptureHostTest : public ::testing::Test {
 protected:
  void SetUp() override { set_script({}); }
  void TearDown() override {
    if (host_) host_->shutdown(nullptr);
  }

  static void set_script(engine::Script script) {
    std::lock_guard lock(stage().mutex);
    stage().script = std::move(script);
    stage().library = false;
    stage().finished.clear();
  }

  HostSeams seams() {
    HostSeams s;
    // Only the process's first host builds the engine; every later one shares it.
    s.engine = [](std::shared_ptr<engine::EngineHost> host) -> std::expected<std::shared_ptr<engine::Starter>, Error> {
      std::lock_guard lock(stage().mutex);
      stage().host = std::move(host);
      return std::make_shared<StagedStarter>();
    };
    s.settings = [folder = captures_.string()] {
      app_settings::CaptureSettings settings;
      settings.folder = folder;
      return settings;
    };
    s.screen_readable = [] { return true; };
    return s;
  }

  CaptureHost& start_host(HostSeams s, const StartOptions& options = {}) {
    auto started = CaptureHost::start(options, std::move(s));
    EXPECT_TRUE(started.has_value());
    host_ = std::move(*started);
    return *host_;
  }
  CaptureHost& start_host() { return start_host(seams()); }

  static CaptureRequest annotate(AnnotateCommand command) {
    CaptureRequest request;
    request.command = command;
    return request;
  }
  CaptureReport ask(AnnotateCommand command) {
    auto answer = host_->handle(annotate(command), nullptr);
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().message);
    return answer.value_or(CaptureReport{});
  }
  // Polls the status until `done` holds, for at most 30 s.
  CaptureReport wait_for(const std::function<bool(const CaptureReport&)>& done) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    auto report = ask(AnnotateCommand::status);
    while (!done(report) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(10ms);
      report = ask(AnnotateCommand::status);
    }
    return report;
  }
  static bool settled(const CaptureReport& r) { return !r.recording && r.finishing.empty() && r.last.has_value(); }

  support::TempDir scratch_;
  fs::path captures_ = scratch_ / "captures";
  std::unique_ptr<CaptureHost> host_;
};

TEST_F(CaptureHostTest, StartAndStopWriteAPrivateBundle) {
  fs::create_directories(captures_);
  ::chmod(captures_.c_str(), 0755);
  auto& host = start_host();
  const auto started = ask(AnnotateCommand::start);
  EXPECT_TRUE(started.changed);
  EXPECT_TRUE(started.recording);
  ASSERT_TRUE(started.bundle.has_value());
  EXPECT_EQ(mode_of(captures_), 0700U);
  EXPECT_FALSE(ask(AnnotateCommand::start).changed);
  EXPECT_TRUE(host.capture_in_progress());
  std::this_thread::sleep_for(200ms);

  const auto stopped = ask(AnnotateCommand::stop);
  EXPECT_TRUE(stopped.changed);
  EXPECT_FALSE(stopped.recording);
  EXPECT_EQ(stopped.bundle, started.bundle);
  EXPECT_EQ(stopped.bundle->parent_path(), captures_);
  EXPECT_EQ(stopped.bundle->extension(), ".marvex");
  const auto done = wait_for(settled);
  ASSERT_TRUE(done.last.has_value());
  EXPECT_EQ(done.last->stage, CaptureStage::done);
  EXPECT_EQ(done.last->bundle, *started.bundle);

  // The finish got an empty track placed at the capture's end, as long as the capture.
  {
    std::lock_guard lock(stage().mutex);
    ASSERT_EQ(stage().finished.size(), 1U);
    EXPECT_TRUE(stage().finished[0].second.samples().empty());
    EXPECT_GE(stage().finished[0].second.start_ms(), 200U);
    EXPECT_LT(stage().finished[0].second.start_ms(), 5000U);
  }
  for (const auto& entry : fs::recursive_directory_iterator(*started.bundle))
    EXPECT_EQ(mode_of(entry.path()), entry.is_directory() ? 0700U : 0600U) << entry.path();
  EXPECT_EQ(mode_of(*started.bundle), 0700U);

  auto listed = list_captures(captures_, std::nullopt);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1U);
  EXPECT_EQ((*listed)[0].bundle, *started.bundle);
  auto detail = capture_detail(captures_, "latest");
  ASSERT_TRUE(detail.has_value()) << detail.error().message;
  EXPECT_EQ(detail->summary.mode, "screen");
}

TEST_F(CaptureHostTest, EndingAndHandingOff) {
  start_host();
  EXPECT_EQ(host_->handle(CaptureRequest{CaptureRequest::Kind::paste_latest, {}, {}}, nullptr).error(),
            (CodedError{"failed", "no written capture"}));
  EXPECT_FALSE(ask(AnnotateCommand::stop).changed);  // nothing records

  const auto first = ask(AnnotateCommand::start).bundle;
  const auto cancelled = ask(AnnotateCommand::cancel);
  EXPECT_EQ(cancelled.bundle, first);
  auto report = wait_for(settled);
  ASSERT_TRUE(report.last.has_value());
  EXPECT_EQ(report.last->stage, CaptureStage::cancelled);
  EXPECT_FALSE(fs::exists(*first));

  ask(AnnotateCommand::start);
  const auto discarded = host_->handle(CaptureRequest{CaptureRequest::Kind::discard, {}, {}}, nullptr);
  ASSERT_TRUE(discarded.has_value());
  EXPECT_FALSE(discarded->bundle.has_value());
  report = wait_for([](const CaptureReport& r) { return !r.recording && r.finishing.empty(); });
  std::this_thread::sleep_for(200ms);
  report = ask(AnnotateCommand::status);
  EXPECT_EQ(report.last->bundle, *first);  // the discarded capture never became the last one

  // Toggle starts and then finishes; a paste of the written capture runs once at a time.
  EXPECT_TRUE(ask(AnnotateCommand::toggle).recording);
  EXPECT_FALSE(ask(AnnotateCommand::toggle).recording);
  report = wait_for([](const CaptureReport& r) { return settled(r) && r.last->stage == CaptureStage::done; });
  EXPECT_EQ(report.last->stage, CaptureStage::done);
  auto paste = host_->handle(CaptureRequest{CaptureRequest::Kind::paste_latest, {}, {}}, nullptr);
  ASSERT_TRUE(paste.has_value());
  EXPECT_TRUE(paste->changed);
}

TEST_F(CaptureHostTest, ASecondPasteWhileOneRunsChangesNothing) {
  // Shared with the detached hand-off threads, which may outlive the test's frame.
  struct Gate {
    std::atomic<bool> release{false};
    std::atomic<int> handed{0};
  };
  auto gate = std::make_shared<Gate>();
  auto s = seams();
  s.hand_off = [gate](const fs::path&, CaptureAction) -> base::Result<void> {
    ++gate->handed;
    while (!gate->release.load()) std::this_thread::sleep_for(1ms);
    return {};
  };
  start_host(std::move(s));
  ask(AnnotateCommand::start);
  ask(AnnotateCommand::stop);
  wait_for([](const CaptureReport& r) { return settled(r) && r.last->stage == CaptureStage::done; });
  const CaptureRequest paste{CaptureRequest::Kind::paste_latest, {}, {}};
  auto first = host_->handle(paste, nullptr);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->changed);
  auto second = host_->handle(paste, nullptr);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->changed);
  gate->release = true;
  // Once the first hand-off is over, the next one runs.
  EXPECT_TRUE(support::eventually([&] {
    auto again = host_->handle(paste, nullptr);
    return again.has_value() && again->changed;
  }));
  EXPECT_TRUE(support::eventually([&] { return gate->handed.load() == 2; }));
}

TEST_F(CaptureHostTest, AThirdCaptureWaitsWhileTwoAreWritten) {
  engine::Script slow;
  slow.finish_ms = 3000;
  set_script(slow);
  start_host();
  ask(AnnotateCommand::start);
  ask(AnnotateCommand::stop);
  ask(AnnotateCommand::start);
  // With one capture still being written a start succeeds.
  const auto second = ask(AnnotateCommand::stop);
  EXPECT_EQ(second.finishing.size(), 2U);
  auto refused = host_->handle(annotate(AnnotateCommand::start), nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), (CodedError{"busy", "2 captures are still being written; try again shortly"}));
  EXPECT_FALSE(ask(AnnotateCommand::status).recording);
}

TEST_F(CaptureHostTest, FailedStartsLeaveNoBundle) {
  struct Row {
    const char* name;
    engine::Script script;
    CaptureTarget target;
    std::string log;
    std::string error;
  };
  engine::Script closed;
  closed.closed_windows = {7};
  engine::Script failing;
  failing.screen_fails_after_ms = 100;
  failing.screen_failure = "the display went away";
  const Row rows[] = {
      {"a window that closed", closed, CaptureTarget{CaptureTarget::Kind::window, 0, 0, 0, 0, 7},
       "could not start the capture", "the window closed"},
      {"a screen source that fails", failing, CaptureTarget{}, "the capture's screen source failed",
       "the display went away"},
  };
  start_host();
  for (const auto& row : rows) {
    set_script(row.script);
    base::log::Capture log;
    CaptureRequest request{CaptureRequest::Kind::target, {}, row.target};
    auto started = host_->handle(request, nullptr);
    ASSERT_TRUE(started.has_value()) << row.name;
    const auto report = wait_for([](const CaptureReport& r) { return settled(r) && r.last->stage == CaptureStage::failed; });
    ASSERT_TRUE(report.last.has_value()) << row.name;
    EXPECT_EQ(report.last->stage, CaptureStage::failed) << row.name;
    EXPECT_EQ(report.last->error, row.error) << row.name;
    EXPECT_EQ(log.find(row.log).size(), 1U) << row.name;
    EXPECT_TRUE(fs::is_empty(captures_)) << row.name;
    EXPECT_FALSE(host_->capture_in_progress()) << row.name;  // the status request reaped it
  }
}

// A screen source that the desktop ends (a revoked screen cast) ends the capture by itself, which
// is then written as a stop writes it, with no stop asked for.
TEST_F(CaptureHostTest, AScreenSourceThatEndsByItselfEndsTheCaptureAndKeepsIt) {
  engine::Script ending;
  ending.screen_ends_after_ms = 300;
  set_script(ending);
  start_host();
  base::log::Capture log;
  const auto started = ask(AnnotateCommand::start);
  ASSERT_TRUE(started.bundle.has_value());
  const auto done = wait_for(settled);
  ASSERT_TRUE(done.last.has_value());
  EXPECT_EQ(done.last->stage, CaptureStage::done);
  EXPECT_EQ(done.last->bundle, *started.bundle);
  EXPECT_FALSE(host_->capture_in_progress());
  EXPECT_EQ(log.find("the screen source ended; the capture stops and keeps what it recorded").size(), 1U);
  // The recording lasted until the source ended, not the length of a test's wait.
  std::lock_guard lock(stage().mutex);
  ASSERT_EQ(stage().finished.size(), 1U);
  EXPECT_GE(stage().finished[0].second.start_ms(), 300U);
  EXPECT_LT(stage().finished[0].second.start_ms(), 5000U);
  EXPECT_TRUE(fs::exists(*started.bundle));
}

TEST_F(CaptureHostTest, ARefusedCaptureThreadLeavesNoInputCapture) {
  auto s = seams();
  s.spawn = [](std::string name, std::function<void()> body) -> base::Result<std::jthread> {
    if (name == "capture-audio") return std::unexpected(base::Report("no threads left"));
    return base::try_spawn(std::move(name), std::move(body));
  };
  start_host(std::move(s));
  auto refused = host_->handle(annotate(AnnotateCommand::start), nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "failed");
  {
    std::lock_guard lock(input_state()->mutex);
    EXPECT_FALSE(input_state()->capture.has_value());
  }
  const auto report = ask(AnnotateCommand::status);
  ASSERT_TRUE(report.last.has_value());
  EXPECT_EQ(report.last->stage, CaptureStage::failed);
  EXPECT_TRUE(fs::is_empty(captures_));
}

TEST_F(CaptureHostTest, ProcessThreadsStayOneAcrossHosts) {
  // Finish workers that an earlier test left running are not this host's.
  const auto others = threads_named_now("capture-finish");
  for (int round = 0; round < 2; ++round) {
    start_host();
    EXPECT_EQ(threads_named("capture-finish", others + 1), others + 1);
    EXPECT_EQ(threads_named_now("capture-events"), 1U);
    EXPECT_EQ(threads_named_now("capture-input"), 1U);
    host_->shutdown(nullptr);
    host_.reset();
    EXPECT_EQ(threads_named("capture-finish", others), others);
  }
}

TEST_F(CaptureHostTest, ShutdownKeepsItsDeadline) {
  engine::Script slow;
  slow.finish_ms = 4000;
  set_script(slow);
  start_host();
  ask(AnnotateCommand::start);
  ask(AnnotateCommand::stop);  // the finish worker is busy for 4 s
  ask(AnnotateCommand::start);  // recording: shutdown cancels it
  base::log::Capture log;
  const auto began = std::chrono::steady_clock::now();
  host_->shutdown(nullptr);
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_LT(took, 2s + 200ms);
  const auto left = log.find("capture thread did not stop in time; leaving it");
  ASSERT_EQ(left.size(), 1U);
  EXPECT_EQ(left[0].field("thread"), "capture-finish");
  host_.reset();
}

// A capture leases what other sound does while it records, counted with the dictations inside it:
// with "mute" the sound server's output is silent from the capture's start, a dictation's hold
// taken and given back meanwhile leaves it silent, and the capture's end gives the sound back.
TEST_F(CaptureHostTest, ACaptureLeasesTheMutedOutputAcrossADictationInsideIt) {
  if (!support::PulseServer::available()) GTEST_SKIP() << "pulseaudio is not installed";
  namespace env = ::tavrin::audio::recording_environment;
  namespace volume = ::tavrin::audio::output_volume;
  std::optional<support::PulseServer> server{std::in_place};
  server->add_null_sink("speakers", "Speakers");
  server->set_default_sink("speakers");
  auto& mixer = volume::default_mixer();
  const auto controls = volume::default_output_controls(mixer);
  ASSERT_TRUE(controls);
  const auto level = [&] {
    const auto now = volume::read_volumes(mixer, controls->device, controls->elements);
    return now && !now->empty() ? (*now)[0] : -1.0F;
  };
  const float before = level();
  ASSERT_GT(before, 0.1F);
  auto environment = env::start_worker(env::Surroundings{&mixer, nullptr, nullptr});
  ASSERT_TRUE(environment);
  // Every request sent so far has been applied once a later one's completion ran.
  const auto applied = [&] {
    auto [done, finished] = base::channel<bool>(1);
    env::take_token(*environment, false, env::Behaviour::do_nothing).release([done]() mutable { (void)done.try_send(true); });
    ASSERT_TRUE(finished.recv_timeout(30s).has_value());
  };
  std::vector<env::Behaviour> leases;  // the behaviour of each lease taken
  auto s = seams();
  s.recording_behaviour = [] { return env::Behaviour::mute; };
  s.take_lease = [&](const env::Handle& handle, env::Behaviour how) {
    leases.push_back(how);
    return env::take_token(handle, false, how);
  };
  start_host(std::move(s), StartOptions{*environment});

  ASSERT_TRUE(ask(AnnotateCommand::start).changed);
  applied();
  EXPECT_NEAR(level(), 0.0F, 0.001F);
  EXPECT_EQ(leases, std::vector<env::Behaviour>{env::Behaviour::mute});
  {
    auto dictation = env::take_token(*environment, true, env::Behaviour::mute);  // a held dictation's
    applied();
  }
  applied();
  EXPECT_NEAR(level(), 0.0F, 0.001F);  // the capture still holds the mute
  EXPECT_FALSE(ask(AnnotateCommand::start).changed);
  EXPECT_EQ(leases.size(), 1U);  // a start that changes nothing takes no second lease

  ASSERT_TRUE(ask(AnnotateCommand::stop).changed);
  applied();
  EXPECT_NEAR(level(), before, 0.01F);
  // A cancelled capture gives its lease back too.
  ask(AnnotateCommand::start);
  applied();
  EXPECT_NEAR(level(), 0.0F, 0.001F);
  ask(AnnotateCommand::cancel);
  applied();
  EXPECT_NEAR(level(), before, 0.01F);

  host_->shutdown(nullptr);
  host_.reset();
  environment.reset();
  server.reset();
}

// The capture library's copies land on the app's pasteboard: text as a transcript is offered,
// a picture as "image/png"; a pasteboard that refuses, or none, fails the copy.
TEST(CapturePaste, TheLibrarysCopiesGoOnTheAppsPasteboard) {
  auto pasteboard = std::make_shared<paste::FakePasteboard>();
  std::shared_ptr<paste::Pasteboard> given = pasteboard;
  PasteboardClipboard clipboard([&] { return given; });
  ASSERT_TRUE(clipboard.set_text("[marvex 0:01]"));
  EXPECT_EQ(pasteboard->text(), "[marvex 0:01]");
  EXPECT_EQ(pasteboard->text("text/plain;charset=utf-8"), "[marvex 0:01]");
  const unsigned char png[] = {0x89, 'P', 'N', 'G'};
  ASSERT_TRUE(clipboard.set_png(png));
  EXPECT_EQ(pasteboard->text("image/png"), std::string("\x89PNG", 4));
  EXPECT_FALSE(pasteboard->text().has_value());  // the picture replaced the text
  pasteboard->fail_puts = 1;
  EXPECT_FALSE(clipboard.set_text("refused"));
  given = nullptr;
  EXPECT_FALSE(clipboard.set_png(png));
}

TEST(CaptureProgress, SettlingAndPublishing) {
  CaptureProgress progress;
  progress.feed = std::make_shared<ProgressFeed>();
  auto wakes = progress.feed->subscribe();
  EXPECT_TRUE(wakes.try_recv().has_value());  // one wake-up at once
  EXPECT_FALSE(wakes.try_recv().has_value());

  std::lock_guard lock(progress.mutex);
  progress.add("/c/1.marvex", 1, 0);
  progress.add("/c/2.marvex", 2, 0);
  progress.find("/c/2.marvex")->discarded = true;
  progress.find("/c/2.marvex")->stopped = std::pair{CaptureStage::stopping, true};
  progress.settle("/c/2.marvex", CaptureStage::cancelled, nullptr, std::nullopt);
  EXPECT_FALSE(progress.last.has_value());  // a discarded capture never becomes the last one
  const auto generation = progress.feed->generation();
  progress.publish();
  EXPECT_EQ(progress.feed->generation(), generation);  // nothing changed, nobody is woken

  const auto snapshot = progress.feed->snapshot();
  ASSERT_TRUE(snapshot.recording.has_value());
  EXPECT_EQ(snapshot.recording->bundle, "/c/1.marvex");
  EXPECT_TRUE(snapshot.stopped.empty());
  progress.settle("/c/1.marvex", CaptureStage::done, nullptr, std::nullopt);
  ASSERT_TRUE(progress.last.has_value());
  EXPECT_EQ(progress.last->stage, CaptureStage::done);
  EXPECT_TRUE(wakes.try_recv().has_value());  // wake-ups merge into one
  EXPECT_FALSE(wakes.try_recv().has_value());
}

TEST(CaptureBundles, NamesAreUniqueAndPrivate) {
  support::TempDir scratch;
  const auto folder = scratch / "deep" / "captures";
  auto first = name_new_capture(folder);
  auto second = name_new_capture(folder);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(mode_of(folder), 0700U);
  EXPECT_EQ(mode_of(*first), 0700U);
  // A stamp already taken by someone else gets the numbered form.
  const auto taken = std::stoull(second->stem().string()) + 1;
  fs::create_directory(folder / (std::to_string(taken) + ".marvex"));
  auto third = create_capture_at(folder, taken);
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->filename().string(), std::to_string(taken) + "-1.marvex");
  EXPECT_EQ(mode_of(*third), 0700U);
  EXPECT_FALSE(name_new_capture("/proc/no-such-place").has_value());
}

void write_bundle(const fs::path& folder, std::uint64_t created_ms) {
  fs::create_directories(folder);
  marvex_capture::model::MarvexBundle manifest;
  manifest.id = folder.stem().string();
  manifest.created_at_ms = created_ms;
  manifest.contact_sheet = "contact-sheet.png";
  ASSERT_TRUE(marvex_capture::capture::publish_manifest(folder, manifest).has_value());
}

// What a bundle folder holds tells whether the app died while it recorded or while it wrote the
// bundle; a rebuilt bundle is listed with its reason.
TEST(CaptureListing, AnInterruptedCaptureIsToldByItsFilesAndListedWithItsReason) {
  support::TempDir scratch;
  const auto captures = scratch / "captures";
  write_bundle(captures / "1.marvex", 1);
  support::write_file(captures / "1.marvex" / "recording.mp4", "movie");
  fs::create_directories(captures / "2.marvex");
  support::write_file(captures / "2.marvex" / "recording.mp4", "movie");
  fs::create_directories(captures / "3.marvex");
  for (const auto* name : {"recording.mp4", "audio.wav", "unfinished.json"})
    support::write_file(captures / "3.marvex" / name, "x");
  fs::create_directories(captures / "4.marvex");
  support::write_file(captures / "5.marvex", "not a folder");
  EXPECT_EQ(interruption_of(captures / "1.marvex"), std::nullopt);
  EXPECT_EQ(interruption_of(captures / "2.marvex"), std::string(kStoppedWhileRecording));
  EXPECT_EQ(interruption_of(captures / "3.marvex"), std::string(kStoppedWhileWriting));
  EXPECT_EQ(interruption_of(captures / "4.marvex"), std::nullopt);

  marvex_capture::model::MarvexBundle manifest;
  manifest.id = "6";
  manifest.created_at_ms = 6;
  manifest.contact_sheet = "contact-sheet.png";
  manifest.context[kInterruptedKey] = kStoppedWhileRecording;
  fs::create_directories(captures / "6.marvex");
  ASSERT_TRUE(marvex_capture::capture::publish_manifest(captures / "6.marvex", manifest).has_value());
  const auto listed = list_captures(captures, std::nullopt);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 2U);
  EXPECT_EQ((*listed)[0].interrupted, std::string(kStoppedWhileRecording));
  EXPECT_EQ((*listed)[1].interrupted, std::nullopt);
}

TEST(CaptureListing, ListsNewestFirstAndLooksUp) {
  support::TempDir scratch;
  const auto captures = scratch / "captures";
  for (std::uint64_t i = 0; i < 25; ++i) write_bundle(captures / (std::to_string(1000 + i) + ".marvex"), 1000 + i);
  write_bundle(captures / "caf\xff.marvex", 5000);
  fs::create_directories(captures / "unwritten.marvex");
  fs::create_directories(captures / "other");

  auto twenty = list_captures(captures, std::nullopt);
  ASSERT_TRUE(twenty.has_value());
  ASSERT_EQ(twenty->size(), 20U);
  EXPECT_EQ((*twenty)[0].id, "caf\xEF\xBF\xBD.marvex");
  EXPECT_EQ((*twenty)[1].created_at_ms, 1024U);
  EXPECT_EQ(list_captures(captures, 100)->size(), 26U);
  EXPECT_TRUE(list_captures(scratch / "missing", std::nullopt)->empty());

  auto found = capture_detail(captures, "1003");
  ASSERT_TRUE(found.has_value()) << found.error().message;
  EXPECT_EQ(found->summary.created_at_ms, 1003U);
  EXPECT_EQ(found->contact_sheet, fs::canonical(captures / "1003.marvex") / "contact-sheet.png");
  auto unwritten = capture_detail(captures, "unwritten");
  ASSERT_FALSE(unwritten.has_value());
  EXPECT_EQ(unwritten.error().code, "not-found");
  EXPECT_EQ(unwritten.error().message, fs::canonical(captures / "unwritten.marvex").string() + " has no readable marvex.json yet");
  EXPECT_EQ(capture_detail(captures, "nothing-here").error().code, "not-found");
}


// The capture library's engine under the host, on a scripted desktop of one 1440 × 900 display.
class LibraryEngineTest : public CaptureHostTest {
 protected:
  void SetUp() override {
    CaptureHostTest::SetUp();
    {
      std::lock_guard lock(stage().mutex);
      stage().library = true;
    }
    auto script = marvex_capture::capture::scripted::parse_script(R"({
      "displays": [{"id": 1, "x": 0, "y": 0, "width": 1440, "height": 900, "scale": 1}],
      "main": 1, "pointer": [500, 400],
      "windows": [{"id": 5, "x": 100, "y": 100, "width": 800, "height": 600, "title": "Notes",
                   "layer": 0, "owner": "Editor", "pid": 42}],
      "frontmost": {"pid": 42, "name": "Editor"}})");
    ASSERT_TRUE(script.has_value());
    marvex_capture::capture::platform::install(std::make_shared<marvex_capture::capture::scripted::ScriptedDesktop>(*script));
    marvex_capture::capture::platform::reset_for_testing();
  }
  void TearDown() override {
    CaptureHostTest::TearDown();
    marvex_capture::capture::platform::install(nullptr);
    marvex_capture::capture::platform::reset_for_testing();
  }
};

TEST_F(LibraryEngineTest, ACaptureOfTheDisplayIsWrittenWithItsAudio) {
  start_host();
  const auto started = ask(AnnotateCommand::start);
  ASSERT_TRUE(started.recording);
  ASSERT_TRUE(started.bundle.has_value());
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(ask(AnnotateCommand::stop).changed);
  const auto done = wait_for(settled);
  ASSERT_TRUE(done.last.has_value());
  EXPECT_EQ(done.last->stage, CaptureStage::done) << done.last->error.value_or("");

  auto loaded = marvex_capture::bundle::load_bundle_in(std::nullopt, *started.bundle);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  const auto& manifest = loaded->second;
  EXPECT_EQ(manifest.target.mode, marvex_capture::model::CaptureMode::display);
  EXPECT_EQ(manifest.target.frame.width, 1440);
  EXPECT_EQ(manifest.target.frame.height, 900);
  EXPECT_EQ(manifest.audio, "audio.wav");
  // The capture's clock starts with its first frame, a little after the start was answered, and
  // its length is whole milliseconds: the 300 ms slept, less a frame's worth.
  EXPECT_GE(manifest.duration_ms, 250U);

  // The audio file is 16 kHz mono and as long as the capture, within 100 ms.
  auto wav = base::wav::Reader::open(*started.bundle / "audio.wav");
  ASSERT_TRUE(wav.has_value()) << wav.error().message();
  EXPECT_EQ(wav->sample_rate(), 16'000U);
  EXPECT_EQ(wav->channels(), 1U);
  const auto wav_ms = static_cast<std::int64_t>(wav->frames() * 1000 / 16'000);
  EXPECT_NEAR(wav_ms, static_cast<std::int64_t>(manifest.duration_ms), 100);
  for (const auto& entry : fs::recursive_directory_iterator(*started.bundle))
    EXPECT_EQ(mode_of(entry.path()), entry.is_directory() ? 0700U : 0600U) << entry.path();
}

TEST_F(LibraryEngineTest, ClosedWindowsAndCancelledCapturesLeaveNoBundle) {
  start_host();
  CaptureRequest closed{CaptureRequest::Kind::target, {}, CaptureTarget{CaptureTarget::Kind::window, 0, 0, 0, 0, 77}};
  ASSERT_TRUE(host_->handle(closed, nullptr).has_value());
  const auto failed = wait_for([](const CaptureReport& r) { return settled(r) && r.last->stage == CaptureStage::failed; });
  ASSERT_TRUE(failed.last.has_value());
  EXPECT_EQ(failed.last->error, "the window closed");
  EXPECT_TRUE(!fs::exists(captures_) || fs::is_empty(captures_));

  const auto started = ask(AnnotateCommand::start);
  ASSERT_TRUE(started.bundle.has_value());
  EXPECT_TRUE(fs::exists(*started.bundle));
  // The answer tells the capture cancelled at once, and not as one being written.
  const auto cancelled = ask(AnnotateCommand::cancel);
  EXPECT_TRUE(cancelled.finishing.empty());
  ASSERT_TRUE(cancelled.last.has_value());
  EXPECT_EQ(cancelled.last->stage, CaptureStage::cancelled);
  EXPECT_EQ(cancelled.last->bundle, *started.bundle);
  const auto done = wait_for([&](const CaptureReport& r) {
    return settled(r) && r.last->bundle == *started.bundle && !fs::exists(*started.bundle);
  });
  ASSERT_TRUE(done.last.has_value());
  EXPECT_EQ(done.last->stage, CaptureStage::cancelled);
  EXPECT_FALSE(fs::exists(*started.bundle));
}
}  // namespace
}  // namespace tavrin::capture_host

namespace tavrin::capture_host {
namespace {

TEST_F(CaptureHostTest, AnUnreadableScreenRefusesTheStart) {
  screen_access::Checks denied;
  denied.preflight = [] { return false; };
  denied.check_afresh = [] { return screen_access::ScreenAccess::Denied; };
  screen_access::install_checks_for_tests(denied);
  auto s = seams();
  s.screen_readable = [] { return false; };
  start_host(std::move(s));
  auto refused = host_->handle(annotate(AnnotateCommand::start), nullptr);
  screen_access::install_checks_for_tests(std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            (CodedError{"permission", "Tavrin can't read the screen in this session; Annotate needs an X11 session"}));
  EXPECT_FALSE(fs::exists(captures_));  // a refusal creates nothing
}

// The tap hands a capture its input without ever waiting: with the capture's input thread held,
// a fast scroll fills the queue and the rest is counted and reported when the input ends.
TEST_F(CaptureHostTest, AFullInputQueueDropsTheTapsEventsAndReportsThem) {
  auto s = seams();
  s.watch_input = watch_desktop_input;
  start_host(std::move(s));
  EXPECT_FALSE(suppression::tap::capture_input_wanted()) << "no capture: nothing is wanted";
  base::log::Capture log;
  ask(AnnotateCommand::start);
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!suppression::tap::capture_input_wanted() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(suppression::tap::capture_input_wanted());
  {
    auto state = input_state();
    std::lock_guard hold(state->mutex);  // the capture-input thread waits on its first event
    suppression::tap::CaptureInput scroll;
    scroll.kind = suppression::tap::CaptureInput::Kind::scroll;
    scroll.dy = 1;
    for (int i = 0; i < 5000; ++i) suppression::tap::forward_capture_input(scroll);
  }
  ask(AnnotateCommand::stop);
  wait_for(settled);
  EXPECT_FALSE(suppression::tap::capture_input_wanted());
  const auto dropped = log.find("capture input queue was full; dropped input");
  ASSERT_EQ(dropped.size(), 1U);
  EXPECT_GE(std::stoull(dropped[0].field("dropped").value_or("0")), 5000U - 1025U);
}

TEST_F(CaptureHostTest, AReplayIsRefusedWhereTheSystemKeepsNoClipBuffer) {
  start_host(seams());
  auto refused = host_->handle(annotate(AnnotateCommand::replay), nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            (CodedError{"unsupported", "Annotate replay requires screen clip buffering, which Linux doesn't offer"}));
  EXPECT_FALSE(fs::exists(captures_));  // no replay folder is made
  EXPECT_FALSE(host_->replay_supported());  // nor does the replay shortcut do anything
}

// --- The replay capture ------------------------------------------------------------------------

// The scripted clip-buffering system: its export copies a 5 s movie made with ffmpeg, writes
// bytes no decoder reads, or never completes.
struct ClipScript {
  enum class Export : std::uint8_t { movie, garbage, never };
  std::atomic<Export> exports{Export::movie};
  std::atomic<int> opens{0};
  std::atomic<int> geometries{0};  // asked once the stream's opening time is set
  std::mutex mutex;
  std::vector<base::Sender<replay::ExportDone>> unanswered;  // completions that never come
};

fs::path five_second_movie() {
  static support::TempDir folder;
  static const fs::path movie = [] {
    const fs::path path = folder.path() / "clip.mp4";
    support::Launch make;
    make.program = support::find_program("ffmpeg").value_or("ffmpeg");
    make.args = {"-v", "error", "-y", "-f", "lavfi", "-t", "5", "-i", "testsrc2=size=320x240:rate=30",
                 "-c:v", "libx264", "-pix_fmt", "yuv420p", path.string()};
    make.timeout = 120s;
    const auto made = support::run(make);
    EXPECT_EQ(made.status, 0) << made.err;
    return path;
  }();
  return movie;
}

class ClipScriptStream final : public replay::ClipStream {
 public:
  explicit ClipScriptStream(std::shared_ptr<ClipScript> script) : script_(std::move(script)) {}
  replay::ClipGeometry geometry() const override {
    ++script_->geometries;
    return {7, 0, 0, 1280, 800, 2, 2560, 1600};
  }
  std::expected<void, Error> update(const std::vector<std::uint32_t>&, bool) override { return {}; }
  void export_clip(const fs::path& path, double, base::Sender<replay::ExportDone> done) override {
    switch (script_->exports.load()) {
      case ClipScript::Export::never: {
        std::lock_guard lock(script_->mutex);
        script_->unanswered.push_back(std::move(done));
        return;
      }
      case ClipScript::Export::garbage: std::ofstream(path) << "not a movie"; break;
      case ClipScript::Export::movie: fs::copy_file(five_second_movie(), path); break;
    }
    (void)done.try_send(replay::ExportDone{});
  }
  void close() override {}

 private:
  std::shared_ptr<ClipScript> script_;
};

constexpr std::uint64_t kReplayNow = 50'000'000'000;

class ReplayCaptureTest : public CaptureHostTest {
 protected:
  void SetUp() override {
    CaptureHostTest::SetUp();
    (void)five_second_movie();
  }

  HostSeams replay_seams() {
    auto s = seams();
    s.now = [] { return kReplayNow; };
    replay::ReplayState::Wants wants;
    wants.supported = [] { return true; };
    wants.labs_on = [this] { return labs_on_.load(); };
    wants.capture_on = [] { return true; };
    wants.platform = [this] {
      replay::StreamPlatform p;
      p.open = [script = clip_](const std::vector<std::uint32_t>&, bool, base::Sender<replay::DelegateEvent>)
          -> std::expected<std::unique_ptr<replay::ClipStream>, Error> {
        ++script->opens;
        return std::make_unique<ClipScriptStream>(script);
      };
      p.screen_granted = [] { return true; };
      p.exclusions = [] { return replay::ReplayExclusions{}; };
      p.clock = &clip_clock_;
      return p;
    };
    // The pointer's presses are the test's, on a screen whose every button is "Save".
    wants.watch_input = [this] {
      replay::ReplayInputLog::Tools tools;
      tools.lookup = [](double, double) {
        return std::optional(marvex_capture::ax::Hit{"push button", "Save", std::nullopt, std::nullopt});
      };
      replay::InputWatch watch{replay::ReplayInputLog::start(std::move(tools)), nullptr};
      input_log_ = watch.log;
      return watch;
    };
    s.replay = wants;
    s.replay_screen = [this] { return screen_.load(); };
    return s;
  }
  std::shared_ptr<replay::ReplayInputLog> input_log_;
  // The worker runs with its stream open, the buffer holding `buffered`.
  void start_buffer(std::chrono::milliseconds buffered) {
    ASSERT_TRUE(host_->start_replay_worker().has_value());
    ASSERT_TRUE(support::eventually([&] { return clip_->opens.load() == 1; }));
    // The worker dates the stream after its open returns: the clock moves on only after that.
    ASSERT_TRUE(support::eventually([&] { return clip_->geometries.load() >= 1; }));
    clip_clock_.advance(buffered);
  }
  static base::json::Value manifest_of(const fs::path& bundle) {
    std::ifstream in(bundle / "capture.json");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = base::json::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(base::json::Value::object());
  }
  static bool written(const base::log::Capture& log, const fs::path& bundle) {
    for (const auto& line : log.find("15 s replay capture written"))
      if (line.field("bundle") == bundle.string()) return true;
    return false;
  }
  std::size_t bundles_left() const {
    std::error_code error;
    if (!fs::exists(captures_, error)) return 0;
    return std::size_t(std::distance(fs::directory_iterator(captures_), fs::directory_iterator()));
  }

  support::ScopedEnv helper_{"MARVEX_HELPER", support::built(MARVEX_HELPER_EXE).string()};
  std::shared_ptr<ClipScript> clip_ = std::make_shared<ClipScript>();
  base::ManualClock clip_clock_;
  std::atomic<bool> labs_on_{true};
  std::atomic<screen_access::ScreenAccess> screen_{screen_access::ScreenAccess::Granted};
};

TEST_F(ReplayCaptureTest, TheLastSecondsBecomeABundleWhoseManifestSaysWhatItHolds) {
  base::log::Capture log;
  start_host(replay_seams());
  EXPECT_TRUE(host_->replay_supported());  // the replay shortcut, too, is offered
  start_buffer(2s);
  // A click 1.5 s before the request lies in the clip; one 3 s before lies before it.
  ASSERT_TRUE(input_log_);
  input_log_->press(kReplayNow - 3'000'000'000, 100, 100, false);
  input_log_->press(kReplayNow - 1'500'000'000, 100, 100, false);
  auto reply = host_->handle(annotate(AnnotateCommand::replay), nullptr);
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  ASSERT_TRUE(reply->bundle.has_value());
  const fs::path bundle = *reply->bundle;
  EXPECT_EQ(bundle.parent_path(), captures_);
  ASSERT_TRUE(support::eventually([&] { return written(log, bundle); }, 120s));
  // The clip's click carries what was under it, on the clip's clock.
  const auto bundle_text = support::read_file(bundle / "marvex.json");
  auto written_bundle = base::json::parse(bundle_text);
  ASSERT_TRUE(written_bundle.has_value()) << bundle_text;
  const auto& events = (*written_bundle)["events"];
  ASSERT_EQ(events.size(), 1U) << bundle_text;
  EXPECT_EQ(events[0]["kind"], "click");
  EXPECT_EQ(events[0]["t"], 500);
  EXPECT_EQ(events[0]["label"], "“Save”");
  EXPECT_EQ(events[0]["role"], "push button");

  const auto manifest = manifest_of(bundle);
  std::vector<std::string> keys;
  for (const auto& item : manifest.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "clock", "anchor_ns", "started_at", "sources", "files",
                                            "audio_gaps", "missing_permissions"}));
  EXPECT_EQ(manifest["clock"], "mach_host_ns");
  // The buffer held 2 s, so the clip starts 2 s before the request.
  EXPECT_EQ(manifest["anchor_ns"], kReplayNow - 2'000'000'000);
  const auto& source = manifest["sources"][0];
  EXPECT_EQ(source["duration_ms"], 5000);
  EXPECT_EQ(source["file"], "recording.mp4");
  EXPECT_EQ(source["width"], 320);  // the probed size wins over the stream's configured one
  EXPECT_EQ(source["scale"], 2.0);
  ASSERT_EQ(manifest["files"].size(), 1U);
  EXPECT_EQ(manifest["files"][0]["name"], "recording.mp4");
  EXPECT_TRUE(fs::exists(bundle / "marvex.json"));
  EXPECT_FALSE(fs::exists(bundle / ".capture.json.tmp"));

  const auto lines = log.events();
  const auto at = [&](std::string_view message) {
    return std::ranges::find_if(lines, [&](const base::log::Event& e) { return e.message == message; }) - lines.begin();
  };
  EXPECT_LT(at("15 s replay queued for finishing"), at("15 s replay capture written"));
  EXPECT_EQ(log.find("15 s replay capture written")[0].field("video_duration_ms"), "5000");
  EXPECT_TRUE(wait_for(settled).last.has_value());
}

TEST(ReplayClip, TheClipIsWhatTheBufferHeldFromATenthOfASecondTo15) {
  EXPECT_EQ(replay::clip_ms_of(0ns), 100U);  // a buffer that has just opened
  EXPECT_EQ(replay::clip_ms_of(2'000'400'000ns), 2000U);
  EXPECT_EQ(replay::clip_ms_of(40s), 15'000U);
}

TEST(ReplayClip, AReplayFinishesWithOnlyTheAgentContextSectionOn) {
  marvex_capture::handoff::EngineConfig app;
  app.captures_dir = "~/Captures";
  app.experiments = {{"other", true}};
  const auto config = replay::insert_agent_context(app);
  EXPECT_EQ(config.experiments, (std::map<std::string, bool>{{"agentContext", true}}));
  EXPECT_EQ(config.captures_dir, app.captures_dir);
}

// The replay shortcut's narration: a press of 0.2 s has no words; 3 s of speech follow the clip.
TEST_F(ReplayCaptureTest, ANarrationLongerThanAThirdOfASecondFollowsTheClip) {
  struct Case {
    std::chrono::milliseconds held;
    bool audio;
  };
  for (const Case c : {Case{200ms, false}, Case{3000ms, true}}) {
    SCOPED_TRACE(c.held.count());
    base::log::Capture log;
    clip_ = std::make_shared<ClipScript>();
    start_host(replay_seams());
    start_buffer(15s);
    fs::create_directories(captures_);
    auto folder = name_new_capture(captures_);
    ASSERT_TRUE(folder.has_value());
    auto buffered = host_->export_replay(*folder / "recording.mp4", 15.0);
    ASSERT_TRUE(buffered.has_value()) << buffered.error().message();
    const std::uint64_t clip_ms = replay::clip_ms_of(*buffered);
    auto [speech, heard] = base::channel<sink::AudioBlock>(512);
    const std::uint64_t blocks = std::uint64_t(c.held / 100ms);
    for (std::uint64_t i = 1; i <= blocks; ++i)
      ASSERT_TRUE(speech.try_send(sink::AudioBlock{std::vector<float>(1600, 0.25f), 16'000, kReplayNow + i * 100'000'000}));
    Narration narration{.audio = std::move(heard),
                        .folder = *folder,
                        .pressed_ns = kReplayNow,
                        .clip_start_ns = kReplayNow - clip_ms * 1'000'000,
                        .clip_ms = clip_ms,
                        .started_at = replay::utc_timestamp_before(std::chrono::milliseconds(clip_ms))};
    host_->register_narration(narration);
    {
      // While the narration records, no replay request starts another.
      auto refused = host_->handle(annotate(AnnotateCommand::replay), nullptr);
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error(), (CodedError{"busy", "Another capture is currently recording"}));
    }
    host_->finish_narration(std::move(narration), kReplayNow + std::uint64_t(c.held.count()) * 1'000'000);
    ASSERT_TRUE(support::eventually([&] { return written(log, *folder); }, 120s));

    const auto manifest = manifest_of(*folder);
    const std::uint64_t anchor = manifest["anchor_ns"];
    EXPECT_EQ(anchor, kReplayNow - 15'000'000'000);
    EXPECT_EQ(manifest["files"].size(), c.audio ? 2U : 1U);
    EXPECT_EQ(fs::exists(*folder / "audio.wav"), c.audio);
    const auto line = log.find("15 s replay capture written")[0];
    if (c.audio) {
      EXPECT_EQ(manifest["files"][1]["name"], "audio.wav");
      EXPECT_EQ(manifest["files"][1]["start_ns"], anchor + 5000ull * 1'000'000);
      EXPECT_EQ(line.field("total_duration_ms"), "8000");
    } else {
      EXPECT_EQ(line.field("summary"), "no_audio");
      EXPECT_EQ(line.field("total_duration_ms"), "5000");
    }
    host_->shutdown(nullptr);
  }
}

TEST_F(ReplayCaptureTest, TheBufferStoppingDropsAPendingNarration) {
  base::log::Capture log;
  start_host(replay_seams());
  start_buffer(15s);
  fs::create_directories(captures_);
  auto folder = name_new_capture(captures_);
  ASSERT_TRUE(folder.has_value());
  ASSERT_TRUE(host_->export_replay(*folder / "recording.mp4", 15.0).has_value());
  auto [speech, heard] = base::channel<sink::AudioBlock>(512);
  Narration narration{.audio = std::move(heard), .folder = *folder, .pressed_ns = kReplayNow};
  host_->register_narration(narration);
  labs_on_ = false;
  host_->replay_upkeep(nullptr);
  EXPECT_EQ(log.find("Annotate 15 s replay buffer stopped").size(), 1U);
  EXPECT_FALSE(fs::exists(*folder));
  const auto settled_as = [&] {
    std::lock_guard lock(host_->progress()->mutex);
    return host_->progress()->last ? std::optional(host_->progress()->last->stage) : std::nullopt;
  };
  EXPECT_EQ(settled_as(), CaptureStage::cancelled);
  // The release that follows finds nothing left to finish.
  host_->finish_narration(std::move(narration), kReplayNow + 3'000'000'000);
  EXPECT_TRUE(log.find("15 s replay queued for finishing").empty());
  EXPECT_EQ(bundles_left(), 0U);
}

// Every failure after the bundle folder was made takes the folder away again.
TEST_F(ReplayCaptureTest, AnExportThatNeverCompletesOrCannotBeDecodedLeavesNoFolder) {
  base::log::Capture log;
  auto s = replay_seams();
  s.replay_waits.completion = 200ms;  // the real wait is 8 s
  start_host(std::move(s));
  start_buffer(15s);

  clip_->exports = ClipScript::Export::never;
  auto refused = host_->handle(annotate(AnnotateCommand::replay), nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), (CodedError{"failed", "timed out exporting 15 s replay clip"}));
  EXPECT_EQ(bundles_left(), 0U);

  clip_->exports = ClipScript::Export::garbage;
  auto queued = host_->handle(annotate(AnnotateCommand::replay), nullptr);
  ASSERT_TRUE(queued.has_value()) << queued.error().message;
  // The movie is checked on the finish worker: its error goes there.
  ASSERT_TRUE(support::eventually([&] { return !log.find("capture failed").empty(); }));
  EXPECT_TRUE(log.find("capture failed")[0].field("error").value_or("").starts_with("could not probe exported replay"));
  EXPECT_TRUE(support::eventually([&] { return bundles_left() == 0; }));
}

TEST_F(ReplayCaptureTest, AFullFinishQueueLeavesNoFolder) {
  struct Gate {
    std::atomic<int> entered{0};
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
  };
  auto gate = std::make_shared<Gate>();
  auto s = replay_seams();
  s.replay_tools.finalize = [gate](marvex_capture::pipeline::CaptureParts)
      -> base::Result<marvex_capture::pipeline::FinishedBundle> {
    ++gate->entered;
    gate->opened.wait();
    return std::unexpected(base::Report("held back"));
  };
  start_host(std::move(s));
  start_buffer(15s);
  // The host's own count of captures being written refuses first; the queue's guard is reached
  // once that count leaves some out, as it does discarded ones.
  const auto uncount = [&] {
    std::lock_guard lock(host_->progress()->mutex);
    for (auto& pending : host_->progress()->pending) pending.discarded = true;
  };
  ASSERT_TRUE(host_->handle(annotate(AnnotateCommand::replay), nullptr).has_value());
  ASSERT_TRUE(support::eventually([&] { return gate->entered.load() == 1; }, 120s));
  for (int queued = 0; queued < 2; ++queued) {
    uncount();
    ASSERT_TRUE(host_->handle(annotate(AnnotateCommand::replay), nullptr).has_value());
  }
  uncount();
  auto refused = host_->handle(annotate(AnnotateCommand::replay), nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), (CodedError{"busy", "Capture finish queue is full; try again shortly"}));
  EXPECT_EQ(bundles_left(), 3U);
  gate->open.set_value();
  EXPECT_TRUE(support::eventually([&] { return bundles_left() == 0; }, 120s));
}

TEST_F(ReplayCaptureTest, ARefusedReplayMakesNoFolder) {
  struct Case {
    bool labs;
    screen_access::ScreenAccess screen;
    CodedError refusal;
  };
  const Case cases[] = {
      {false, screen_access::ScreenAccess::Granted,
       {"feature-off", "Annotate replay is off; turn it on with: tavrin labs on annotate-replay"}},
      {true, screen_access::ScreenAccess::NeedsRestart, {"permission", "Screen Recording turns on after Tavrin restarts"}},
      {true, screen_access::ScreenAccess::Denied, {"permission", "Screen Recording is off for Tavrin"}},
  };
  start_host(replay_seams());
  for (const auto& c : cases) {
    labs_on_ = c.labs;
    screen_ = c.screen;
    auto refused = host_->handle(annotate(AnnotateCommand::replay), nullptr);
    ASSERT_FALSE(refused.has_value()) << c.refusal.message;
    EXPECT_EQ(refused.error(), c.refusal);
    EXPECT_EQ(bundles_left(), 0U) << c.refusal.message;
  }
  EXPECT_EQ(clip_->opens.load(), 0) << "a refused replay starts no buffer";
}

// Screen, then microphone, then key posting: the first one missing refuses the start, and the
// app shell's permission hook hears which.
TEST_F(CaptureHostTest, AMissingPermissionRefusesTheStart) {
  struct Case {
    bool screen;
    std::optional<std::uint8_t> missing;
    std::uint8_t hooked;
    const char* text;
  };
  const Case cases[] = {
      {false, 1, 0, "Tavrin can't read the screen in this session; Annotate needs an X11 session"},
      {true, 1, 1, "Microphone is off for Tavrin"},
      {true, 2, 2, "Accessibility (key posting through XTest) is off for Tavrin"},
  };
  screen_access::Checks denied;
  denied.preflight = [] { return false; };
  denied.check_afresh = [] { return screen_access::ScreenAccess::Denied; };
  screen_access::install_checks_for_tests(denied);
  std::vector<std::uint8_t> hooked;
  for (const auto& c : cases) {
    auto s = seams();
    s.permission_refused = [&](std::uint8_t p) { hooked.push_back(p); };
    s.screen_readable = [screen = c.screen] { return screen; };
    s.missing_permission = [missing = c.missing] { return missing; };
    start_host(std::move(s));
    auto refused = host_->handle(annotate(AnnotateCommand::start), nullptr);
    ASSERT_FALSE(refused.has_value()) << c.text;
    EXPECT_EQ(refused.error(), (CodedError{"permission", c.text}));
    ASSERT_FALSE(hooked.empty()) << c.text;
    EXPECT_EQ(hooked.back(), c.hooked) << c.text;
    EXPECT_FALSE(fs::exists(captures_));  // a refusal creates nothing
  }
  screen_access::install_checks_for_tests(std::nullopt);
}

TEST(CapturePermissions, ARestartQuitsOnlyOnceARelaunchIsScheduled) {
  int quits = 0;
  for (const bool scheduled : {false, true}) {
    base::log::Capture log;
    permissions::restart_for_permission({[scheduled] { return scheduled; }, [&] { ++quits; }});
    EXPECT_EQ(quits, scheduled ? 1 : 0);
    EXPECT_EQ(log.find("could not restart Tavrin for a capture permission").size(), scheduled ? 0U : 1U);
  }
}

}  // namespace
}  // namespace tavrin::capture_host
