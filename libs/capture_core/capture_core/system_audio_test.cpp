// The system audio writer's state machine against a scripted encoder: nothing arriving, a file
// in the way, the stop time, refused and failed buffers, a second finish and a hung finish.

#include <gtest/gtest.h>

#include <fstream>

#include "capture_core/system_audio.hpp"
#include "support/temp_dir.hpp"

namespace capture_core::system_audio {
namespace {

using namespace std::chrono_literals;

struct Script {
  bool start_ok = true;
  int not_ready_at = -1;  // the append that finds the input not ready
  int fail_at = -1;       // the append after which the writer has failed
  bool hang = false;
  int appended = 0;
  int calls = 0;
  std::optional<MediaTime> ended;
  bool cancelled = false;
};

class FakeEncoder : public Encoder {
 public:
  FakeEncoder(std::shared_ptr<Script> script, std::filesystem::path path) : script_(std::move(script)), path_(std::move(path)) {}
  bool start_writing() override {
    if (!script_->start_ok) return false;
    std::ofstream(path_) << "m4a";
    status_ = WriterStatus::Writing;
    return true;
  }
  void start_session(MediaTime) override {}
  WriterStatus status() override { return status_; }
  std::optional<std::string> error() override {
    if (status_ == WriterStatus::Failed) return "the disk is full";
    return std::nullopt;
  }
  bool ready() override { return script_->calls++ != script_->not_ready_at; }
  bool append(const AudioBuffer&) override {
    if (script_->appended++ == script_->fail_at) {
      status_ = WriterStatus::Failed;
      return false;
    }
    return true;
  }
  void mark_finished() override {}
  void end_session(MediaTime at) override { script_->ended = at; }
  void finish_writing(std::function<void()> done) override {
    if (script_->hang) return;
    status_ = WriterStatus::Completed;
    done();
  }
  void cancel() override {
    script_->cancelled = true;
    status_ = WriterStatus::Cancelled;
  }

 private:
  std::shared_ptr<Script> script_;
  std::filesystem::path path_;
  WriterStatus status_ = WriterStatus::Unknown;
};

// A 10 ms buffer at `ms` milliseconds on a 48 kHz timescale.
AudioBuffer at_ms(std::int64_t ms) { return {{ms * 48, 48'000, 1, 0}, {480, 48'000, 1, 0}, std::vector<float>(960)}; }

struct Fixture {
  support::TempDir folder;
  std::filesystem::path path = folder / "system.m4a";
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::shared_ptr<Writer> writer;
  explicit Fixture(Script scripted = {}) {
    *script = scripted;
    auto made = Writer::create(path, [this](const std::filesystem::path& p) -> std::expected<std::unique_ptr<Encoder>, WriteError> {
      return std::make_unique<FakeEncoder>(script, p);
    });
    if (made) writer = *made;
  }
};

TEST(SystemAudioWriter, NothingArrivingLeavesNoFileAndNoError) {
  Fixture f;
  ASSERT_TRUE(f.writer);
  f.writer->set_stop_time(time::HostTime::from_nanos(5'000'000'000));
  const auto outcome = f.writer->finish();
  EXPECT_FALSE(outcome.wrote_file);
  EXPECT_FALSE(outcome.first_sample_ns);
  EXPECT_FALSE(outcome.error);
  EXPECT_FALSE(std::filesystem::exists(f.path));
}

TEST(SystemAudioWriter, AFileInTheWayFailsTheStartAndStaysUntouched) {
  support::TempDir folder;
  const auto path = folder / "system.m4a";
  std::ofstream(path) << "keep";
  auto made = Writer::create(path, [](const std::filesystem::path&) -> std::expected<std::unique_ptr<Encoder>, WriteError> {
    ADD_FAILURE() << "no encoder is made";
    return std::unexpected(WriteError(WriteErrorKind::encoder, "made"));
  });
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), path.string() + " already exists");
  std::ifstream in(path);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "keep");
}

TEST(SystemAudioWriter, BuffersAtOrAfterTheStopAreIgnoredAndTheFileEndsAtTheStop) {
  Fixture f;
  for (std::int64_t ms : {100, 110, 120}) f.writer->append(at_ms(ms));
  f.writer->set_stop_time(time::HostTime::from_nanos(125'000'000));
  f.writer->append(at_ms(125));
  f.writer->append(at_ms(130));
  const auto outcome = f.writer->finish();
  EXPECT_EQ(f.script->appended, 3);
  EXPECT_TRUE(outcome.wrote_file);
  EXPECT_EQ(outcome.first_sample_ns, 100'000'000U);
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.dropped, 0U);
  ASSERT_TRUE(f.script->ended);
  EXPECT_EQ(f.script->ended->value, 125 * 48);  // the last buffer reached 130 ms
}

TEST(SystemAudioWriter, RefusalsFailuresAndFinishesReportWhatTheyShould) {
  struct Case {
    std::string name;
    Script script;
    int finishes;
    bool wrote_file;
    std::optional<std::string> error;
    std::uint64_t dropped;
    int appended;
  };
  const std::vector<Case> cases = {
      {"not ready is counted and writing goes on", Script{.not_ready_at = 1, .ended = {}}, 1, true, std::nullopt, 1, 3},
      {"a failure keeps the first error and ignores later buffers", Script{.fail_at = 1, .ended = {}}, 1, true,
       "append audio: the disk is full", 0, 2},
      {"a refused start writes nothing", Script{.start_ok = false, .ended = {}}, 1, false,
       "start writing: writer status AVAssetWriterStatus(0)", 0, 0},
      {"a second finish says nothing", {}, 2, false, std::nullopt, 0, 4},
      {"a hung finish is cancelled and its file removed", Script{.hang = true, .ended = {}}, 1, false, "timed out finishing the file", 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.script);
    f.writer->finish_timeout = 300ms;
    for (std::int64_t ms : {0, 10, 20, 30}) f.writer->append(at_ms(ms));
    session::SystemAudioOutcome outcome;
    for (int k = 0; k < c.finishes; ++k) outcome = f.writer->finish();
    EXPECT_EQ(outcome.wrote_file, c.wrote_file);
    EXPECT_EQ(std::filesystem::exists(f.path), c.wrote_file || c.finishes == 2);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.dropped, c.dropped);
    EXPECT_EQ(f.script->appended, c.appended);
    EXPECT_EQ(f.script->cancelled, c.script.hang);
  }
}

}  // namespace
}  // namespace capture_core::system_audio
