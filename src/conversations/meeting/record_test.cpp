#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "base/log.hpp"
#include "meeting/lock.hpp"
#include "meeting/record.hpp"
#include "meeting/store.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::meeting {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

support::Launch launch(std::string program, std::vector<std::string> args) {
  support::Launch l;
  l.program = std::move(program);
  l.args = std::move(args);
  return l;
}

// Exit status of `flock -n -x <lock> true`: 0 when the lock is free, 1 while someone holds it.
int flock_probe(const fs::path& lock) {
  return support::run(launch("/usr/bin/flock", {"-n", "-x", lock.string(), "true"})).status;
}

// A start with everything scripted: a signed-in account, a supported language, plenty of space.
struct Scripted {
  support::TempDir temp;
  fs::path meetings = temp / "meetings";
  std::optional<std::uint64_t> free_bytes = 10'000'000'000;
  bool signed_in = true;
  std::string language = "et";
  std::function<base::Result<MeetingManifest>(RecordingSetup&)> run = [](RecordingSetup& setup) {
    return base::Result<MeetingManifest>(setup.manifest);
  };

  RecordingEnvironment env() {
    RecordingEnvironment e;
    e.meetings = [this]() -> base::Result<fs::path> { return meetings; };
    e.language = [this] { return language; };
    e.check_language = [](const std::string& l) -> base::Result<void> {
      if (l == "xx") return std::unexpected(base::Report("unsupported transcription language: " + l));
      return {};
    };
    e.signed_in = [this] { return signed_in; };
    e.not_signed_in = [] { return base::Report("Sign in to your Tavrin account to transcribe"); };
    e.capture_permission = []() -> base::Result<void> { return {}; };
    e.free_space = [this](const fs::path&) { return free_bytes; };
    e.now_ms = [] { return std::uint64_t{1767621900000}; };
    e.pid = 77;
    e.live_chapters = [] { return false; };
    e.live_off = [](bool) { return true; };
    e.run = [this](RecordingSetup& setup) { return run(setup); };
    return e;
  }
  bool any_meeting() const { return fs::exists(meetings) && !fs::is_empty(meetings); }
};

TEST(RecordingStart, RefusalsLeaveNoMeetingFolder) {
  struct Case {
    const char* name;
    std::function<void(Scripted&)> script;
    std::string error;
  };
  const Case cases[] = {
      {"499,999,999 free bytes", [](Scripted& s) { s.free_bytes = 499'999'999; },
       "Only 499 MB is free on the disk that holds your meetings; free some space to record"},
      {"not signed in", [](Scripted& s) { s.signed_in = false; }, "Sign in to your Tavrin account to transcribe"},
      {"unsupported language", [](Scripted& s) { s.language = "xx"; }, "unsupported transcription language: xx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted s;
    c.script(s);
    const auto started = record_meeting(StartRequest{}, s.env());
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().message(), c.error);
    EXPECT_FALSE(s.any_meeting());
  }
}

// The refusal on a real small disk: this test runs itself again inside a user and mount namespace
// with a 1 MB tmpfs as its data folder.
TEST(RecordingStart, SmallDiskRefusesTheStart) {
  if (const char* small = std::getenv("TAVRIN_TEST_SMALL_DISK")) {
    Scripted s;
    s.meetings = fs::path(small) / "meetings";
    auto env = s.env();
    env.free_space = &storage::available_bytes;
    const auto started = record_meeting(StartRequest{}, env);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().message(),
              "Only 1 MB is free on the disk that holds your meetings; free some space to record");
    EXPECT_TRUE(fs::is_empty(s.meetings));
    return;
  }
  support::TempDir small;
  const std::string script = "mount -t tmpfs -o size=1m tmpfs \"$1\" || exit 77; exec \"$0\" "
                             "--gtest_filter=RecordingStart.SmallDiskRefusesTheStart";
  support::Launch inner = launch("/usr/bin/unshare", {"-rm", "/bin/sh", "-c", script,
                                                      fs::read_symlink("/proc/self/exe").string(), small.path().string()});
  inner.env["TAVRIN_TEST_SMALL_DISK"] = small.path().string();
  const auto outcome = support::run(inner);
  if (outcome.status == 77 || (outcome.status != 0 && outcome.out.find("[ RUN") == std::string::npos)) {
    GTEST_SKIP() << "mounting a small tmpfs was refused here: " << outcome.err;
  }
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_NE(outcome.out.find("[  PASSED  ] 1 test"), std::string::npos) << outcome.out;
}

TEST(RecordingStart, StartsAtHalfAGigabyteAndWhenSpaceCannotBeAsked) {
  for (const std::optional<std::uint64_t> space : {std::optional<std::uint64_t>(500'000'000), std::optional<std::uint64_t>()}) {
    Scripted s;
    s.free_bytes = space;
    const auto started = record_meeting(StartRequest{}, s.env());
    ASSERT_TRUE(started.has_value()) << started.error().alternate();
    EXPECT_EQ(started->id, "1767621900000-77");
    const fs::path folder = s.meetings / "1767621900000-77";
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder / "active.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_manifest(folder)->status, MeetingStatus::starting);
  }
}

TEST(RecordingStart, HoldsTheLockWhileRecordingAndNoChildKeepsIt) {
  Scripted s;
  std::optional<support::Child> child;
  s.run = [&](RecordingSetup& setup) -> base::Result<MeetingManifest> {
    EXPECT_EQ(flock_probe(setup.folder / "active.lock"), 1);
    EXPECT_EQ(is_recording_locked(setup.folder), LockState::Locked);
    const auto status = read_manifest(setup.folder)->status;
    EXPECT_TRUE(status == MeetingStatus::starting || status == MeetingStatus::recording);
    // A child started meanwhile outlives the recorder.
    child.emplace(launch("/bin/sleep", {"30"}));
    return setup.manifest;
  };
  ASSERT_TRUE(record_meeting(StartRequest{}, s.env()).has_value());
  ASSERT_TRUE(child->running());
  EXPECT_EQ(flock_probe(s.meetings / "1767621900000-77" / "active.lock"), 0);
  child->signal(SIGKILL);
}

TEST(RecordingStart, FailedLoopIsWrittenIntoTheManifest) {
  Scripted s;
  s.run = [](RecordingSetup&) -> base::Result<MeetingManifest> {
    return std::unexpected(base::Report("microphone.wav sample rate changed from 48000 to 44100"));
  };
  const auto started = record_meeting(StartRequest{}, s.env());
  ASSERT_FALSE(started.has_value());
  const auto manifest = read_manifest(s.meetings / "1767621900000-77").value();
  EXPECT_EQ(manifest.status, MeetingStatus::failed);
  EXPECT_EQ(manifest.error, "microphone.wav sample rate changed from 48000 to 44100");
  EXPECT_TRUE(manifest.ended_at_ms.has_value());

  Scripted thrown;
  thrown.run = [](RecordingSetup&) -> base::Result<MeetingManifest> { throw std::runtime_error("boom"); };
  const auto panicked = record_meeting(StartRequest{}, thrown.env());
  ASSERT_FALSE(panicked.has_value());
  EXPECT_EQ(panicked.error().message(), "meeting recording panicked");
  EXPECT_EQ(read_manifest(thrown.meetings / "1767621900000-77")->status, MeetingStatus::failed);
}

TEST(RecordingStart, FirstManifestTitles) {
  StartRequest request;
  auto m = first_manifest(request, "i", 1, true, false);
  EXPECT_EQ(m.stored_title_source, TitleSource::default_title);
  request.title = "Sync";
  m = first_manifest(request, "i", 1, true, false);
  EXPECT_EQ(m.title, "Sync");
  EXPECT_EQ(m.stored_title_source, TitleSource::user);
  request.title_source = TitleSource::calendar;
  EXPECT_EQ(first_manifest(request, "i", 1, true, false).stored_title_source, TitleSource::calendar);
  EXPECT_FALSE(first_manifest(request, "i", 1, false, false).stored_title_source.has_value());
  request.title = "   ";
  EXPECT_EQ(first_manifest(request, "i", 1, false, false).title.rfind("Meeting — ", 0), 0u);
  // The watcher's untitled manual recording: the translated "Meeting", an automatic title.
  request.title = "Koosolek";
  request.title_source = TitleSource::default_title;
  EXPECT_EQ(first_manifest(request, "i", 1, false, false).stored_title_source, TitleSource::default_title);
}

// Capture sources that send scripted chunks with arrival times, as a recording would.
struct ScriptedChunk {
  MeetingSource source;
  std::uint32_t rate;
  std::vector<float> samples;
  std::uint64_t arrival_us;
};

CaptureSource scripted(std::vector<ScriptedChunk> chunks) {
  return [chunks = std::move(chunks)](base::Sender<AudioChunk> tx, const std::atomic<bool>&) -> base::Result<void> {
    for (const auto& c : chunks) {
      AudioChunk chunk;
      chunk.source = c.source;
      chunk.sample_rate = c.rate;
      chunk.samples = c.samples;
      chunk.arrival_us = c.arrival_us;
      if (!tx.send(std::move(chunk))) break;
    }
    return {};
  };
}

// One second of `rate` samples of `value` per chunk, arriving on time from `first_us`.
std::vector<ScriptedChunk> seconds_of(MeetingSource source, std::uint32_t rate, int seconds, float value,
                                      std::uint64_t first_us = 0) {
  std::vector<ScriptedChunk> out;
  for (int i = 0; i < seconds; ++i) {
    out.push_back({source, rate, std::vector<float>(rate, value), first_us + static_cast<std::uint64_t>(i) * 1'000'000});
  }
  return out;
}

TEST(CaptureRun, WritesBothTracksIntoTheManifest) {
  Scripted s;
  s.run = [](RecordingSetup& setup) {
    CaptureSetup capture;
    capture.system = scripted(seconds_of(MeetingSource::system, 48000, 2, 0.25f));
    capture.microphone = scripted(seconds_of(MeetingSource::microphone, 16000, 3, -0.5f, 100'000));
    std::atomic<bool> stop{false};
    return run_capture(setup, std::move(capture), stop);
  };
  const auto recorded = record_meeting(StartRequest{}, s.env());
  ASSERT_TRUE(recorded.has_value()) << recorded.error().alternate();
  const fs::path folder = s.meetings / recorded->id;
  const auto manifest = read_manifest(folder).value();
  EXPECT_EQ(manifest.system.samples, 96000u);
  EXPECT_EQ(manifest.microphone.samples, 48000u);
  EXPECT_EQ(manifest.microphone.first_arrival_us, 100'000u);
  for (const auto& [file, rate, frames] : {std::tuple{"system.wav", "48000", "96000"},
                                           std::tuple{"microphone.wav", "16000", "48000"}}) {
    SCOPED_TRACE(file);
    const auto info = support::run(launch("/usr/bin/soxi", {(folder / file).string()}));
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("Channels       : 1"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find(std::string("Sample Rate    : ") + rate), std::string::npos);
    EXPECT_NE(info.out.find("16-bit"), std::string::npos);
    const auto samples = support::run(launch("/usr/bin/soxi", {"-s", (folder / file).string()}));
    EXPECT_EQ(samples.out, std::string(frames) + "\n");
  }
}

TEST(CaptureRun, RateChangeFailsTheMeeting) {
  Scripted s;
  s.run = [](RecordingSetup& setup) {
    CaptureSetup capture;
    auto chunks = seconds_of(MeetingSource::microphone, 48000, 1, 0.1f);
    chunks.push_back({MeetingSource::microphone, 44100, std::vector<float>(441, 0.1f), 1'000'000});
    capture.microphone = scripted(chunks);
    std::atomic<bool> stop{false};
    return run_capture(setup, std::move(capture), stop);
  };
  const auto recorded = record_meeting(StartRequest{}, s.env());
  ASSERT_FALSE(recorded.has_value());
  EXPECT_EQ(recorded.error().message(), "microphone.wav sample rate changed from 48000 to 44100");
  const auto manifest = read_manifest(s.meetings / "1767621900000-77").value();
  EXPECT_EQ(manifest.status, MeetingStatus::failed);
  EXPECT_EQ(manifest.error, "microphone.wav sample rate changed from 48000 to 44100");
}

// A microphone of silence in 10 ms chunks that goes on until it is told to stop.
base::Result<void> endless_silent_microphone(base::Sender<AudioChunk> tx, const std::atomic<bool>& stop) {
  std::uint64_t at = 0;
  while (!stop.load()) {
    AudioChunk chunk;
    chunk.source = MeetingSource::microphone;
    chunk.sample_rate = 16000;
    chunk.samples.assign(160, 0.0f);
    chunk.arrival_us = at;
    at += 10'000;
    if (!tx.send(std::move(chunk))) break;
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

// A low disk is published for the tray while the recording runs, and taken back when it ends.
TEST(CaptureRun, ALowDiskIsPublishedWhileRecording) {
  Scripted s;
  std::atomic<std::uint64_t> seen{0};
  s.run = [&](RecordingSetup& setup) {
    CaptureSetup capture;
    capture.microphone = endless_silent_microphone;
    capture.free_space = [](const fs::path&) -> std::optional<std::uint64_t> { return 1'500'000'000; };
    std::atomic<bool> stop{false};
    capture.on_turn = [&](MeetingManifest&) {
      seen.store(low_disk_free_bytes.load());
      if (seen.load() != 0) stop.store(true);
    };
    return run_capture(setup, std::move(capture), stop);
  };
  const auto recorded = record_meeting(StartRequest{}, s.env());
  ASSERT_TRUE(recorded.has_value()) << recorded.error().alternate();
  EXPECT_EQ(seen.load(), 1'500'000'000u);
  EXPECT_EQ(low_disk_free_bytes.load(), 0u);
}

TEST(CaptureRun, DiskAlmostFullStopsTheRecording) {
  Scripted s;
  std::atomic<int> measured{0};
  s.run = [&](RecordingSetup& setup) {
    CaptureSetup capture;
    capture.microphone = endless_silent_microphone;
    capture.free_space = [&](const fs::path&) -> std::optional<std::uint64_t> {
      measured.fetch_add(1);
      return 499'999'999;
    };
    std::atomic<bool> stop{false};
    return run_capture(setup, std::move(capture), stop);
  };
  const auto recorded = record_meeting(StartRequest{}, s.env());
  ASSERT_TRUE(recorded.has_value()) << recorded.error().alternate();
  EXPECT_EQ(recorded->stopped_for_space, 499'999'999u);
  EXPECT_EQ(read_manifest(s.meetings / recorded->id)->stopped_for_space, 499'999'999u);
  EXPECT_EQ(measured.load(), 1);
}

TEST(MeetingLock, CrashedRecorderListsAsInterrupted) {
  support::TempDir temp;
  const fs::path folder = temp / "meetings" / "5-9";
  fs::create_directories(folder);
  support::write_file(folder / "manifest.json",
                      R"({"schema_version":1,"id":"5-9","title":"T","status":"recording","created_at_ms":5,)"
                      R"("system":{"file":"system.wav","samples":0,"dropped_packets":0},)"
                      R"("microphone":{"file":"microphone.wav","samples":0,"dropped_packets":0}})");
  // The recorder: a process that holds the lock until SIGKILL ends it, as a crash would.
  const std::string lock_path = (folder / "active.lock").string();
  const pid_t recorder = ::fork();
  ASSERT_GE(recorder, 0);
  if (recorder == 0) {
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    for (;;) ::pause();
  }
  for (int i = 0; i < 300 && is_recording_locked(folder) != LockState::Locked; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(is_recording_locked(folder), LockState::Locked);
  EXPECT_EQ(list_manifests_in(temp / "meetings").value()[0].status, MeetingStatus::recording);  // listed as read
  ::kill(recorder, SIGKILL);
  int status = 0;
  ::waitpid(recorder, &status, 0);
  EXPECT_EQ(is_recording_locked(folder), LockState::Unlocked);
  const auto listed = list_manifests_in(temp / "meetings").value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].status, MeetingStatus::interrupted);
  EXPECT_TRUE(listed[0].ended_at_ms.has_value());
  EXPECT_TRUE(listed[0].duration_ms.has_value());
  EXPECT_EQ(read_manifest(folder)->status, MeetingStatus::interrupted);

  const fs::path bare = temp / "bare";
  fs::create_directories(bare);
  EXPECT_EQ(is_recording_locked(bare), LockState::Unlocked);
  EXPECT_FALSE(fs::exists(bare / "active.lock"));  // asking creates nothing
}

TEST(MeetingLock, TryLockAndContention) {
  support::TempDir temp;
  auto first = try_lock_meeting(temp.path());
  ASSERT_TRUE(first.has_value() && first->has_value());
  auto second = try_lock_meeting(temp.path());  // another open file of the same lock
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());
  first->reset();
  EXPECT_TRUE(try_lock_meeting(temp.path())->has_value());
  EXPECT_TRUE(is_lock_contended(std::make_error_code(std::errc::operation_would_block)));
  EXPECT_FALSE(is_lock_contended(std::make_error_code(std::errc::permission_denied)));
}

// A listing looks at every meeting's lock while a finish or a transcription again may try it: the
// reader's look never makes the writer give up, and a writer waits out a reader, not a recording.
TEST(MeetingLock, ReadersNeverMakeAWriterSkip) {
  support::TempDir temp;
  std::atomic<bool> reading{true};
  std::jthread reader([&] {
    while (reading.load()) EXPECT_NE(is_recording_locked(temp.path()), LockState::Unknown);
  });
  int skipped = 0;
  for (int i = 0; i < 300; ++i) {
    auto lock = try_lock_meeting(temp.path());
    ASSERT_TRUE(lock.has_value()) << lock.error().message();
    if (!lock->has_value()) ++skipped;
  }
  reading = false;
  EXPECT_EQ(skipped, 0);

  // A reader that holds on: waited for while it holds, a busy error past the wait.
  const int shared = ::open((temp.path() / "active.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(shared, 0);
  ASSERT_EQ(::flock(shared, LOCK_SH), 0);
  const auto busy = try_lock_meeting(temp.path(), 50ms);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error(), std::errc::device_or_resource_busy);
  std::jthread release([&] {
    std::this_thread::sleep_for(200ms);
    ::close(shared);
  });
  auto waited = try_lock_meeting(temp.path());
  ASSERT_TRUE(waited.has_value() && waited->has_value());
  // Held by a writer, the lock reads as taken to readers and to another writer.
  EXPECT_EQ(is_recording_locked(temp.path()), LockState::Locked);
  auto other = try_lock_meeting(temp.path());
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->has_value());
}

TEST(RecordingHelpers, UniqueNamesAndLiveChapters) {
  std::vector<std::string> names;
  for (const std::optional<std::string>& name : {std::optional<std::string>(" Zoom "), std::optional<std::string>("Zoom"),
                                                std::optional<std::string>("  "), std::optional<std::string>(),
                                                std::optional<std::string>("zoom")}) {
    add_unique_name(names, name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Zoom", "zoom"}));
  LiveChapterState live;
  live.recent_names = {"a", "b"};
  live.pending = Chapter{"c", 5, ""};
  live.push_chapter({"Budget", 60'000, ""});
  EXPECT_EQ(live.chapters.size(), 1u);
  EXPECT_EQ(live.recent_names, std::vector<std::string>{"Budget"});
  EXPECT_FALSE(live.pending.has_value());
  for (const char* name : {"x", "y", "z"}) live.add_recent_name(name);
  EXPECT_EQ(live.recent_names, (std::vector<std::string>{"x", "y", "z"}));
}

}  // namespace
}  // namespace tavrin::meeting
