#include "desktop/events/events.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "base/wall_clock.hpp"
#include "support/nlohmann_json.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::desktop::events {
namespace {

std::vector<nlohmann::json> read_lines(const std::filesystem::path& path) {
  std::istringstream in(support::read_file(path));
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

class EventWriterTest : public ::testing::Test {
 protected:
  std::filesystem::path folder;
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() /
             ("tavrin-events-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
};

TEST_F(EventWriterTest, CloseWritesWhatWasQueuedAndRefusesTheRest) {
  auto writer = EventWriter::spawn(folder / "logs" / "live.ndjson");
  ASSERT_TRUE(writer) << writer.error().alternate();
  const EventWriter copy = *writer;
  const EventWriter& original = *writer;
  const std::uint64_t before = base::unix_time_ms();
  ASSERT_TRUE(writer->record_discarded("too short"));
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(copy.record_discarded(std::nullopt));
  ASSERT_TRUE(writer->close());

  const auto lines = read_lines(folder / "logs" / "live.ndjson");
  ASSERT_EQ(lines.size(), 201u);
  EXPECT_EQ(lines[0]["kind"], "dictation");
  EXPECT_EQ(lines[0]["phase"], "discarded");
  EXPECT_EQ(lines[0]["text"], "");
  EXPECT_EQ(lines[0]["reason"], "too short");
  EXPECT_GE(lines[0]["timestamp_ms"].get<std::uint64_t>(), before);
  EXPECT_FALSE(lines[1].contains("reason"));
  EXPECT_FALSE(lines[1].contains("processing"));

  // Every copy is closed with it.
  for (const EventWriter* w : {&original, &copy}) {
    auto sent = w->record_discarded(std::nullopt);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message(), "event writer stopped");
    auto again = w->close();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "event writer stopped");
  }
  EXPECT_EQ(read_lines(folder / "logs" / "live.ndjson").size(), 201u);
}

// The log keeps what happened, never the words said: dictation and transcript texts and a
// command's heard words reach the file empty, by either way of queueing; the rest is kept.
TEST_F(EventWriterTest, TheLogNeverHoldsTheWordsSaid) {
  auto writer = EventWriter::spawn(folder / "live.ndjson");
  ASSERT_TRUE(writer) << writer.error().alternate();
  event::Dictation dictation;
  dictation.timestamp_ms = 1;
  dictation.phase.word = DictationPhaseWord::pasted;
  dictation.text = "my bank password";
  dictation.reason = "kept reason";
  event::Transcript transcript;
  transcript.timestamp_ms = 2;
  transcript.phase = TranscriptPhase::completed;
  transcript.latency_ms = 40;
  transcript.text = "the words";
  event::Command command;
  command.timestamp_ms = 3;
  command.heard = "open the mail";
  command.context = "mail";
  ASSERT_TRUE(writer->send(VoiceEvent{dictation}));
  ASSERT_TRUE(writer->send(VoiceEvent{transcript}));
  ASSERT_TRUE(writer->offer(VoiceEvent{command}));
  ASSERT_TRUE(writer->offer(VoiceEvent{dictation}));
  ASSERT_TRUE(writer->close());

  const auto text = support::read_file(folder / "live.ndjson");
  for (const char* words : {"my bank password", "the words", "open the mail"})
    EXPECT_EQ(text.find(words), std::string::npos) << words;
  const auto lines = read_lines(folder / "live.ndjson");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["text"], "");
  EXPECT_EQ(lines[0]["reason"], "kept reason");
  EXPECT_EQ(lines[1]["text"], "");
  EXPECT_EQ(lines[1]["latency_ms"], 40);
  EXPECT_EQ(lines[2]["heard"], "");
  EXPECT_EQ(lines[2]["context"], "mail");
  EXPECT_EQ(lines[3]["text"], "");
}

TEST_F(EventWriterTest, TheWritersOwnFailureWinsOverTheGenericText) {
  // Every write to /dev/full fails with "No space left on device".
  auto writer = EventWriter::spawn("/dev/full");
  ASSERT_TRUE(writer) << writer.error().alternate();
  ASSERT_TRUE(writer->record_discarded(std::nullopt));
  auto closed = writer->close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "could not write the event log");
  auto again = writer->close();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "could not write the event log");
  EXPECT_EQ(writer->record_discarded(std::nullopt).error().message(), "could not write the event log");
}

// A log whose writer blocks: a pipe of one page that nobody reads until `drain` starts.
class BlockedLog {
 public:
  explicit BlockedLog(const std::filesystem::path& path) : path_(path) {
    if (::mkfifo(path.c_str(), 0600) != 0) return;
    // Opened first, without waiting, so that the writer's open finds a reader.
    reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ::fcntl(reader_, F_SETPIPE_SZ, 4096);
    ::fcntl(reader_, F_SETFL, 0);
  }
  ~BlockedLog() {
    if (drainer_.joinable()) drainer_.join();
    if (reader_ >= 0) ::close(reader_);
  }
  bool ok() const { return reader_ >= 0; }
  // Reads everything, in the background, until the writer closes the log.
  void drain() {
    drainer_ = std::thread([this] {
      char buffer[4096];
      for (ssize_t got; (got = ::read(reader_, buffer, sizeof buffer)) > 0;) bytes_.append(buffer, got);
    });
  }
  std::vector<nlohmann::json> lines() {
    if (drainer_.joinable()) drainer_.join();
    std::istringstream in(bytes_);
    std::vector<nlohmann::json> out;
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  std::filesystem::path path_;
  int reader_ = -1;
  std::thread drainer_;
  std::string bytes_;
};

event::Dictation dictation(std::uint64_t stamp) {
  event::Dictation record;
  record.timestamp_ms = stamp;
  record.phase.word = DictationPhaseWord::pasted;
  return record;
}

TEST_F(EventWriterTest, AFullQueueDropsContextRecordsAndMakesTheOthersWait) {
  std::filesystem::create_directories(folder);
  BlockedLog log(folder / "live.ndjson");
  ASSERT_TRUE(log.ok());
  std::optional<EventWriter> writer(*EventWriter::spawn(folder / "live.ndjson"));
  constexpr int kTotal = 2'000;
  std::atomic<int> sent{0};
  std::thread filler([&, copy = *writer] {
    for (int i = 0; i < kTotal; ++i) {
      if (!copy.send(VoiceEvent{dictation(i)})) return;
      ++sent;
    }
  });
  // The pipe and then the queue fill; the filler then waits for room.
  int last = -1;
  for (int rounds = 0; rounds < 300 && (sent.load() < int(EventWriter::QUEUE_CAPACITY) || sent.load() != last); ++rounds) {
    last = sent.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_LT(sent.load(), kTotal);

  // A context change is dropped at once rather than wait; an unfinished transcript too.
  auto quick = std::async(std::launch::async, [&] {
    return writer->send(VoiceEvent{event::Context{7, "Mail"}}) &&
           writer->send(VoiceEvent{event::Transcript{8, TranscriptPhase::updated, 3, "hi"}});
  });
  ASSERT_EQ(quick.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(quick.get());
  // The quit path's offer never waits either: it is refused.
  auto offered = writer->offer(VoiceEvent{event::ApiServerStopped{9}});
  ASSERT_FALSE(offered);
  EXPECT_EQ(offered.error().message(), "event writer queue is full");
  EXPECT_LT(sent.load(), kTotal);

  log.drain();
  filler.join();
  EXPECT_EQ(sent.load(), kTotal);
  writer.reset();
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), std::size_t(kTotal));
  for (int i = 0; i < kTotal; ++i) {
    ASSERT_EQ(lines[i]["kind"], "dictation");
    ASSERT_EQ(lines[i]["timestamp_ms"], i);
  }
}

TEST_F(EventWriterTest, DroppingTheLastHandleWritesEverythingQueued) {
  const auto path = folder / "logs" / "live.ndjson";
  {
    auto writer = EventWriter::spawn(path);
    ASSERT_TRUE(writer) << writer.error().alternate();
    for (int i = 0; i < 1'000; ++i) ASSERT_TRUE(writer->send(VoiceEvent{dictation(i)}));
  }
  const auto lines = read_lines(path);
  ASSERT_EQ(lines.size(), 1'000u);
  EXPECT_EQ(lines.back()["timestamp_ms"], 999);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(EventWriterTest, ALogLeftReadableByOthersIsMadePrivate) {
  std::filesystem::create_directories(folder);
  support::write_file(folder / "live.ndjson", "");
  ASSERT_EQ(::chmod((folder / "live.ndjson").c_str(), 0644), 0);
  ASSERT_TRUE(EventWriter::spawn(folder / "live.ndjson"));
  struct stat info {};
  ASSERT_EQ(::stat((folder / "live.ndjson").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(EventWriterTest, AFileSizeLimitStopsTheLogForGood) {
  const auto path = folder / "live.ndjson";
  std::filesystem::create_directories(folder);
  support::write_file(path, std::string(100, 'x') + "\n");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // In the child, so that the limit binds nothing else; each exit code names the check failed.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{110, 110};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
    auto writer = EventWriter::spawn(path);
    if (!writer) ::_exit(11);
    (void)writer->send(VoiceEvent{dictation(1)});
    auto flushed = writer->flush();
    if (flushed || flushed.error().alternate().find("File too large") == std::string::npos) ::_exit(12);
    const auto size = std::filesystem::file_size(path);
    for (int i = 0; i < 5; ++i) {
      auto again = writer->send(VoiceEvent{event::ApiServerStopped{2}});
      if (again || again.error().alternate() != flushed.error().alternate()) ::_exit(13);
    }
    auto later = writer->flush(std::chrono::milliseconds(500));
    if (later || later.error().alternate() != flushed.error().alternate()) ::_exit(14);
    if (std::filesystem::file_size(path) != size) ::_exit(15);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_LE(std::filesystem::file_size(path), 110u);
}

TEST_F(EventWriterTest, TheDeadlineFlushGivesUpWithoutHoldingTheWriter) {
  std::filesystem::create_directories(folder);
  BlockedLog log(folder / "live.ndjson");
  ASSERT_TRUE(log.ok());
  std::optional<EventWriter> writer(*EventWriter::spawn(folder / "live.ndjson"));
  // More than the pipe holds: the writer blocks inside a write.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(writer->send(VoiceEvent{dictation(i)}));
  const auto start = std::chrono::steady_clock::now();
  auto flushed = writer->flush(std::chrono::milliseconds(500));
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().message(), "event log flush timed out");
  EXPECT_GE(waited, std::chrono::milliseconds(450));
  EXPECT_LT(waited, std::chrono::seconds(5));

  // The writer answers the flush nobody waits for and goes on.
  log.drain();
  ASSERT_TRUE(writer->send(VoiceEvent{event::ApiServerStopped{9}}));
  ASSERT_TRUE(writer->flush());
  writer.reset();
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 201u);
  EXPECT_EQ(lines.back()["kind"], "api_server_stopped");
}

}  // namespace
}  // namespace tavrin::desktop::events
