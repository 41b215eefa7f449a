#include "kivra_ui/meetings/speaker_jobs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "desktop/i18n.hpp"
#include "kivra_ui/meetings/saved_speakers.hpp"
#include "kivra_ui/window_state.hpp"
#include "speaker_id/keystore.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_language.hpp"

namespace tavrin::kivra_ui::speakers {
namespace {

namespace fs = std::filesystem;
using speaker_id::library::SavedSpeaker;
using namespace std::chrono_literals;

constexpr std::uint64_t kNow = 1'767'605'400'000;

SavedSpeaker saved(std::string id, std::string name, std::optional<float> seconds = std::nullopt, bool voiceprint = true) {
  SavedSpeaker s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.speech_seconds = seconds;
  s.created_at_ms = kNow;
  s.has_voiceprint = voiceprint;
  return s;
}

// A library in memory whose file stamp is that of a real file in a scratch folder, so that a
// write by "another process" is a changed stamp; and a wake the test can wait for.
class SavedSpeakersPoll : public ::testing::Test {
 protected:
  SavedSpeakersPoll() {
    desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::english);
    // Outcomes other tests left behind are not this test's.
    state_.origin = DesktopWindowState::Origin::app;
    (void)poll(state_);
    state_ = DesktopWindowState::preview();
    state_.origin = DesktopWindowState::Origin::app;
    state_.section = static_cast<std::uint8_t>(Pane::meetings);
    state_.meetings_view = true;
    state_.saved.meetings.enabled = true;
    state_.saved.meetings.speaker_recognition = true;
    // The wake outlives the fixture: a load's thread calls it after its message went.
    state_.wake = std::make_shared<const std::function<void()>>([wake = wake_] {
      std::lock_guard lock(wake->mutex);
      ++wake->count;
      wake->woken.notify_all();
    });
    auto library = std::make_shared<Library>();
    library->data_folder = [this]() -> base::Result<fs::path> { return dir_.path(); };
    library->stamp = [](const fs::path& folder) { return library_stamp(folder); };
    library->list = [this](const fs::path&) -> base::Result<std::vector<SavedSpeaker>> {
      std::lock_guard lock(mutex_);
      ++lists_;
      return speakers_;
    };
    library->rename = [this](const fs::path&, const std::string& id, const std::string& name) -> base::Result<SavedSpeaker> {
      std::lock_guard lock(mutex_);
      for (auto& s : speakers_) {
        if (s.id != id) continue;
        s.name = name;
        return s;
      }
      return std::unexpected(base::Report(std::string(fail_rename_.empty() ? "That speaker is no longer saved" : fail_rename_)));
    };
    library->remove = [](const fs::path&, const std::string&) -> base::Result<void> { return {}; };
    library->remember = [](const std::string&, meeting::MeetingSource, const std::string&) -> base::Result<SavedSpeaker> {
      return std::unexpected(base::Report("Name the speaker first"));
    };
    library->now_ms = [] { return kNow; };
    library_ = library;
    state_.meetings.speaker_library = library_;
  }

  // A load still under way uses the fixture: it is waited for.
  void TearDown() override {
    for (int i = 0; i < 3000 && state_.meetings.saved_list_load; ++i) {
      auto message = state_.meetings.saved_list_load->try_recv();
      if (message || message.error() == base::TryRecvError::disconnected) break;
      std::this_thread::sleep_for(10ms);
    }
  }

  // Another process writes the library: the stamp's size changes.
  void write_library(std::size_t bytes) {
    std::ofstream(dir_.path() / "speakers.sealed", std::ios::trunc) << std::string(bytes, 'x');
  }
  // Polls until a started load has delivered (waiting for its wake), then once more.
  bool poll_loaded() {
    bool changed = poll(state_);
    for (int i = 0; i < 100 && state_.meetings.saved_list_load; ++i) {
      std::unique_lock lock(wake_->mutex);
      const int seen = wake_->count;
      wake_->woken.wait_for(lock, 300ms, [&] { return wake_->count != seen; });
      lock.unlock();
      changed = poll(state_) || changed;
    }
    return changed;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& row : state_.meetings.saved_speakers.value_or(std::vector<SavedSpeakerRow>{})) out.push_back(row.name);
    return out;
  }
  int lists() {
    std::lock_guard lock(mutex_);
    return lists_;
  }

  support::UiLanguageGuard language_;
  support::TempDir dir_;
  DesktopWindowState state_ = DesktopWindowState::preview();
  std::shared_ptr<const Library> library_;
  std::mutex mutex_;
  struct Wake {
    std::mutex mutex;
    std::condition_variable woken;
    int count = 0;
  };
  std::shared_ptr<Wake> wake_ = std::make_shared<Wake>();
  int lists_ = 0;
  std::string fail_rename_;
  std::vector<SavedSpeaker> speakers_;
};

TEST(SavedSpeakerRows, TheDetailNamesTheSecondsOfSpeechFromOneSecondOn) {
  support::UiLanguageGuard language;
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::english);
  const struct {
    const char* name;
    SavedSpeaker speaker;
    const char* detail;
  } cases[] = {
      {"12.6 s rounds to 13", saved("a", "Ilo", 12.6F), "Today · from 13 s of speech"},
      {"exactly one second", saved("a", "Ilo", 1.0F), "Today · from 1 s of speech"},
      {"under a second", saved("a", "Ilo", 0.4F), "Today"},
      {"no seconds stated", saved("a", "Ilo"), "Today"},
      {"seconds but no voiceprint", saved("a", "Ilo", 12.6F, false), "Today"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = row(c.speaker, kNow);
    EXPECT_EQ(got.id, "a");
    EXPECT_EQ(got.name, "Ilo");
    EXPECT_EQ(got.added, c.detail);
  }
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::estonian);
  EXPECT_EQ(row(saved("a", "Ilo", 12.6F), kNow).added, "Täna · 13 s kõnest");
}

// The list loads once, off the main thread, and again only when the file or the language changed.
TEST_F(SavedSpeakersPoll, TheListLoadsAgainOnlyForANewStampOrLanguage) {
  speakers_ = {saved("a", "Ilo Varm", 12.6F)};
  write_library(10);
  EXPECT_TRUE(poll_loaded());
  EXPECT_EQ(names(), (std::vector<std::string>{"Ilo Varm"}));
  EXPECT_EQ(state_.meetings.saved_speakers->front().added, "Today · from 13 s of speech");
  EXPECT_FALSE(poll_loaded());
  EXPECT_EQ(lists(), 1);

  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::russian);
  EXPECT_TRUE(poll_loaded());
  EXPECT_FALSE(poll_loaded());
  EXPECT_EQ(lists(), 2) << "a language switch reloads once";
  EXPECT_EQ(state_.meetings.saved_speakers->front().added.find("Today"), std::string::npos);

  speakers_.push_back(saved("b", "Oru Pell"));
  write_library(20);
  EXPECT_TRUE(poll_loaded());
  EXPECT_EQ(names(), (std::vector<std::string>{"Ilo Varm", "Oru Pell"}));
  EXPECT_EQ(lists(), 3);

  // Not shown (another pane): nothing is read.
  state_.section = static_cast<std::uint8_t>(Pane::dictation);
  write_library(30);
  EXPECT_FALSE(poll_loaded());
  EXPECT_EQ(lists(), 3);
}

TEST_F(SavedSpeakersPoll, TwoFailingJobsAreTakenInOnePollAndTheLaterErrorShows) {
  EXPECT_TRUE(poll_loaded());
  const int loaded = lists();
  state_.meetings.renaming_saved = "x";
  fail_rename_ = "first failure";
  rename_job("x", "New", library_);
  fail_rename_ = "second failure";
  rename_job("y", "New", library_);
  EXPECT_TRUE(poll(state_));
  EXPECT_EQ(state_.meetings.error, "second failure");
  EXPECT_FALSE(state_.meetings.renaming_saved);
  // Both were taken, and the list is read again once for them.
  EXPECT_TRUE(state_.meetings.saved_list_load);
  poll_loaded();
  EXPECT_EQ(lists(), loaded + 1);
  state_.meetings.error.reset();
  EXPECT_FALSE(poll(state_));
}

// A rename of a speaker another process deleted: the library's error shows and the list follows
// the library as it now is.
TEST_F(SavedSpeakersPoll, RenamingASpeakerDeletedElsewhereShowsTheErrorAndTheListWithoutIt) {
  speakers_ = {saved("a", "Ilo"), saved("b", "Oru")};
  write_library(10);
  poll_loaded();
  ASSERT_EQ(names(), (std::vector<std::string>{"Ilo", "Oru"}));
  {
    std::lock_guard lock(mutex_);
    speakers_.pop_back();
  }
  rename_job("b", "Oru Pell", library_);
  poll_loaded();
  EXPECT_EQ(state_.meetings.error, "That speaker is no longer saved");
  EXPECT_EQ(names(), (std::vector<std::string>{"Ilo"}));
}

// A remember job's answer ends the picker's "Saving…"; its failure is the remember's own, not
// the meeting's.
TEST_F(SavedSpeakersPoll, ARememberOutcomeEndsThePendingSave) {
  state_.meetings.pending_save = meetings::SpeakerKey{"s1", "SPEAKER_00", meeting::MeetingSource::system};
  remember_job("s1", meeting::MeetingSource::system, "SPEAKER_00", library_);
  EXPECT_TRUE(poll(state_));
  EXPECT_FALSE(state_.meetings.pending_save);
  EXPECT_EQ(state_.meetings.remember_error, "Name the speaker first");
  EXPECT_FALSE(state_.meetings.error);
}

// The result line says what the last change did: a rename after an addition no longer says the
// addition, a delete names who went, and a new list names the file the old one was kept as; a
// new key in the process reads the list again.
TEST_F(SavedSpeakersPoll, TheResultLineFollowsTheLastChangeAndANewKeyReadsTheListAgain) {
  using What = meetings::SpeakersResult::What;
  speakers_ = {saved("a", "Ilo")};
  auto library = std::make_shared<Library>(*library_);
  auto generation = std::make_shared<std::atomic<std::uint64_t>>(1);
  library->key_generation = [generation] { return generation->load(); };
  library->start_new = [this](const fs::path& folder, std::uint64_t now) -> base::Result<std::optional<fs::path>> {
    EXPECT_EQ(now, kNow);
    return std::optional<fs::path>(folder / "speakers-unreadable-2026-01-05.sealed");
  };
  library_ = library;
  state_.meetings.speaker_library = library_;
  write_library(10);
  poll_loaded();
  const int loaded = lists();
  state_.meetings.speakers_result = meetings::SpeakersResult{"Ilo", false, What::added};

  rename_job("a", "Ilo Varm", library_);
  poll_loaded();
  ASSERT_TRUE(state_.meetings.speakers_result);
  EXPECT_EQ(state_.meetings.speakers_result->what, What::renamed);
  EXPECT_EQ(state_.meetings.speakers_result->name, "Ilo Varm");
  delete_job({"a"}, library_, "Ilo Varm");
  poll_loaded();
  EXPECT_EQ(state_.meetings.speakers_result->what, What::deleted);
  EXPECT_EQ(state_.meetings.speakers_result->name, "Ilo Varm");
  state_.meetings.saved_speakers_error = "The saved speakers can't be read";
  state_.meetings.starting_new_speakers = true;
  start_new_job(library_);
  poll_loaded();
  EXPECT_EQ(state_.meetings.speakers_result->what, What::started_new);
  EXPECT_EQ(state_.meetings.speakers_result->name, "speakers-unreadable-2026-01-05.sealed") << "its name, not its path";
  EXPECT_FALSE(state_.meetings.starting_new_speakers);
  EXPECT_FALSE(state_.meetings.saved_speakers_error);
  EXPECT_FALSE(state_.meetings.error);

  // Nothing changed on disk, but the process now holds another key: the list is read again.
  const int before = lists();
  EXPECT_GT(before, loaded);
  poll_loaded();
  EXPECT_EQ(lists(), before);
  generation->fetch_add(1);
  poll_loaded();
  EXPECT_EQ(lists(), before + 1);
}

// One add-speaker job at a time; its progress and outcome reach the form through the poll.
TEST_F(SavedSpeakersPoll, TheAddSpeakerSlotHoldsOneJob) {
  auto job = claim_add_slot("Oru Pell");
  ASSERT_TRUE(job);
  auto second = claim_add_slot("Other");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "A speaker is already being added");

  state_.meetings.adding_speaker = meetings::AddingSpeaker{"Oru Pell", 0, 0};
  (*job)->report_progress(meetings::SpeakerJob::Sending{30, 60});
  EXPECT_TRUE(poll(state_));
  EXPECT_EQ(state_.meetings.adding_speaker->percent, 50);
  (*job)->report_progress(meetings::SpeakerJob::Computing{});
  EXPECT_TRUE(poll(state_));
  EXPECT_EQ(state_.meetings.adding_speaker->stage, 1);

  // A failure that was not cancelled opens the form again with the name and the error.
  (*job)->recording = fs::path("/tmp/a.wav");
  (*job)->set_outcome(std::string("The recording is empty"));
  release_add_slot(*job);
  EXPECT_TRUE(poll(state_));
  EXPECT_FALSE(state_.meetings.adding_speaker);
  ASSERT_TRUE(state_.meetings.add_speaker);
  EXPECT_EQ(state_.meetings.add_speaker->name.text(), "Oru Pell");
  EXPECT_EQ(state_.meetings.add_speaker->error, "The recording is empty");

  // A cancelled one leaves nothing; a success closes the form and the list is read again.
  auto cancelled = claim_add_slot("Oru Pell");
  ASSERT_TRUE(cancelled);
  meetings::close_add_speaker_dialog(state_);
  state_.meetings.adding_speaker = meetings::AddingSpeaker{"Oru Pell", 0, 0};
  cancel_add_job();
  EXPECT_TRUE(poll(state_));
  EXPECT_EQ(state_.meetings.adding_speaker->stage, 2);
  (*cancelled)->set_outcome(std::string("Cancelled"));
  release_add_slot(*cancelled);
  EXPECT_TRUE(poll(state_));
  EXPECT_FALSE(state_.meetings.add_speaker);
  EXPECT_FALSE(state_.meetings.adding_speaker);

  poll_loaded();  // the list read when the page first showed
  auto added = claim_add_slot("Oru Pell");
  ASSERT_TRUE(added);
  meetings::open_add_speaker_dialog(state_);
  (*added)->set_outcome(meetings::SpeakerJob::Added{"Oru Pell", true});
  release_add_slot(*added);
  EXPECT_TRUE(poll(state_));
  EXPECT_FALSE(state_.meetings.add_speaker);
  ASSERT_TRUE(state_.meetings.speakers_result);
  EXPECT_TRUE(state_.meetings.speakers_result->several_voices);
  EXPECT_TRUE(state_.meetings.saved_list_load) << "the list is read again";
  poll_loaded();
}

// The worker hands the upload the job's cancel flag and turns its stages into the job's progress:
// a share of the bytes in whole percent, then the computing stage.
TEST(AddSpeakerWorker, TheUploadsStagesBecomeTheJobsProgress) {
  support::UiLanguageGuard language;
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::english);
  support::TempDir dir;
  std::ofstream(dir.path() / "voice.wav") << "RIFF";
  speaker_id::keystore::install_store_for_tests(std::make_shared<speaker_id::keystore::MemoryStore>());
  auto job = claim_add_slot("Ilo").value();
  std::vector<meetings::SpeakerJob::Progress> seen;
  bool cancel_seen = false;
  const speaker_id::sample::VoiceUpload upload = [&](int, const ::tavrin::tavrin::speech::FileKind&,
                                                     const ::tavrin::tavrin::recognition::ProgressHandle& handle)
      -> base::Result<speaker_id::sample::VoiceAnswer> {
    handle.progress(::tavrin::tavrin::recognition::Uploading{1, 4});
    seen.push_back(job->progress());
    cancel_add_job();
    cancel_seen = handle.cancel && handle.cancel->load();
    handle.progress(::tavrin::tavrin::recognition::Transcribing{});
    seen.push_back(job->progress());
    return std::unexpected(base::Report("Cancelled"));
  };
  static fs::path data;
  data = dir.path() / "data";
  meetings::add_speaker_from_recording(dir.path() / "voice.wav", "Ilo", job, []() -> base::Result<fs::path> { return data; }, upload);
  speaker_id::keystore::install_store_for_tests(nullptr);
  ASSERT_EQ(seen.size(), 2U) << std::get<std::string>(job->outcome().value());
  EXPECT_EQ(seen[0].percent, 25);
  EXPECT_FALSE(seen[0].computing);
  EXPECT_TRUE(seen[1].computing);
  EXPECT_TRUE(cancel_seen);
  EXPECT_FALSE(add_slot().running);
  EXPECT_EQ(take_finished_add(), job);
  EXPECT_EQ(std::get<std::string>(*job->outcome()), "Cancelled");
}

}  // namespace
}  // namespace tavrin::kivra_ui::speakers
