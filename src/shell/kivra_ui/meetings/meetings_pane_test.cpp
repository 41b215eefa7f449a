// The Meetings pane over a scratch meetings folder written by the meeting store itself: the
// feed's throttle, order and errors, the update step's handling of a recording, the pane's keys,
// search and empty states, the transcript's pauses and links, and the two-press delete through
// the real store into the Trash.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <functional>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/file.hpp"
#include "base/unicode_text.hpp"
#include "desktop/acp/acp.hpp"
#include "desktop/i18n.hpp"
#include "kivra/edit/keys.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/input/input_event.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/runtime/window/viewport.hpp"
#include "kivra/text/icon.hpp"
#include "kivra/testing/runtime_access.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "support/ui_language.hpp"
#include "kivra_ui/pieces/blocks.hpp"
#include "kivra_ui/pieces/caption_lines.hpp"
#include "kivra_ui/window/element_listing.hpp"
#include "kivra_ui/meeting_summary/summary.hpp"
#include "kivra_ui/main_view.hpp"
#include "kivra_ui/capture_capsule/labels.hpp"
#include "kivra_ui/meetings/actions.hpp"
#include "kivra_ui/meetings/agent_rows.hpp"
#include "kivra_ui/meetings/entry_row.hpp"
#include "kivra_ui/meetings/header.hpp"
#include "kivra_ui/meetings/live.hpp"
#include "kivra_ui/meetings/pane.hpp"
#include "kivra_ui/meetings/picker.hpp"
#include "kivra_ui/meetings/saved_speakers.hpp"
#include "kivra_ui/meetings/vision_status.hpp"
#include "kivra_ui/meetings/speaker_jobs.hpp"
#include "platform/file_chooser.hpp"
#include "kivra_ui/meetings/settings_view.hpp"
#include "kivra_ui/meetings/speakers.hpp"
#include "kivra_ui/meetings_host/meetings_host.hpp"
#include "kivra_ui/fixtures/scratch_window_test.hpp"
#include "support/process.hpp"
#include "meeting/lock.hpp"
#include "meeting/manifest.hpp"
#include "meeting/notes/job.hpp"
#include "meeting/playback.hpp"
#include "meeting/tracks.hpp"
#include "desktop/activity/activity.hpp"
#include "meeting/roster/roster.hpp"
#include "meeting/store.hpp"
#include "meeting/transcript.hpp"
#include "kivra_ui/general/page_actions.hpp"
#include "policy/policy.hpp"
#include "vision/download.hpp"
#include "vision/webcam.hpp"

namespace tavrin::kivra_ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using meeting::MeetingManifest;
using meeting::MeetingSource;
using meeting::MeetingStatus;
using meeting::TranscriptEntry;
using meetings_host::MeetingListItem;
using meetings_host::MeetingsAnswer;

constexpr std::uint64_t kNow = 1'797'768'000'000;  // 2026-12-20 12:00 UTC
constexpr std::uint64_t kA = 1'797'764'400'000;    // today 11:00
constexpr std::uint64_t kB = 1'797'760'800'000;    // today 10:00
constexpr std::uint64_t kC = 1'797'670'800'000;    // yesterday
constexpr std::uint64_t kD = 1'797'580'800'000;    // two days ago

TranscriptEntry line(std::uint64_t start, std::uint64_t end, std::string text, std::string speaker) {
  return TranscriptEntry{MeetingSource::system, start, end, std::move(text), std::move(speaker), std::nullopt};
}

// The fixture's meetings: A complete with audio, lines, chapters and an export; B still
// recording (its lock held); C failed; D with a damaged transcript.
class MeetingsPane : public ScratchWindowTest {
 protected:
  MeetingsPane() {
    setenv("TZ", "UTC", 1);
    tzset();
    meetings_ = data_.path() / "meetings";
    support::write_file(data_ / "settings.json", R"({"ui_language": "en", "meetings": {"enabled": true}})");
    hosts_.window->feed.wall_ms = [this] { return wall_; };
    hosts_.window->feed.monotonic = [this] { return mono_; };
    meetings_host::MEETINGS_CHANGED = false;
  }
  ~MeetingsPane() override {
    unsetenv("TZ");
    tzset();
  }

  static MeetingManifest manifest(std::string id, MeetingStatus status, std::uint64_t created) {
    MeetingManifest m;
    m.id = std::move(id);
    m.status = status;
    m.created_at_ms = created;
    m.app = "Zoom";
    return m;
  }
  fs::path write(const MeetingManifest& m, const std::vector<TranscriptEntry>& lines = {}) {
    const fs::path folder = meetings_ / m.id;
    fs::create_directories(folder);
    if (!lines.empty()) EXPECT_TRUE(meeting::publish::publish_transcript(folder, m, lines));
    EXPECT_TRUE(meeting::write_manifest(folder, m));
    return folder;
  }
  void write_all() {
    auto a = manifest("A", MeetingStatus::complete, kA);
    a.title = "Budget call";
    a.duration_ms = 440'000;
    for (auto* track : {&a.system, &a.microphone}) {
      track->samples = 440 * 16'000;
      track->text = meeting::TrackText::whole;
    }
    a.chapters = {{"Opening", 0, "Hello"}, {"Numbers", 39'000, "Revenue"}};
    fs::create_directories(data_.path() / "exports");
    support::write_file(data_.path() / "exports" / "A.md", "# Budget call\n");
    a.export_path = (data_.path() / "exports" / "A.md").string();
    write(a, a_lines());
    auto b = manifest("B", MeetingStatus::recording, kB);
    b.system.missing = "no system audio source could be opened: monitor: the sound server has no default output";
    lock_ = meeting::lock_meeting(write(b)).value();
    auto c = manifest("C", MeetingStatus::failed, kC);
    c.app.reset();
    c.error = "The microphone stopped";
    write(c);
    auto d = manifest("D", MeetingStatus::complete, kD);
    const fs::path folder = write(d);
    support::write_file(folder / "transcript.ndjson", "{not json\n");
    support::write_file(folder / "transcript.md", "x\n");
  }
  // Two speakers; a 30 000 ms gap before turn 1 and a 29 999 ms gap before turn 2.
  static std::vector<TranscriptEntry> a_lines() {
    return {line(0, 5'000, "Welcome to the budget call.", "SPEAKER_00"), line(6'000, 9'000, "Let us start.", "SPEAKER_00"),
            line(39'000, 45'000, "Thanks, numbers first.", "SPEAKER_01"), line(46'000, 50'000, "Revenue grew.", "SPEAKER_01"),
            line(79'999, 90'000, "Good news.", "SPEAKER_00"), line(91'000, 95'000, "Next item.", "SPEAKER_00"),
            line(96'000, 100'000, "Hiring.", "SPEAKER_01")};
  }

  // S: complete, SPEAKER_00 and SPEAKER_01 on both tracks. On the system track SPEAKER_00 has one
  // line and a conflict of three names; SPEAKER_01 ("Mari") two lines, a voiceprint and the
  // saved speaker "p1".
  void write_speakers() {
    auto m = manifest("S", MeetingStatus::complete, kA + 60'000);
    m.title = "Speakers";
    const auto mic = [](std::uint64_t start, std::string text, std::string speaker) {
      return TranscriptEntry{MeetingSource::microphone, start, start + 900, std::move(text), std::move(speaker), std::nullopt};
    };
    auto mari = [](std::uint64_t start, std::string text) {
      return TranscriptEntry{MeetingSource::system, start, start + 900, std::move(text), std::string("SPEAKER_01"), std::string("Mari")};
    };
    const fs::path folder = write(m, {line(0, 900, "Hello there.", "SPEAKER_00"), mari(1'000, "Good morning."), mari(2'000, "Shall we?"),
                                      mic(3'000, "Yes.", "SPEAKER_00"), mic(4'000, "Me too.", "SPEAKER_01")});
    meeting::roster::Roster roster;
    auto& first = meeting::roster::member_entry(roster, meeting::roster::Source::system, "SPEAKER_00");
    first.conflict = meeting::roster::IdentityConflict{"Ann", "Ann", "Anna"};
    auto& second = meeting::roster::member_entry(roster, meeting::roster::Source::system, "SPEAKER_01");
    second.voiceprint = true;
    second.saved = "p1";
    ASSERT_TRUE(meeting::roster::write_roster(folder, roster));
  }
  // The window on S, its transcript shown (not in edit mode).
  kivra::testing::Harness<DesktopWindowState>& on_speakers() {
    write_speakers();
    auto state = on_pane();
    open(state, "S");
    return show(std::move(state));
  }
  std::vector<TranscriptEntry> stored(std::string_view id) {
    return meeting::read_transcript_entries(meetings_ / std::string(id) / "transcript.ndjson").value();
  }
  void type_name(std::string_view name) {
    harness_->state().meetings.speaker_field = kivra::edit::TextEdit(std::string(name));
    frame();
  }

  std::optional<MeetingsAnswer> poll(const std::optional<std::string>& open = std::nullopt, std::string_view search = {}) {
    return hosts_.window->poll_meetings(open, search);
  }
  static const std::vector<MeetingListItem>& items(const std::optional<MeetingsAnswer>& answer) {
    return std::get<std::vector<MeetingListItem>>(*answer);
  }
  void later(std::uint64_t ms) {
    mono_ += std::chrono::milliseconds(ms);
    wall_ += ms;
  }

  // `count` finished calls "m0", "m1" and on, ten a day, in place of the loaded list.
  static void list_calls(DesktopWindowState& state, int count) {
    state.meetings.meetings.clear();
    for (int i = 0; i < count; ++i) {
      MeetingListItem item;
      item.id = "m" + std::to_string(i);
      item.title = "Call " + std::to_string(i);
      item.day = "Day " + std::to_string(i / 10);
      item.clock = "10:00";
      item.status = 3;
      state.meetings.meetings.push_back(std::move(item));
    }
  }
  // The window on the Meetings pane after one turn of its update step.
  DesktopWindowState on_pane() {
    auto state = attached();
    state.section = static_cast<std::uint8_t>(Pane::meetings);
    turn(state);
    return state;
  }
  // Opens a meeting as a press on its row does: the update step before the next rebuild asks the
  // feed for the meeting's transcript.
  static void open(DesktopWindowState& state, std::string id) {
    state.select_meeting(std::move(id));
    turn(state);
  }
  static bool turn(DesktopWindowState& state, double clock = 10.0) {
    kivra::el::tx::Tx tx;
    return state.update(tx, clock);
  }
  // The settings view is taller than a screen: its tests draw a window that holds all of it.
  kivra::testing::Harness<DesktopWindowState>& show(DesktopWindowState state, float height = 900) {
    harness_.emplace(std::move(state), [](DesktopWindowState& s) {
      return main_window_view(ViewContext{kivra_theme_rozodedu::kit(false), 1.0F}, s);
    }, 1200, height);
    frame();
    return *harness_;
  }
  // Turns enough for rows that enter or move to reach their places.
  void settle() {
    frame();
    for (int i = 0; i < 60; ++i) harness_->advance(1.0 / 60);
  }
  // A turn after the test changed the state behind the runtime's back.
  void frame() {
    harness_->runtime().request_rebuild();
    harness_->advance(1.0 / 60);
  }
  bool has(std::string_view key, std::string_view within = {}) {
    for (const auto& e : keyed_elements(harness_->runtime())) {
      if (e.key == key && (within.empty() || e.key_path.find(std::string(within) + "/") != std::string::npos)) return true;
    }
    return false;
  }
  std::optional<std::string> text(std::string_view key, std::string_view within = {}) {
    for (const auto& e : keyed_elements(harness_->runtime())) {
      if (e.key == key && (within.empty() || e.key_path.find(std::string(within) + "/") != std::string::npos)) return e.text;
    }
    return std::nullopt;
  }
  // The element the first keyed node under `within` was committed from; none without one.
  const kivra::el::El* committed(std::string_view key, std::string_view within) {
    const auto& core = harness_->runtime();
    for (const auto& e : keyed_elements(core)) {
      if (e.key != key || e.key_path.find(std::string(within) + "/") == std::string::npos) continue;
      const auto node = core.node_by_key(e.key_path);
      return node ? core.element_of(*node) : nullptr;
    }
    return nullptr;
  }
  // The id of the icon drawn by the keyed element, empty without one.
  std::string icon_id(std::string_view key, std::string_view within) {
    const kivra::el::El* element = committed(key, within);
    return element && element->visual.cold && element->visual.cold->icon ? element->visual.cold->icon->id : std::string();
  }
  // The colour of the keyed text, as "#rrggbbaa"; empty for an element without one.
  std::string text_colour(std::string_view key, std::string_view within) {
    const kivra::el::El* element = committed(key, within);
    return element && element->text_part && element->text_part->color ? element->text_part->color->hex() : std::string();
  }
  std::vector<std::string> keys_in(std::string_view within) {
    std::vector<std::string> keys;
    for (const auto& e : keyed_elements(harness_->runtime())) {
      if (e.key_path.find(std::string(within) + "/") != std::string::npos) keys.push_back(e.key);
    }
    return keys;
  }
  // The labels of the open actions menu's items, in order.
  std::vector<std::string> menu_labels() {
    std::vector<std::string> labels;
    for (const auto& e : keyed_elements(harness_->runtime())) {
      if (e.key == "label" && e.key_path.find("meeting-actions-menu/") != std::string::npos) labels.push_back(e.text);
    }
    return labels;
  }
  // Presses the open actions menu's item with the label; whether there was one.
  bool click_menu_item(std::string_view label) {
    for (const auto& e : keyed_elements(harness_->runtime())) {
      if (e.key.starts_with("meeting-actions-item") && text("label", e.key) == label) {
        harness_->click(e.key);
        return true;
      }
    }
    return false;
  }
  std::size_t sent(std::uint8_t sub_kind) const {
    std::size_t n = 0;
    for (const auto& r : hosts_.window->log) n += r.kind == host::MEETINGS && r.sub_kind == sub_kind ? 1 : 0;
    return n;
  }

  fs::path meetings_;
  std::uint64_t wall_ = kNow;
  std::chrono::steady_clock::time_point mono_ = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  std::optional<base::Fd> lock_;
  support::ScopedEnv trash_{"XDG_DATA_HOME", (data_.path() / "xdg").string()};
  std::optional<kivra::testing::Harness<DesktopWindowState>> harness_;
};

// With no meeting under way the folder is read only after its watch saw a change (or a new day
// aged the day labels), never on every second's poll.
TEST_F(MeetingsPane, WithNothingRecordingTheFeedReadsTheFolderOnlyAfterItsWatchSawAChange) {
  write_speakers();
  ASSERT_TRUE(poll());
  const auto reloads = hosts_.window->feed.reloads;
  for (int i = 0; i < 5; ++i) {
    later(1'100);
    EXPECT_FALSE(poll());
  }
  EXPECT_EQ(hosts_.window->feed.reloads, reloads) << "an unchanged folder was read again";

  auto added = manifest("N", MeetingStatus::complete, kA + 120'000);
  added.title = "Added";
  write(added, {line(0, 900, "Hello.", "SPEAKER_00")});
  const auto with_new = poll();  // the last read was seconds ago: at once
  ASSERT_TRUE(with_new);
  ASSERT_EQ(items(with_new).size(), 2U);
  EXPECT_EQ(items(with_new)[0].title, "Added");

  // A change inside a meeting's folder, as another process writes it.
  added.title = "Renamed elsewhere";
  write(added, {line(0, 900, "Hello.", "SPEAKER_00")});
  later(1'100);
  const auto renamed = poll();
  ASSERT_TRUE(renamed);
  EXPECT_EQ(items(renamed)[0].title, "Renamed elsewhere");
  EXPECT_EQ(hosts_.window->feed.reloads, reloads + 2);

  // Past midnight the labels age: "Today" is "Yesterday" now.
  later(60'000);
  EXPECT_FALSE(poll());
  EXPECT_EQ(hosts_.window->feed.reloads, reloads + 2);
  later(13 * 3'600'000);
  const auto next_day = poll();
  ASSERT_TRUE(next_day);
  EXPECT_EQ(items(next_day)[0].day, "Yesterday");
  EXPECT_EQ(hosts_.window->feed.reloads, reloads + 3);
}

TEST_F(MeetingsPane, TheFeedListsInTheLoadersOrderAndReloadsOnlyWhenDueOrForced) {
  write_all();
  const auto first = poll("A");
  ASSERT_TRUE(first);
  const auto& list = items(first);
  ASSERT_EQ(list.size(), 4U);
  EXPECT_EQ(list[0].id, "A");
  EXPECT_EQ(list[1].id, "B");
  EXPECT_EQ(list[2].id, "C");
  EXPECT_EQ(list[0].status, 3);
  EXPECT_EQ(list[1].status, 1);
  EXPECT_EQ(list[2].status, 5);
  EXPECT_EQ(list[0].duration_ms, 440'000U);
  EXPECT_EQ(list[0].day, "Today");
  EXPECT_EQ(list[2].day, "Yesterday");
  EXPECT_EQ(list[0].chapters.size(), 2U);
  EXPECT_EQ(list[0].open_target.tag, 0);
  EXPECT_TRUE(list[0].has_audio);
  EXPECT_TRUE(list[0].finished_with_audio);
  // The roster of A's lines: its speakers in the order the lines first name them.
  ASSERT_EQ(list[0].speakers.size(), 2U);
  EXPECT_EQ(list[0].speakers[0].speaker, "SPEAKER_00");
  EXPECT_EQ(list[0].speakers[1].speaker, "SPEAKER_01");
  EXPECT_FALSE(list[2].has_audio);
  // A row that is not open holds what the list shows and its transcript's first lines only.
  EXPECT_TRUE(list[0].transcript_read);
  EXPECT_EQ(list[0].lines.size(), 7U);
  EXPECT_FALSE(list[2].transcript_read);
  EXPECT_TRUE(list[2].lines.empty());
  EXPECT_TRUE(list[2].speakers.empty());
  // D's transcript does not read: its warnings are its preview, as text.
  ASSERT_TRUE(std::holds_alternative<std::string>(list[3].preview));
  EXPECT_FALSE(std::get<std::string>(list[3].preview).empty());
  const std::uint64_t b_duration = list[1].duration_ms;
  EXPECT_EQ(b_duration, kNow - kB);

  // Within the second nothing is read, even when a meeting changed on disk.
  const auto reloads = hosts_.window->feed.reloads;
  later(500);
  fs::remove_all(meetings_ / "C");
  EXPECT_FALSE(poll("A"));
  EXPECT_EQ(hosts_.window->feed.reloads, reloads);
  // After it, the recording's duration has grown and C is gone.
  later(600);
  const auto second = poll("A");
  ASSERT_TRUE(second);
  EXPECT_EQ(items(second)[1].duration_ms, b_duration + 1'100);
  EXPECT_EQ(items(second).size(), 3U);
  EXPECT_FALSE(items(second)[0].notes_writing);
  // A change by the host forces a reload within the second; an unchanged list answers nothing.
  meetings_host::MEETINGS_CHANGED = true;
  EXPECT_FALSE(poll("A"));
  EXPECT_EQ(hosts_.window->feed.reloads, reloads + 2);
  // While A's notes are written the item says so, at the next reload.
  {
    auto job = meeting::notes::NotesJob::claim("A");
    ASSERT_TRUE(job);
    meetings_host::MEETINGS_CHANGED = true;
    const auto writing = poll("A");
    ASSERT_TRUE(writing);
    EXPECT_TRUE(items(writing)[0].notes_writing);
  }
  meetings_host::MEETINGS_CHANGED = true;
  EXPECT_FALSE(items(poll("A"))[0].notes_writing);
  // A language change forces one too, with the day labels translated.
  desktop::i18n::set_language("et");
  const auto translated = poll("A");
  ASSERT_TRUE(translated);
  EXPECT_EQ(items(translated)[0].day, "Täna");
}

// The rows carry what the list shows and their transcripts' first lines; the meeting the window
// opens gets its whole transcript, speakers and chapters at once, without the folder read again,
// and gives them up when it is closed. The copy of a row that is not open reads its transcript.
// The bytes this process read through read(2) so far, every thread's.
std::uint64_t bytes_read() {
  const auto io = base::file::read_file("/proc/self/io");
  if (!io) return 0;
  const auto at = io->find("rchar: ");
  return at == std::string::npos ? 0 : std::stoull(io->substr(at + 7));
}

// A row reads the head of its transcript for its first lines, never the whole of it: a list of
// long transcripts opens without reading them. Only a meeting without a kept duration, which
// lasted to its latest line, is read to its end.
TEST_F(MeetingsPane, ARowReadsTheHeadOfALongTranscriptNotAllOfIt) {
  std::vector<TranscriptEntry> long_lines;
  for (std::uint64_t i = 0; i < 30'000; ++i) {
    long_lines.push_back(line(i * 1'000, i * 1'000 + 900, "Line " + std::to_string(i) + " of a long meeting about the budget.", "SPEAKER_00"));
  }
  auto kept = manifest("L", MeetingStatus::complete, kA);
  kept.duration_ms = 30'000'000;
  const fs::path folder = write(kept, long_lines);
  const auto size = fs::file_size(folder / "transcript.ndjson");
  ASSERT_GT(size, 2'000'000U);
  const auto before = bytes_read();
  const auto listed = poll();
  const auto read = bytes_read() - before;
  ASSERT_TRUE(listed);
  EXPECT_LT(read, size / 4) << "read " << read << " bytes of a " << size << "-byte transcript";
  const auto& row = items(listed).at(0);
  ASSERT_TRUE(row.preview_lines());
  ASSERT_EQ(row.preview_lines()->size(), meetings_host::kRowPreviewLines);
  EXPECT_EQ(row.preview_lines()->at(2).text, "Line 2 of a long meeting about the budget.");
  EXPECT_EQ(row.duration_ms, 30'000'000U);

  // The same transcript under a manifest without a duration: its files are copied, not written
  // again (the rows read only the lines, never the Markdown's heading).
  auto unkept = manifest("N", MeetingStatus::complete, kA - 60'000);
  const fs::path copy = write(unkept);
  for (const char* name : {"transcript.ndjson", "transcript.md"}) fs::copy_file(folder / name, copy / name);
  meetings_host::MEETINGS_CHANGED = true;
  const auto again = poll();
  ASSERT_TRUE(again);
  const auto& rows = items(again);
  const auto n = std::ranges::find(rows, "N", &MeetingListItem::id);
  ASSERT_NE(n, rows.end());
  EXPECT_EQ(n->duration_ms, 29'999'900U) << "the latest line's end";
  ASSERT_TRUE(n->preview_lines());
  EXPECT_EQ(n->preview_lines()->front().text, "Line 0 of a long meeting about the budget.");
}

// Until the folder was read once, an empty list is not known to be empty: the pane shows its list
// area without "No meetings yet." (the window paints the pane before its update step first asks the
// feed), and says it once the read found no meeting.
TEST_F(MeetingsPane, NoMeetingsYetWaitsForTheFirstRead) {
  auto state = attached();
  state.section = static_cast<std::uint8_t>(Pane::meetings);
  auto& shown = show(std::move(state));
  EXPECT_TRUE(has("meetings-pane"));
  EXPECT_FALSE(has("meetings-empty")) << "nothing was read yet";
  turn(shown.state());
  frame();
  EXPECT_EQ(text("title", "meetings-empty"), "No meetings yet.");
}

TEST_F(MeetingsPane, OnlyTheOpenMeetingCarriesItsWholeTranscript) {
  write_all();
  auto e = manifest("E", MeetingStatus::complete, kA - 60'000);  // no duration kept
  write(e, {line(0, 4'000, "One.", "SPEAKER_00"), line(5'000, 52'000, "Two.", "SPEAKER_00")});
  const auto closed = poll();
  ASSERT_TRUE(closed);
  const auto row = [](const std::optional<MeetingsAnswer>& answer, std::string_view id) {
    const auto& list = items(answer);
    const auto found = std::ranges::find(list, id, &MeetingListItem::id);
    EXPECT_NE(found, list.end()) << id;
    return *found;
  };
  const MeetingListItem a_row = row(closed, "A");
  EXPECT_FALSE(a_row.transcript_read);
  EXPECT_TRUE(a_row.lines.empty());
  EXPECT_TRUE(a_row.speakers.empty());
  EXPECT_TRUE(a_row.chapters.empty());
  ASSERT_TRUE(a_row.preview_lines());
  ASSERT_EQ(a_row.preview_lines()->size(), meetings_host::kRowPreviewLines);
  EXPECT_EQ(a_row.preview_lines()->front().text, "Welcome to the budget call.");
  EXPECT_EQ(a_row.duration_ms, 440'000U);
  EXPECT_TRUE(a_row.complete_final);
  EXPECT_EQ(row(closed, "E").duration_ms, 52'000U) << "without a kept duration: the latest line's end";
  EXPECT_TRUE(std::holds_alternative<std::string>(row(closed, "D").preview)) << "the read warnings stay a row's preview";

  const auto reloads = hosts_.window->feed.reloads;
  const auto opened = poll("A");
  ASSERT_TRUE(opened) << "a newly opened meeting is answered within the second";
  EXPECT_EQ(hosts_.window->feed.reloads, reloads) << "from the meetings last read";
  const MeetingListItem a_open = row(opened, "A");
  EXPECT_TRUE(a_open.transcript_read);
  EXPECT_EQ(a_open.lines.size(), a_lines().size());
  EXPECT_EQ(a_open.preview_lines()->size(), a_lines().size());
  EXPECT_EQ(a_open.speakers.size(), 2U);
  EXPECT_EQ(a_open.chapters.size(), 2U);
  EXPECT_EQ(a_open.duration_ms, 440'000U);
  EXPECT_FALSE(row(opened, "E").transcript_read);
  EXPECT_FALSE(poll("A"));
  // Opening another meeting closes this one.
  const auto other = poll("E");
  ASSERT_TRUE(other);
  EXPECT_FALSE(row(other, "A").transcript_read);
  EXPECT_TRUE(row(other, "A").lines.empty());
  EXPECT_EQ(row(other, "E").lines.size(), 2U);
  EXPECT_EQ(row(other, "E").duration_ms, 52'000U);

  // A search finds the transcripts that hold it past a row's first lines, and a narrower one
  // looks again only in those.
  const auto searched = poll("E", "hiring");
  ASSERT_TRUE(searched) << "a new search is answered within the second";
  EXPECT_TRUE(row(searched, "A").transcript_hit);
  EXPECT_FALSE(row(searched, "E").transcript_hit);
  EXPECT_FALSE(row(searched, "D").transcript_hit);
  const auto narrower = poll("E", "hiring.");
  EXPECT_FALSE(narrower) << "the same meetings hold it";
  const auto other_search = poll("E", "two");
  ASSERT_TRUE(other_search);
  EXPECT_FALSE(row(other_search, "A").transcript_hit);
  EXPECT_TRUE(row(other_search, "E").transcript_hit);
  EXPECT_EQ(hosts_.window->feed.reloads, reloads) << "searches read no folder";
  ASSERT_TRUE(poll("E", ""));

  // The window, with nothing open: a row's copy holds the whole transcript.
  auto& shown = show(on_pane());
  ASSERT_FALSE(meetings::find_meeting(shown.state().meetings, "A")->transcript_read);
  for (const auto& element : keyed_elements(shown.runtime())) {
    if (element.key == "row-copy" && element.key_path.find("meeting-A/") != std::string::npos) {
      shown.move(element.x + element.width / 2, element.y + element.height / 2);
      settle();
      shown.press_at(element.x + element.width / 2, element.y + element.height / 2);
      shown.release_at(element.x + element.width / 2, element.y + element.height / 2);
      break;
    }
  }
  frame();
  MeetingListItem whole;
  whole.lines = a_lines();
  EXPECT_EQ(shown.clipboard_text(), meetings::transcript_text(whole));
  EXPECT_NE(shown.clipboard_text().value_or("").find("Hiring."), std::string::npos) << "past the row's first lines";

  // The window's search keeps the rows whose transcripts hold it once the feed answered it; a
  // hit answers no other search.
  const auto kept = [&] {
    std::vector<std::string> ids;
    for (const auto* item : meetings::filtered_meetings(shown.state().meetings)) ids.push_back(item->id);
    return ids;
  };
  shown.state().meetings.search = kivra::edit::TextEdit("HIRING");
  turn(shown.state());
  EXPECT_EQ(kept(), std::vector<std::string>{"A"});
  shown.state().meetings.search = kivra::edit::TextEdit("zzz");
  EXPECT_TRUE(kept().empty()) << "before the feed answered the new search";
  shown.state().meetings.search = kivra::edit::TextEdit("next item");
  turn(shown.state());
  EXPECT_EQ(kept(), std::vector<std::string>{"A"}) << "a query of two words";
}

// Where the host searches on a thread of its own, a new search is answered at a later poll, once
// the thread looked through the transcripts and woke the window; until then the hits, and the
// search the window reads them for, stay the last answered ones. The latest search wins, a
// meeting the next read of the folder brings is looked in too, and the window's rows follow
// when the answer comes.
TEST_F(MeetingsPane, ASearchOnItsOwnThreadAnswersALaterPollAndTheLatestWins) {
  write_all();
  auto e = manifest("E", MeetingStatus::complete, kA - 60'000);
  write(e, {line(0, 4'000, "One.", "SPEAKER_00"), line(5'000, 52'000, "Two.", "SPEAKER_00")});
  auto& feed = hosts_.window->feed;
  std::atomic<int> wakes{0};
  feed.searcher = std::make_unique<meetings_host::FeedSearch>([&] { ++wakes; });
  ASSERT_TRUE(poll());
  const auto hit = [](const std::optional<MeetingsAnswer>& answer, std::string_view id) {
    const auto& list = items(answer);
    const auto found = std::ranges::find(list, id, &MeetingListItem::id);
    return found != list.end() && found->transcript_hit;
  };
  const auto searched = [&] {
    EXPECT_TRUE(support::eventually([&] { return !feed.searcher->busy(); }, 30s)) << "the search ends";
  };

  EXPECT_FALSE(poll(std::nullopt, "two")) << "nothing is looked for within the poll";
  EXPECT_EQ(hosts_.window->meetings_searched(), "");
  searched();
  EXPECT_GE(wakes.load(), 1) << "the window is woken";
  const auto two = poll(std::nullopt, "two");
  ASSERT_TRUE(two);
  EXPECT_TRUE(hit(two, "E"));
  EXPECT_FALSE(hit(two, "A"));
  EXPECT_EQ(hosts_.window->meetings_searched(), "two");
  EXPECT_FALSE(poll(std::nullopt, "two")) << "an answer is taken once";

  // Two searches in a row: only the latter is ever answered.
  EXPECT_FALSE(poll(std::nullopt, "revenue"));
  (void)poll(std::nullopt, "hiring");
  searched();
  const auto hiring = poll(std::nullopt, "hiring");
  ASSERT_TRUE(hiring);
  EXPECT_TRUE(hit(hiring, "A"));
  EXPECT_FALSE(hit(hiring, "E"));
  EXPECT_EQ(hosts_.window->meetings_searched(), "hiring");
  EXPECT_FALSE(poll(std::nullopt, "hiring"));

  // A meeting that came since is looked in once the folder is read again; the others keep theirs.
  auto f = manifest("F", MeetingStatus::complete, kA - 120'000);
  write(f, {line(0, 1'000, "One.", "SPEAKER_00"), line(1'000, 2'000, "Two.", "SPEAKER_00"),
            line(2'000, 3'000, "Three.", "SPEAKER_00"), line(3'000, 4'000, "Hiring, four.", "SPEAKER_00")});
  meetings_host::MEETINGS_CHANGED = true;
  const auto reread = poll(std::nullopt, "hiring");
  ASSERT_TRUE(reread);
  EXPECT_TRUE(hit(reread, "A")) << "a meeting read again keeps its hit meanwhile";
  EXPECT_FALSE(hit(reread, "F")) << "not yet looked in";
  searched();
  const auto with_f = poll(std::nullopt, "hiring");
  ASSERT_TRUE(with_f);
  EXPECT_TRUE(hit(with_f, "F"));
  EXPECT_TRUE(hit(with_f, "A"));

  // The window: the rows that hold a new search past their first lines come with the answer.
  auto state = on_pane();
  state.meetings.search = kivra::edit::TextEdit("Next item");
  turn(state);
  const auto kept = [&] {
    std::vector<std::string> ids;
    for (const auto* item : meetings::filtered_meetings(state.meetings)) ids.push_back(item->id);
    return ids;
  };
  EXPECT_TRUE(kept().empty()) << "before the answer";
  searched();
  EXPECT_TRUE(turn(state)) << "the answer changes the window";
  EXPECT_EQ(kept(), std::vector<std::string>{"A"});
}

// A finished meeting's speakers come in the roster's speaker-list order (system before
// microphone, then by number) with what its members hold: a recognition is the chip's automatic
// name, with its evidence as the badge reads it and its confidence in percent.
TEST_F(MeetingsPane, TheFeedsSpeakersFollowTheRosterWithTheirRecognition) {
  const auto mic = [](std::uint64_t start, const char* text, std::optional<std::string> speaker) {
    return TranscriptEntry{MeetingSource::microphone, start, start + 500, text, std::move(speaker), std::nullopt};
  };
  auto e = manifest("E", MeetingStatus::complete, kA);
  auto named = line(1'000, 2'000, "ten", "speaker_10");
  named.name = "Ann";
  const fs::path folder = write(e, {mic(0, "me", std::nullopt), named,
                                    line(3'000, 4'000, "nine", "speaker_9"), line(5'000, 6'000, "guest", "guest")});
  meeting::roster::Roster roster;
  meeting::roster::Member ann;
  ann.speaker = "speaker_10";
  ann.voiceprint = true;
  ann.saved = "abc";
  ann.recognized = meeting::roster::Recognized{"abc", 0.874F, meeting::roster::Decision::absolute, meeting::roster::Evidence::voice_and_face};
  roster.speakers.push_back(ann);
  ASSERT_TRUE(meeting::roster::write_roster(folder, roster));
  const auto first = poll("E");
  ASSERT_TRUE(first);
  const auto& speakers = items(first).at(0).speakers;
  ASSERT_EQ(speakers.size(), 4U);
  EXPECT_EQ(speakers[0].speaker, "speaker_9");
  EXPECT_EQ(speakers[1].speaker, "speaker_10");
  EXPECT_EQ(speakers[2].speaker, "guest");
  EXPECT_EQ(speakers[3].source, MeetingSource::microphone);
  EXPECT_EQ(speakers[3].speaker, std::nullopt);
  EXPECT_TRUE(speakers[1].auto_named);
  EXPECT_EQ(speakers[1].evidence, 3);
  EXPECT_EQ(speakers[1].confidence, 87);
  EXPECT_EQ(speakers[1].saved_id, "abc");
  EXPECT_TRUE(speakers[1].voiceprint);
  EXPECT_EQ(speakers[1].name, "Ann");
  EXPECT_FALSE(speakers[0].auto_named);
}

TEST_F(MeetingsPane, AnUnreadableFolderIsReportedOnceAndTheListStays) {
  write_all();
  auto state = on_pane();
  ASSERT_EQ(state.meetings.meetings.size(), 4U);
  fs::rename(meetings_, data_.path() / "moved");
  support::write_file(meetings_, "not a folder");
  later(1'100);
  const auto answer = poll();
  ASSERT_TRUE(answer && std::holds_alternative<std::string>(*answer));
  later(1'100);
  EXPECT_FALSE(poll()) << "the same error is not handed over again";
  meetings::take_feed(state, *answer);
  auto& shown = show(std::move(state));
  EXPECT_EQ(text("title", "meetings-error"), "Meetings could not be loaded.");
  EXPECT_TRUE(text("detail", "meetings-error")) << "the notice card tells why";
  EXPECT_EQ(shown.state().meetings.meetings.size(), 4U);
  EXPECT_TRUE(text("title", "meeting-A"));
}

TEST_F(MeetingsPane, TheUpdateStepOpensARecordingOnceAndHoldsItsDurationAfterAStop) {
  write_all();
  auto state = attached();
  state.section = static_cast<std::uint8_t>(Pane::meetings);
  kivra::el::tx::Tx opened;
  state.update(opened, 10.0);
  EXPECT_EQ(state.meetings.selected, "B");
  ASSERT_EQ(opened.reveals.size(), 1U);
  EXPECT_EQ(opened.reveals[0].key, "meeting-B") << "the list scrolls to the recording it opened";
  open(state, "A");
  state.meetings.start_requested = true;
  later(1'100);
  kivra::el::tx::Tx again;
  state.update(again, 11.2);
  EXPECT_EQ(state.meetings.selected, "A") << "a meeting that keeps recording is not reopened";
  EXPECT_TRUE(again.reveals.empty());
  EXPECT_FALSE(state.meetings.start_requested) << "an active meeting ends the start request";

  const auto held = state.meetings.meetings[1].duration_ms;
  meetings::stop_recording(state);
  EXPECT_EQ(sent(host::meetings::STOP), 1U);
  later(1'100);
  turn(state, 12.4);
  EXPECT_EQ(state.meetings.meetings[1].duration_ms, held);
  // Transcribing clears the stop; a list without an active meeting clears it too.
  auto b = manifest("B", MeetingStatus::transcribing, kB);
  write(b);
  later(1'100);
  turn(state, 13.6);
  EXPECT_FALSE(state.meetings.stop_requested);
  state.meetings.start_requested = true;
  state.meetings.stop_requested = true;
  lock_.reset();
  fs::remove_all(meetings_ / "B");
  later(1'100);
  turn(state, 14.8);
  EXPECT_TRUE(state.meetings.start_requested) << "no active meeting keeps a start request";
  EXPECT_FALSE(state.meetings.stop_requested) << "and ends a stop request";
  ASSERT_EQ(state.meetings.meetings.size(), 3U);
  // A selected meeting that left the list loses its detail.
  open(state, "C");
  fs::remove_all(meetings_ / "C");
  later(1'100);
  turn(state, 16.0);
  EXPECT_FALSE(state.meetings.selected);
}

// The pane looks at the feed again a second after a look, with one wake waiting for it: turns a
// frame apart (an animation, a scroll) ask for no more, or each would leave a wake behind that,
// a second on, asks for the next, and the window would turn at frame pace while it sits idle.
TEST_F(MeetingsPane, TheUpdateStepKeepsOneWakeForTheFeedsNextLook) {
  write_all();
  auto state = attached();
  state.section = static_cast<std::uint8_t>(Pane::meetings);
  // The second-long wakes a turn at `clock` asks for.
  const auto second_wakes = [&](double clock) {
    kivra::el::tx::Tx tx;
    state.update(tx, clock);
    return std::count(tx.wake_list().begin(), tx.wake_list().end(), std::chrono::nanoseconds(std::chrono::seconds(1)));
  };
  std::ptrdiff_t asked = 0;
  for (int frame = 0; frame < 59; ++frame) asked += second_wakes(10.0 + frame / 60.0);
  EXPECT_EQ(asked, 1) << "sixty frames of one second leave one wake for the next look";
  EXPECT_EQ(second_wakes(11.0), 1) << "the look that wake brings asks for the next";
  EXPECT_EQ(second_wakes(11.5), 0);
  // Away from the pane and back: the pane looks again and waits for its second at once.
  state.section = static_cast<std::uint8_t>(Pane::dictation);
  EXPECT_EQ(second_wakes(11.6), 0);
  state.section = static_cast<std::uint8_t>(Pane::meetings);
  EXPECT_EQ(second_wakes(11.7), 1);
}

// The running app's feed reads on a thread of its own: a poll only names what the window wants
// and takes what the thread made since, and the thread wakes the window once it has a new list,
// an opened meeting's transcript or a search's hits.
TEST_F(MeetingsPane, TheFeedsThreadReadsOutsideThePollAndWakesTheWindowWithWhatItMade) {
  write_all();
  std::atomic<int> wakes{0};
  meetings_host::FeedWorker worker([&] { ++wakes; });
  // Polls until one brings an answer; none within 30 s fails.
  const auto next = [&](const std::optional<std::string>& open, std::string_view search) {
    std::optional<MeetingsAnswer> got;
    EXPECT_TRUE(support::eventually([&] { return (got = worker.poll(open, search)).has_value(); }, 30s));
    return got;
  };
  const auto row = [](const std::optional<MeetingsAnswer>& answer, std::string_view id) -> const MeetingListItem* {
    if (!answer) return nullptr;
    const auto& list = items(answer);
    const auto found = std::ranges::find(list, id, &MeetingListItem::id);
    return found == list.end() ? nullptr : &*found;
  };

  EXPECT_FALSE(worker.poll(std::nullopt, "")) << "the first poll only asks";
  const auto listed = next(std::nullopt, "");
  ASSERT_TRUE(listed);
  std::vector<std::string> ids;
  for (const auto& item : items(listed)) ids.push_back(item.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"A", "B", "C", "D"}));
  EXPECT_GE(wakes.load(), 1) << "the window is woken with the list";
  EXPECT_TRUE(support::eventually([&] { return !worker.busy(); }, 30s));
  EXPECT_FALSE(worker.poll(std::nullopt, "")) << "an answer is taken once";

  const auto opened = next(std::string("A"), "");
  ASSERT_TRUE(row(opened, "A"));
  EXPECT_TRUE(row(opened, "A")->transcript_read);
  EXPECT_EQ(row(opened, "A")->lines.size(), a_lines().size());

  // A search past the rows' first lines, answered by the feed's searcher through the thread.
  const auto hiring = next(std::string("A"), "hiring");
  ASSERT_TRUE(row(hiring, "A"));
  EXPECT_TRUE(row(hiring, "A")->transcript_hit);
  EXPECT_EQ(worker.searched(), "hiring");

  // A deletion by the host is read at the next poll's look.
  ASSERT_FALSE(meetings_host::store_request(host::meetings::DELETE, "C", {}, 0).refusal);
  const auto deleted = next(std::string("A"), "hiring");
  EXPECT_FALSE(row(deleted, "C"));
  EXPECT_TRUE(row(deleted, "A"));
}

// A host whose feed reads on a thread of its own is asked once as soon as the window shows, on
// any page: the Meetings page's first picture then has its rows. A hidden window asks nothing,
// and once a list was taken the other pages leave the feed alone.
TEST_F(MeetingsPane, AFeedThatReadsAheadIsAskedOnceOnAnyPageAndThePaneOpensOnItsRows) {
  write_all();
  hosts_.window->read_ahead = true;
  auto state = attached();
  state.section = static_cast<std::uint8_t>(Pane::dictation);
  auto shown_flag = std::make_shared<std::atomic<bool>>(false);
  state.visible = shown_flag;
  turn(state);
  EXPECT_FALSE(state.meetings.listed) << "a hidden window asks nothing";
  EXPECT_EQ(hosts_.window->feed.reloads, 0U);
  shown_flag->store(true);
  turn(state);
  EXPECT_TRUE(state.meetings.listed);
  EXPECT_EQ(state.meetings.meetings.size(), 4U);
  meetings_host::MEETINGS_CHANGED = true;
  turn(state);
  EXPECT_TRUE(meetings_host::MEETINGS_CHANGED.load()) << "a page without the list does not poll again";
  meetings_host::MEETINGS_CHANGED = false;

  state.section = static_cast<std::uint8_t>(Pane::meetings);
  show(std::move(state));
  EXPECT_TRUE(has("meeting-A")) << "the first picture of the page has the rows";
  EXPECT_FALSE(has("meetings-empty"));
}

// A thousand meetings: the list builds the rows in its view and a margin, its height is the
// whole list's, so that the scroll bar is right, and scrolling to its end builds the last rows.
TEST_F(MeetingsPane, AThousandMeetingsBuildOnlyTheRowsInViewAndTheEndBuildsTheLast) {
  auto state = on_pane();
  list_calls(state, 1000);
  auto& shown = show(std::move(state));
  settle();
  auto& core = shown.runtime();
  const auto rows = [&] {
    return std::ranges::count_if(keys_in("meetings-list"), [](const std::string& k) { return k.starts_with("meeting-"); });
  };
  const auto element = [&](std::string_view key) -> std::optional<control::developer::response::Element> {
    for (auto& e : keyed_elements(core)) {
      if (e.key == key) return e;
    }
    return std::nullopt;
  };
  EXPECT_GT(rows(), 5);
  EXPECT_LT(rows(), 60);
  EXPECT_LT(core.virtual_rows().rows_built, 150U) << "rows built for the first pictures";
  const auto list = element("meetings-list");
  const auto first = element("meeting-m0");
  ASSERT_TRUE(list && first);
  // A thousand rows and a hundred day headings, each at least the first row's height or a heading's.
  EXPECT_GT(list->height, 1000 * first->height) << "the list is as tall as all its rows";

  const std::uint64_t built = core.virtual_rows().rows_built;
  core.run_with_tx([&](kivra::states::States&, kivra::el::tx::Tx& tx) {
    tx.scrolls.push_back(kivra::el::tx::ScrollRequest{"meetings-scroll", std::nullopt, list->height * 2});
    return false;
  });
  for (int f = 0; f < 20; ++f) shown.advance(1.0 / 60);
  const auto last = element("meeting-m999");
  const auto area = element("meetings-scroll");
  ASSERT_TRUE(last && area) << "the last row is built at the end";
  EXPECT_LE(last->y + last->height, area->y + area->height + 0.5F) << "and in view";
  EXPECT_FALSE(has("meeting-m0"));
  EXPECT_LT(rows(), 60);
  EXPECT_LT(core.virtual_rows().rows_built - built, 150U) << "the jump builds the rows at the end, not those on the way";
}

TEST_F(MeetingsPane, ThePaneGroupsRowsByDayAndSearchesTitlesAppsAndLines) {
  write_all();
  auto state = on_pane();
  open(state, "A");
  auto& shown = show(std::move(state));
  EXPECT_EQ(text("pane-title"), "Meetings");
  EXPECT_TRUE(has("meetings-search"));
  const auto listed = keys_in("meetings-list");
  const auto at = [&](std::string_view key) { return std::ranges::find(listed, key) - listed.begin(); };
  EXPECT_LT(at("day0"), at("meeting-A"));
  EXPECT_LT(at("meeting-B"), at("day2"));
  EXPECT_EQ(text("meta", "meeting-B"), "Recording · Zoom");
  EXPECT_EQ(text("meta", "meeting-A"), "Zoom · 7 min");
  EXPECT_TRUE(text("row-copy", "meeting-A"));
  EXPECT_FALSE(text("row-copy", "meeting-C"));
  EXPECT_EQ(icon_id("glyph", "meeting-A/leading-icon"), "tavrin-provider-zoom");
  EXPECT_EQ(icon_id("glyph", "meeting-C/leading-icon"), "tavrin-row-call") << "no app: the call glyph";
  EXPECT_EQ(text("detail-title"), "Budget call");
  // The pause markers: the 30 000 ms gap has one, the 29 999 ms gap none.
  EXPECT_EQ(text("pause1"), "< 1 min pause");
  EXPECT_FALSE(text("pause2"));
  EXPECT_EQ(text("playback-time"), "00:00 / 07:20");

  struct Case {
    std::string query;
    std::vector<std::string> kept;
  };
  shown.state().meetings.meetings[2].title = "Õunaaed";
  // A one-word query is searched for in each text, a longer one in the texts joined by spaces:
  // both keep what the one-meeting match keeps.
  for (const auto& c : std::vector<Case>{{"ZOOM", {"A", "B", "D"}},
                                         {"revenue", {"A"}},
                                         {"WELCOME", {"A"}},
                                         {"grew.", {"A"}},
                                         {"t.", {"A"}},
                                         {"ÕUNA", {"C"}},
                                         {"call zoom", {"A"}},
                                         {"budget  call", {}},
                                         {"zzz", {}}}) {
    shown.state().meetings.search = kivra::edit::TextEdit(c.query);
    std::vector<std::string> kept;
    for (const auto* item : meetings::filtered_meetings(shown.state().meetings)) kept.push_back(item->id);
    EXPECT_EQ(kept, c.kept) << c.query;
    std::vector<std::string> one_by_one;
    for (const auto& item : shown.state().meetings.meetings) {
      if (meetings::matches_search(base::unicode::to_lower(c.query), item)) one_by_one.push_back(item.id);
    }
    EXPECT_EQ(kept, one_by_one) << c.query;
  }
  frame();
  EXPECT_TRUE(has("meetings-search"));
  EXPECT_EQ(text("detail-title"), "Budget call") << "the selected meeting stays shown";
  EXPECT_EQ(text("meetings-no-match"), "No meetings match.") << "and the list says why it is empty";
  shown.state().meetings.selected.reset();
  frame();
  EXPECT_EQ(text("title", "meetings-empty"), "No meetings match.");
  EXPECT_TRUE(has("icon", "meetings-empty")) << "the search glyph";
  EXPECT_TRUE(has("meetings-search"));
}

// A long list builds only the rows near its view. A meeting opened from outside is scrolled to
// and built, with its day heading above it, and the arrow keys walk the selection on through
// rows that are built as they come into view.
TEST_F(MeetingsPane, ALongListBuildsTheRowsNearItsViewScrollsToAnOpenedMeetingAndWalksWithTheArrows) {
  auto state = on_pane();
  list_calls(state, 200);
  auto& shown = show(std::move(state));
  const auto element = [&](std::string_view key) -> std::optional<control::developer::response::Element> {
    for (auto& e : keyed_elements(shown.runtime())) {
      if (e.key == key) return e;
    }
    return std::nullopt;
  };
  // Whole inside the list's scroll area.
  const auto in_view = [&](std::string_view key) {
    const auto row = element(key);
    const auto area = element("meetings-scroll");
    return row && area && row->y >= area->y - 0.5F && row->y + row->height <= area->y + area->height + 0.5F;
  };
  EXPECT_TRUE(in_view("day0"));
  EXPECT_TRUE(in_view("meeting-m0"));
  EXPECT_FALSE(has("meeting-m150")) << "a row far below the view is not built";
  const auto rows = std::ranges::count_if(keys_in("meetings-list"), [](const std::string& k) { return k.starts_with("meeting-"); });
  EXPECT_LT(rows, 60);

  shown.runtime().run_with_tx([](kivra::states::States& states, kivra::el::tx::Tx& tx) {
    states.get<DesktopWindowState>().show_pane(PaneTarget{PaneTarget::Kind::meetings, "m150"}, tx);
    return true;
  });
  settle();
  EXPECT_TRUE(in_view("meeting-m150"));
  EXPECT_TRUE(has("day150"));
  EXPECT_EQ(text("detail-title"), "Call 150");
  EXPECT_FALSE(has("meeting-m0")) << "rows far above are let go";
  EXPECT_EQ(text("title", "meeting-m150"), "Call 150");

  // The row takes the focus with a click; each Down moves it, and the selection with it, one
  // meeting on, past the day headings.
  const auto press = [&](kivra::edit::keys::Key::Kind kind) {
    auto event = std::make_shared<kivra::edit::keys::KeyEvent>();
    event->value.kind = kind;
    kivra::input::InputEvent key;
    key.kind = kivra::input::InputEvent::Kind::key_down;
    key.key = std::move(event);
    shown.apply(key);
    for (int f = 0; f < 4; ++f) shown.advance(1.0 / 60);
  };
  shown.click("meeting-m150");
  settle();
  for (int i = 0; i < 30; ++i) press(kivra::edit::keys::Key::Kind::down);
  settle();
  EXPECT_EQ(shown.state().meetings.selected, "m180");
  EXPECT_TRUE(in_view("meeting-m180"));
  EXPECT_EQ(text("detail-title"), "Call 180");

  // Home and End reach the list's ends, not only the rows that are built; a page key moves a
  // page on from there.
  press(kivra::edit::keys::Key::Kind::home);
  settle();
  EXPECT_EQ(shown.state().meetings.selected, "m0");
  EXPECT_TRUE(in_view("meeting-m0"));
  EXPECT_EQ(text("detail-title"), "Call 0");
  press(kivra::edit::keys::Key::Kind::end);
  settle();
  EXPECT_EQ(shown.state().meetings.selected, "m199");
  EXPECT_TRUE(in_view("meeting-m199"));
  press(kivra::edit::keys::Key::Kind::home);
  settle();
  press(kivra::edit::keys::Key::Kind::page_down);
  settle();
  const std::string paged = shown.state().meetings.selected.value_or("");
  ASSERT_TRUE(paged.starts_with("m")) << paged;
  EXPECT_GT(std::stoi(paged.substr(1)), 3) << "a page of rows on";
  EXPECT_TRUE(in_view("meeting-" + paged));
}

// A scroll of the long list that changes no state, as the wheel gives, mounts the rows that come
// into view without running the main window's view again.
TEST_F(MeetingsPane, ScrollingALongListMountsItsRowsWithoutRunningTheView) {
  auto state = on_pane();
  list_calls(state, 200);
  auto& shown = show(std::move(state));
  settle();
  auto& core = shown.runtime();
  const std::uint64_t views = core.commit().view_runs;
  const std::uint64_t remounts = core.virtual_rows().remounts;
  for (const float y : {1500.0F, 3000.0F}) {
    core.run_with_tx([y](kivra::states::States&, kivra::el::tx::Tx& tx) {
      tx.scrolls.push_back(kivra::el::tx::ScrollRequest{"meetings-scroll", std::nullopt, y});
      return false;
    });
    for (int f = 0; f < 10; ++f) shown.advance(1.0 / 60);
  }
  EXPECT_GT(core.virtual_rows().remounts, remounts);
  EXPECT_EQ(core.commit().view_runs, views) << "the view is not run for a scroll";
  EXPECT_FALSE(has("meeting-m0")) << "the first rows are let go";
  EXPECT_TRUE(std::ranges::any_of(keys_in("meetings-list"), [](const std::string& k) { return k.starts_with("meeting-m5"); }))
      << "rows further down are mounted";
}

// The row's tile follows the app the meeting came from; its help tells the meta and the time; the
// row copy replaces the time only where there is one; a drag starting on a row selects it.
TEST_F(MeetingsPane, ARowLeadsWithItsAppsTileAndSelectsOnAPressOrADragStart) {
  struct Case {
    std::optional<std::string> app;
    std::uint8_t kind;
    std::string glyph;
    std::uint8_t code;  // the tile colours' app code
  };
  for (const auto& c : std::vector<Case>{{"Zoom", 0, "tavrin-provider-zoom", 0},
                                         {"us.zoom.xos", 0, "tavrin-provider-zoom", 0},
                                         {"meet.google.com", 0, "tavrin-provider-meet", 1},
                                         {"Slack Huddle", 1, "tavrin-provider-slack", 3},
                                         {"Microsoft Teams", 0, "tavrin-provider-teams", 2},
                                         {"Webex", 0, "tavrin-provider-webex", 4},
                                         {std::nullopt, 1, "tavrin-row-mic", 255},
                                         {"Skype", 0, "tavrin-row-call", 255}}) {
    MeetingListItem item;
    item.app = c.app;
    item.kind = c.kind;
    const auto icon = meetings::meeting_icon(item, true);
    const auto colours = meeting_app_colors(true, c.code, c.kind == 1);
    EXPECT_EQ(icon.glyph->id, c.glyph) << c.app.value_or("none");
    EXPECT_EQ(icon.fill, colours.background) << c.app.value_or("none");
    EXPECT_EQ(icon.tint, colours.foreground) << c.app.value_or("none");
  }
  for (const auto& [meta, time, help] : std::vector<std::array<std::string, 3>>{{"Zoom", "11:00", "Zoom · 11:00"}, {"", "11:00", "11:00"}, {"", "", ""}}) {
    meetings::EntryRow row{"r", "Title", meta, time};
    const auto element = meetings::entry_row(kivra_theme_rozodedu::kit(false), std::move(row), std::nullopt, "r");
    ASSERT_TRUE(element.a11y.extended) << help;
    EXPECT_EQ(element.a11y.extended->description, help);
  }

  write_all();
  auto state = on_pane();
  open(state, "A");
  auto& shown = show(std::move(state));
  EXPECT_TRUE(has("row-copy", "meeting-A/copy/top/end/hover"));
  EXPECT_TRUE(has("time", "meeting-A/copy/top/end"));
  EXPECT_FALSE(has("end", "meeting-C")) << "no actions: the time stands alone";
  EXPECT_TRUE(has("time", "meeting-C/copy/top"));
  for (const auto& e : keyed_elements(shown.runtime())) {
    if (e.key != "meeting-C") continue;
    shown.press_at(e.x + 40, e.y + e.height / 2);
    shown.move(e.x + 40, e.y + e.height / 2 + 30);
    shown.move(e.x + 40, e.y + e.height / 2 + 60);
    shown.release_at(e.x + 40, e.y + e.height / 2 + 60);
    break;
  }
  frame();
  EXPECT_EQ(shown.state().meetings.selected, "C");
}

// The detail's header: a status chip unless complete, the meta line with the app's dot, renaming
// in place of the title, and no delete while the notes are written.
TEST_F(MeetingsPane, TheDetailHeaderTellsStatusAndSourceAndRenamesInPlace) {
  write_all();
  auto state = on_pane();
  open(state, "C");
  auto& shown = show(std::move(state));
  EXPECT_EQ(text("label", "meeting-detail"), "Failed");
  EXPECT_TRUE(text("meta-line").value_or("").starts_with("Yesterday · ")) << text("meta-line").value_or("");
  EXPECT_FALSE(has("source-dot")) << "no app: no dot";
  open(shown.state(), "B");
  frame();
  EXPECT_EQ(text("label", "meeting-detail"), "Recording");
  EXPECT_FALSE(has("meeting-rename")) << "a recording is renamed once it ends";
  // A track no road could record is said in the header, and why in the body.
  EXPECT_EQ(text("label", "system-missing"), "No system audio");
  EXPECT_FALSE(has("microphone-missing"));
  EXPECT_TRUE(has("system-missing-reason"));
  open(shown.state(), "A");
  frame();
  EXPECT_FALSE(has("status", "meeting-detail")) << "complete: no chip";
  EXPECT_FALSE(has("system-missing")) << "both tracks recorded";
  EXPECT_TRUE(text("meta-base").value_or("").ends_with(" · 07:20 ·")) << text("meta-base").value_or("");
  EXPECT_TRUE(has("source-dot"));
  EXPECT_EQ(text("meta-app"), "Zoom");

  shown.click("meeting-rename");
  frame();
  EXPECT_TRUE(has("rename-field", "rename"));
  EXPECT_TRUE(has("meeting-save-title"));
  const std::string save_title = text_colour("label", "meeting-save-title");
  EXPECT_FALSE(save_title.empty());
  EXPECT_NE(save_title, kivra_theme_rozodedu::kit(false).danger.fg.hex()) << "saving a title destroys nothing";
  EXPECT_FALSE(has("meeting-more")) << "no actions while renaming";
  shown.click("meeting-cancel-title");
  frame();
  EXPECT_FALSE(has("rename-field"));
  EXPECT_EQ(text("detail-title"), "Budget call");

  for (auto& item : shown.state().meetings.meetings) item.notes_writing = item.id == "A";
  shown.click("meeting-more");
  frame();
  EXPECT_TRUE(has("meeting-actions-menu"));
  EXPECT_EQ(menu_labels(), (std::vector<std::string>{"Reveal Markdown", "Summarizing…"})) << "the notes are being written";
}

// The actions menu offers what applies, in its order; a copied summary reads "Copied" with the
// menu open; the confirmation rows follow the pending delete (which wins) and revert; a blank
// summary reads "Nothing to summarize."; a chapter's copy holds its section and lines and marks
// only that chapter.
TEST_F(MeetingsPane, TheDetailsMenuConfirmationsSummaryAndChaptersFollowTheMeeting) {
  write_all();
  auto state = on_pane();
  open(state, "A");
  for (auto& item : state.meetings.meetings) {
    if (item.id != "A") continue;
    item.notes_text = "  A short summary.  ";
    item.has_original_transcript = true;
  }
  auto& shown = show(std::move(state), 1200);
  shown.click("meeting-more");
  frame();
  EXPECT_EQ(menu_labels(), (std::vector<std::string>{"Copy summary", "Reveal Markdown", "Regenerate summary", "Revert edits…", "Delete…"}));
  EXPECT_TRUE(has("sep4", "meeting-actions-menu")) << "a separator before Delete…";
  ASSERT_TRUE(click_menu_item("Copy summary"));
  frame();
  EXPECT_EQ(shown.clipboard_text(), "A short summary.");
  EXPECT_EQ(menu_labels().front(), "Copied") << "the menu stays open";
  ASSERT_TRUE(click_menu_item("Delete…"));
  frame();
  EXPECT_EQ(text("meeting-confirm-delete", "delete-confirm"), "Trash recording & Markdown");
  EXPECT_EQ(sent(host::meetings::DELETE), 0U);
  // Both pending: only the delete row. While notes are written, the normal actions and no row.
  shown.state().meetings.revert_prompt = "A";
  frame();
  EXPECT_FALSE(has("revert-confirm"));
  for (auto& item : shown.state().meetings.meetings) item.notes_writing = item.id == "A";
  frame();
  EXPECT_FALSE(has("delete-confirm"));
  EXPECT_TRUE(has("revert-confirm"));
  EXPECT_TRUE(has("meeting-more"));

  for (auto& item : shown.state().meetings.meetings) {
    if (item.id != "A") continue;
    item.notes_writing = false;
    item.notes_text = " \n ";
  }
  shown.state().meetings.delete_prompt.reset();
  shown.state().meetings.revert_prompt.reset();
  frame();
  EXPECT_EQ(text("summary", "notes"), "Nothing to summarize.");
  // An agent's summary that opens with its own "Summary" heading says it once, above the card;
  // a heading of another name stays in it.
  for (const auto& [notes, first] : {std::pair{"## Summary\n\nWe shipped it.", "We shipped it."},
                                     std::pair{"# summary:\nWe shipped it.", "We shipped it."},
                                     std::pair{"## Decisions\nWe shipped it.", "Decisions"}}) {
    for (auto& item : shown.state().meetings.meetings) {
      if (item.id == "A") item.notes_text = notes;
    }
    frame();
    EXPECT_EQ(text("summary0", "summary-content"), first) << notes;
    EXPECT_EQ(text("summary-label", "notes"), "Summary");
  }
  EXPECT_EQ(text("title", "chapter1"), "Numbers");
  shown.click("copy-section");  // the first chapter's
  frame();
  // The section with its lines: the first chapter's two, none of the next chapter's.
  const std::string section = shown.clipboard_text().value_or("");
  EXPECT_TRUE(section.starts_with("## Opening\n\nHello\n\n")) << section;
  EXPECT_NE(section.find("Let us start."), std::string::npos) << section;
  EXPECT_EQ(section.find("Thanks, numbers first."), std::string::npos) << section;
  EXPECT_EQ(shown.state().meetings.copied, std::pair(std::string("A"), std::string("chapter0"))) << "only that chapter's marker";

  // A recording without summary or edits has no menu at all.
  open(shown.state(), "B");
  frame();
  EXPECT_FALSE(has("meeting-more"));
}

TEST_F(MeetingsPane, AnEmptyFolderAndMeetingsSwitchedOffShowTheirOwnStates) {
  auto& shown = show(on_pane());
  EXPECT_FALSE(has("meetings-search"));
  EXPECT_EQ(text("title", "meetings-empty"), "No meetings yet.");
  EXPECT_TRUE(has("hint", "meetings-empty"));
  auto settings = shown.state().collect_settings();
  settings.meetings.enabled = false;
  shown.state().save_settings(std::move(settings));
  frame();
  EXPECT_TRUE(has("switch", "enable"));
  EXPECT_FALSE(has("meetings-empty"));
}

// Reading back in a long transcript, a narrower window rewraps the turns above the one being
// read; that turn stays where it was on screen, the transcript scrolling by what grew above it.
TEST_F(MeetingsPane, ANarrowerWindowKeepsTheTranscriptTurnBeingReadWhereItWas) {
  auto m = manifest("L", MeetingStatus::complete, kA);
  m.title = "Long call";
  std::vector<TranscriptEntry> lines;
  for (std::uint64_t i = 0; i < 40; ++i) {
    std::string text = "Line " + std::to_string(i) + ":";
    for (int w = 0; w < 30; ++w) text += " the numbers look good";
    lines.push_back(line(i * 10'000, i * 10'000 + 9'000, text + ".", i % 2 == 0 ? "SPEAKER_00" : "SPEAKER_01"));
  }
  write(m, lines);
  auto state = on_pane();
  open(state, "L");
  auto& shown = show(std::move(state), 700);
  settle();
  kivra::runtime::RuntimeCore& r = shown.runtime();
  const auto scroll = r.first_keyed("meeting-transcript");
  ASSERT_TRUE(scroll);
  kivra::runtime::types::ScrollState& st = test_access(r).scrolling().scrolls.at(r.arena().nodes[*scroll].id);
  ASSERT_GT(st.y_max, 1000.0);
  st.y = st.y_max / 2 + 60;  // inside a turn, not in the gap between two
  st.nudged = true;
  settle();
  const auto& screen = r.paint().paint_scratch.screen;
  // The turn painted across the transcript's top, and how far below that top it starts.
  const auto crossing = [&]() -> std::optional<std::pair<std::string, float>> {
    const float top = screen[*scroll][1];
    for (std::uint32_t i = 0; i < r.arena().nodes.size() && i < screen.size(); ++i) {
      const auto& node = r.arena().nodes[i];
      const bool turn = node.key && node.key->size() > 4 && node.key->starts_with("turn") &&
                        std::all_of(node.key->begin() + 4, node.key->end(), [](char c) { return c >= '0' && c <= '9'; });
      if (!turn || !node.path || node.path->find("meeting-transcript/") == std::string::npos) continue;
      if (screen[i][1] < top && screen[i][1] + screen[i][3] > top + 0.5F) return std::pair{*node.path, screen[i][1] - top};
    }
    return std::nullopt;
  };
  const auto before = crossing();
  ASSERT_TRUE(before) << "the view's top lies inside a turn";
  const double offset = st.y;
  ASSERT_TRUE(kivra::runtime::resize_from_window(r, 900, 700, 1.0F, false));
  r.mark_anchored_rebuild();  // as the window host marks a resize
  settle();
  const auto turn = r.find_path(before->first);
  const auto area = r.first_keyed("meeting-transcript");
  ASSERT_TRUE(turn && area);
  EXPECT_NEAR(screen[*turn][1] - screen[*area][1], before->second, 0.5F) << before->first << " stays where it was painted";
  EXPECT_GT(r.scrolling().scrolls.at(r.arena().nodes[*area].id).y, offset + 100.0) << "the turns above grew taller, and the transcript scrolled by as much";
}

TEST_F(MeetingsPane, LineLinksPlayFromTheirLineAndIgnoreAnythingElse) {
  write_all();
  auto state = on_pane();
  open(state, "A");
  for (const char* target : {"play-line999", "play-linex", "play-line", "play-line999999999999999999999", "line3"}) {
    meetings::activate_line_link(state, "A", target);
  }
  EXPECT_EQ(sent(host::meetings::PLAY), 0U);
  for (const char* target : {"play-line3", "play-line+3"}) {
    meetings::activate_line_link(state, "A", target);
    EXPECT_EQ(hosts_.window->log.back().text, "A");
    EXPECT_EQ(hosts_.window->log.back().number, 46'000U) << target;
  }
  ASSERT_EQ(sent(host::meetings::PLAY), 2U);
  ASSERT_TRUE(state.meetings.playback);
  EXPECT_TRUE(state.meetings.playback->playing);
  // A refused play keeps the record and shows the text.
  hosts_.window->refusals[host::MEETINGS] = "No output";
  meetings::play_from(state, "A", 0);
  EXPECT_EQ(state.meetings.playback->position_ms, 46'000U);
  EXPECT_EQ(state.meetings.error, "No output");
}

TEST_F(MeetingsPane, ThePlaybackTrackPlaysWhereADragEndsOrAStepLands) {
  write_all();
  auto state = on_pane();
  const auto last_play = [&] { return hosts_.window->log.back().number; };
  meetings::drag_track(state, "A", 440'000, 0.25F, false, false);
  EXPECT_EQ(meetings::shown_position(state.meetings, *meetings::find_meeting(state.meetings, "A")).first, 110'000U);
  meetings::drag_track(state, "A", 440'000, 0.5F, true, false);
  ASSERT_EQ(sent(host::meetings::PLAY), 1U);
  EXPECT_EQ(last_play(), 220'000U);
  EXPECT_FALSE(state.meetings.drag_position);
  meetings::drag_track(state, "A", 440'000, 0.9F, false, false);
  meetings::drag_track(state, "A", 440'000, 0.9F, false, true);
  EXPECT_EQ(sent(host::meetings::PLAY), 1U) << "a cancelled drag sends nothing";
  EXPECT_EQ(meetings::shown_position(state.meetings, *meetings::find_meeting(state.meetings, "A")).first, 220'000U);
  meetings::drag_track(state, "A", 440'000, 1.5F, true, false);
  EXPECT_EQ(last_play(), 440'000U) << "released past the end";
  state.meetings.playback->position_ms = 3'000;
  meetings::step_track(state, "A", -1);
  EXPECT_EQ(last_play(), 0U);
  state.meetings.playback->position_ms = 438'000;
  meetings::step_track(state, "A", 1);
  EXPECT_EQ(last_play(), 440'000U);
  // Resuming at the end starts from 0.
  state.meetings.playback->playing = false;
  meetings::toggle_playback(state, "A");
  EXPECT_EQ(sent(host::meetings::RESUME), 1U);
  EXPECT_EQ(state.meetings.playback->position_ms, 0U);
  EXPECT_TRUE(state.meetings.playback->playing);
  // A recording has no playback row.
  open(state, "B");
  show(std::move(state));
  EXPECT_FALSE(has("playback-row"));
}

// An output that cannot open unloads the meeting: the playback row says why, from the player's
// last error or the activity store's notice, and the next play takes the text away.
TEST_F(MeetingsPane, APlaybackThatFailsSaysWhyInThePlaybackRow) {
  write_all();
  {
    auto writer = meeting::WavWriter::create(meetings_ / "A" / "system.wav", 16'000).value();
    ASSERT_TRUE(writer.write_zeros(16'000));
    ASSERT_TRUE(writer.finish());
  }
  auto state = on_pane();
  open(state, "A");
  meetings::play_from(state, "A", 0);
  ASSERT_TRUE(state.meetings.playback && state.meetings.playback->playing);
  const meeting::playback::OutputFactory refused = [](std::uint32_t, meeting::playback::Render)
      -> base::Result<std::unique_ptr<meeting::playback::Output>> { return std::unexpected(base::Report("Connection refused")); };
  ASSERT_TRUE(meeting::playback::play_in(meetings_, "A", 0, refused));
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!state.meetings.playback_error && std::chrono::steady_clock::now() < deadline) {
    turn(state);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(state.meetings.playback_error, "The audio output is unavailable: Connection refused");
  EXPECT_FALSE(state.meetings.playback->playing) << "the pane does not go on as if it played";
  auto& shown = show(std::move(state));
  EXPECT_EQ(text("playback-error", "playback"), "The audio output is unavailable: Connection refused");
  EXPECT_TRUE(has("playback-toggle", "playback"));

  meetings::play_from(shown.state(), "A", 0);
  frame();
  EXPECT_FALSE(has("playback-error")) << "a new play clears the old failure";
  desktop::activity::set_notice("The audio output is unavailable: the device went away");
  turn(shown.state());
  frame();
  EXPECT_EQ(text("playback-error", "playback"), "The audio output is unavailable: the device went away");
}

TEST_F(MeetingsPane, BackspaceAtALinesStartJoinsItToTheLineBeforeInTheStore) {
  write_all();
  auto state = on_pane();
  open(state, "A");
  const std::string original = support::read_file(meetings_ / "A" / "transcript.ndjson");
  // Not at the first line, and not with the caret inside the text.
  meetings::begin_line_edit(state, 0, 0);
  EXPECT_FALSE(meetings::join_previous_line(state));
  meetings::begin_line_edit(state, 5, 3);
  EXPECT_FALSE(meetings::join_previous_line(state));
  EXPECT_EQ(hosts_.window->edits, 0);

  // Lines of two speakers do not join: the typed text stays in the same line.
  meetings::begin_line_edit(state, 4, 0);
  state.meetings.line_editor.field.set_text("Good news, really.");
  state.meetings.line_editor.field.set_selection(0, 0);
  EXPECT_FALSE(meetings::join_previous_line(state));
  EXPECT_TRUE(state.meetings.error);
  EXPECT_TRUE(state.meetings.line_editor.editing);
  EXPECT_EQ(state.meetings.line_editor.line, 4U);
  EXPECT_EQ(state.meetings.line_editor.field.text(), "Good news, really.");

  state.meetings.selection = {3, 5, 6};
  meetings::begin_line_edit(state, 5, 0);
  ASSERT_TRUE(meetings::join_previous_line(state));
  EXPECT_EQ(hosts_.window->edits, 1);
  EXPECT_EQ(state.meetings.selection, (std::set<std::size_t>{3, 5}));
  EXPECT_EQ(state.meetings.line_editor.line, 4U);
  EXPECT_EQ(state.meetings.line_editor.field.focus(), std::string("Good news.").size() + 1);
  EXPECT_EQ(meetings::find_meeting(state.meetings, "A")->lines[4].text, "Good news. Next item.");
  const auto stored = meeting::read_transcript_entries(meetings_ / "A" / "transcript.ndjson").value();
  ASSERT_EQ(stored.size(), 6U);
  EXPECT_EQ(stored[4].text, "Good news. Next item.");
  EXPECT_EQ(support::read_file(meetings_ / "A" / "transcript.original.ndjson"), original);
  EXPECT_TRUE(meetings_host::MEETINGS_CHANGED.load());
  // The undo the window sends restores the file.
  hosts_.window->handle(host::HostRequest(host::MEETINGS, host::meetings::UNDO, "A"));
  EXPECT_EQ(support::read_file(meetings_ / "A" / "transcript.ndjson"), original);
}

// In edit mode every line has its tick, its time (a play button while the recording plays) and
// its text, pressed to open its field; Escape drops the typing, Control+Enter saves it unsplit.
TEST_F(MeetingsPane, EditModeListsLinesThatPlayOpenAndTakeTheFieldsKeys) {
  write_all();
  auto state = on_pane();
  open(state, "A");
  auto& shown = show(std::move(state), 1200);
  EXPECT_TRUE(has("transcript-edit"));
  EXPECT_FALSE(has("transcript-undo")) << "nothing to take back";
  shown.click("transcript-edit");
  frame();
  EXPECT_TRUE(has("transcript-done"));
  EXPECT_TRUE(has("tick3", "line3"));
  EXPECT_TRUE(has("tick-box", "line3"));
  EXPECT_EQ(text("clock", "play3"), "00:46");
  EXPECT_TRUE(has("line3", "turn1")) << "the lines under their turn";
  shown.click("play3");
  frame();
  ASSERT_EQ(sent(host::meetings::PLAY), 1U);
  EXPECT_EQ(hosts_.window->log.back().number, 46'000U);

  shown.click("words2");
  frame();
  ASSERT_TRUE(has("line-field", "line2"));
  auto& editor = shown.state().meetings.line_editor;
  EXPECT_EQ(editor.field.focus(), std::string("Thanks, numbers first.").size()) << "the caret at the end";
  const auto key = [&](kivra::edit::keys::Key::Kind kind, bool control) {
    kivra::edit::keys::KeyEvent event;
    event.named = true;
    event.value.kind = kind;
    event.command = control;
    return meetings::line_field_key(shown.state(), event);
  };
  editor.field.set_text("Thanks, numbers now.");
  editor.pending = true;
  EXPECT_TRUE(key(kivra::edit::keys::Key::Kind::escape, false));
  EXPECT_FALSE(editor.editing);
  meetings::commit_pending_edit(shown.state());
  EXPECT_EQ(hosts_.window->edits, 0) << "Escape dropped the typing";

  meetings::begin_line_edit(shown.state(), 2, std::string::npos);
  editor.field.set_text("Thanks, numbers now. Then costs.");
  editor.pending = true;
  EXPECT_FALSE(key(kivra::edit::keys::Key::Kind::enter, false)) << "plain Enter is the field's submit: a split";
  EXPECT_TRUE(key(kivra::edit::keys::Key::Kind::enter, true));
  EXPECT_EQ(hosts_.window->edits, 1);
  EXPECT_FALSE(editor.editing);
  const auto lines = stored("A");
  ASSERT_EQ(lines.size(), 7U) << "saved whole, not split";
  EXPECT_EQ(lines[2].text, "Thanks, numbers now. Then costs.");
  later(1'100);
  turn(shown.state(), 11.2);
  shown.click("transcript-done");
  frame();
  EXPECT_TRUE(has("transcript-undo")) << "an edit can be taken back outside edit mode too";
  shown.click("transcript-undo");
  frame();
  EXPECT_EQ(stored("A")[2].text, "Thanks, numbers first.");
}

// Edits of a line keep the ticks on the lines they were set on: a split moves the ticks below it
// down, a join and a cleared line move them up. A split goes where the selection starts, never
// inside a character; an unchanged text sends nothing; a refused edit keeps the lines and says why.
TEST_F(MeetingsPane, LineEditsKeepTheTicksOnTheirLinesAndARefusalKeepsTheLines) {
  write_all();
  auto state = on_pane();
  open(state, "A");
  state.meetings.edit_mode = "A";
  auto& editor = state.meetings.line_editor;
  const auto type = [&](std::size_t line, std::string text, std::size_t anchor, std::size_t focus) {
    meetings::begin_line_edit(state, line, 0);
    editor.field.set_text(text);
    editor.field.set_selection(anchor, focus);
    editor.pending = true;
  };

  // The caret inside "é" (its second byte) splits before the character; line 5 becomes line 6.
  state.meetings.selection = {5};
  type(3, "Revenue é grew.", 9, 9);
  ASSERT_TRUE(meetings::split_line(state));
  auto lines = stored("A");
  ASSERT_EQ(lines.size(), 8U);
  EXPECT_EQ(lines[3].text, "Revenue");
  EXPECT_EQ(lines[4].text, "é grew.");
  EXPECT_EQ(state.meetings.selection, (std::set<std::size_t>{6}));
  EXPECT_EQ(editor.line, 4U);
  EXPECT_EQ(editor.field.focus(), 0U);
  // Backspace there joins the two again; line 6 becomes line 5.
  ASSERT_TRUE(meetings::join_previous_line(state));
  EXPECT_EQ(stored("A")[3].text, "Revenue é grew.");
  EXPECT_EQ(state.meetings.selection, (std::set<std::size_t>{5}));
  // With a selection the split goes at its start, though the caret is at its end.
  type(1, "Let us start.", 6, 13);
  ASSERT_TRUE(meetings::split_line(state));
  EXPECT_EQ(stored("A")[1].text, "Let us");
  EXPECT_EQ(stored("A")[2].text, "start.");
  EXPECT_EQ(state.meetings.selection, (std::set<std::size_t>{6}));

  // The same text again sends nothing and closes the field.
  const int edits = hosts_.window->edits;
  type(0, "Welcome to the budget call.", 0, 0);
  meetings::commit_pending_edit(state);
  EXPECT_EQ(hosts_.window->edits, edits);
  EXPECT_FALSE(editor.editing);
  // A cleared line goes, and the ticks after it follow their lines.
  state.meetings.selection = {2, 6};
  type(4, "   ", 0, 0);
  meetings::commit_pending_edit(state);
  lines = stored("A");
  ASSERT_EQ(lines.size(), 7U);
  EXPECT_EQ(lines[4].text, "Good news.");
  EXPECT_EQ(state.meetings.selection, (std::set<std::size_t>{2, 5})) << "line 6 is line 5 now";
  EXPECT_EQ(meetings::find_meeting(state.meetings, "A")->lines[5].text, "Next item.");

  // The host refuses: the lines stay as they were, in the window and in the store, and the page
  // says so.
  hosts_.window->refusals[host::MEETINGS] = "boom";
  type(0, "Welcome, all.", 0, 0);
  meetings::commit_pending_edit(state);
  EXPECT_EQ(state.meetings.error, "boom");
  EXPECT_EQ(meetings::find_meeting(state.meetings, "A")->lines[0].text, "Welcome to the budget call.");
  EXPECT_EQ(stored("A")[0].text, "Welcome to the budget call.");
  hosts_.window->refusals.clear();
  auto& shown = show(std::move(state), 1200);
  EXPECT_EQ(text("title", "action-error"), "Meeting could not be updated.");
  EXPECT_EQ(text("detail", "action-error"), "Boom");  // the phrase, as a sentence

  // A refusal made while the window was Russian reads in Estonian once the language is Estonian.
  desktop::i18n::set_language("ru");
  shown.state().meetings.error = desktop::i18n::translate_named(
      "Couldn't reach {host}: {reason}", {{"host", "127.0.0.1"}, {"reason", desktop::i18n::translate("the connection failed")}});
  frame();
  EXPECT_EQ(text("detail", "action-error"), "Не удалось связаться с 127.0.0.1: соединение не удалось");
  desktop::i18n::set_language("et");
  frame();
  EXPECT_EQ(text("title", "action-error"), "Koosolekut ei õnnestunud uuendada.");
  EXPECT_EQ(text("detail", "action-error"), "127.0.0.1 pole kättesaadav: ühendus ebaõnnestus");
  desktop::i18n::set_language("en");
  frame();
  EXPECT_EQ(text("detail", "action-error"), "Couldn't reach 127.0.0.1: the connection failed");
}

// What the page reads off the meeting: the meta line's length in minutes past the hour, the
// playing line (the last one started by the position), the times as plain text without audio, and
// the transcribe-again panel's failure, warning and last try.
TEST_F(MeetingsPane, ThePageTellsLengthPlayingLineAndWhatATranscriptionAgainWouldDo) {
  write_all();
  auto state = on_pane();
  open(state, "A");
  state.meetings.edit_mode = "A";
  auto& shown = show(std::move(state), 1200);
  const auto a = [&]() -> MeetingListItem& { return *std::ranges::find(shown.state().meetings.meetings, "A", &MeetingListItem::id); };
  for (const auto& [ms, shown_length] : std::vector<std::pair<std::uint64_t, std::string>>{{59'000, "00:59"}, {7'384'000, "123:04"}}) {
    a().duration_ms = ms;
    frame();
    EXPECT_EQ(text("meta-base"), "Today · 11:00 AM · " + shown_length + " ·");
  }

  // The line playing is the last one started at or before the position.
  const auto lit = [&] {
    std::vector<std::size_t> lines;
    for (std::size_t j = 0; j < a().lines.size(); ++j) {
      if (text_colour("clock", "line" + std::to_string(j)) == kivra_theme_rozodedu::kit(false).text_base.hex()) lines.push_back(j);
    }
    return lines;
  };
  EXPECT_TRUE(lit().empty()) << "nothing plays";
  for (const auto& [position, line] : std::vector<std::pair<std::uint64_t, std::size_t>>{{46'000, 3}, {45'999, 2}, {0, 0}, {999'000, 6}}) {
    shown.state().meetings.playback = meetings::PlaybackState{"A", position, 440'000, true, std::nullopt};
    frame();
    EXPECT_EQ(lit(), std::vector<std::size_t>{line}) << position;
  }
  a().lines[0].start_ms = 500;
  shown.state().meetings.playback->position_ms = 499;
  frame();
  EXPECT_TRUE(lit().empty()) << "none plays before the first line";

  // Without audio a time is plain text; an hour and more counts on in minutes.
  a().finished_with_audio = false;
  a().lines[6].start_ms = 3'723'000;
  frame();
  EXPECT_FALSE(has("play3"));
  EXPECT_EQ(text("clock", "line6"), "62:03");
  const kivra::el::El* tick = committed("tick6", "line6");
  ASSERT_TRUE(tick);
  EXPECT_EQ(tick->label_text, "Select the line at 62:03");

  // A failed transcription with an incomplete text names only the failure; edits and a last try
  // add their lines.
  shown.state().meetings.edit_mode.reset();
  a().status = 5;
  a().retry_offered = true;
  a().error = "The cloud was busy.";
  a().incomplete = "Part of the system track is missing.";
  a().has_original_transcript = false;
  frame();
  EXPECT_EQ(text("title", "transcription-error"), "Transcription failed.");
  EXPECT_EQ(text("detail", "transcription-error"), "The cloud was busy.");
  a().has_original_transcript = true;
  a().retried_at_ms = kNow - 60'000;
  frame();
  EXPECT_EQ(text("detail", "transcription-error"),
            "The cloud was busy.\nLines you edited on a track that is transcribed again are replaced.\nTried again at 11:59 AM.");
  // A refused click keeps the button and shows why; an accepted one says it runs at once.
  hosts_.window->refusals[host::MEETINGS] = "The recorder is busy.";
  shown.click("transcribe-again");
  frame();
  EXPECT_TRUE(has("transcribe-again"));
  EXPECT_EQ(text("detail", "action-error"), "The recorder is busy.");
  hosts_.window->refusals.clear();
  shown.click("transcribe-again");
  frame();
  EXPECT_FALSE(has("transcribe-again"));
  EXPECT_EQ(text("transcribe-again-pending"), "Transcribing…");
}

TEST_F(MeetingsPane, DeletingTakesTwoPressesOnTheSameMeetingAndGoesToTheTrash) {
  write_all();
  auto state = on_pane();
  open(state, "A");
  meetings::play_from(state, "A", 0);
  // A line still being typed is saved before its meeting goes.
  meetings::begin_line_edit(state, 0, 0);
  state.meetings.line_editor.field.set_text("Welcome, all.");
  state.meetings.line_editor.pending = true;
  for (const char* id : {"A", "B", "A"}) meetings::delete_press(state, id);
  EXPECT_EQ(sent(host::meetings::DELETE), 0U);
  EXPECT_EQ(sent(host::meetings::STOP_PLAYBACK), 0U);
  meetings::delete_press(state, "A");
  EXPECT_EQ(sent(host::meetings::DELETE), 1U);
  const auto at = [&](std::uint8_t sub_kind) {
    return std::ranges::find_if(hosts_.window->log, [&](const host::HostRequest& r) {
             return r.kind == host::MEETINGS && r.sub_kind == sub_kind;
           }) - hosts_.window->log.begin();
  };
  EXPECT_LT(at(host::meetings::STOP_PLAYBACK), at(host::meetings::DELETE)) << "the playing meeting stops first";
  EXPECT_FALSE(state.meetings.playback);
  EXPECT_FALSE(state.meetings.line_editor.editing);
  EXPECT_FALSE(fs::exists(meetings_ / "A"));
  EXPECT_NE(support::read_file(data_.path() / "xdg" / "Trash" / "files" / "A" / "transcript.ndjson").find("Welcome, all."),
            std::string::npos);
  EXPECT_TRUE(fs::exists(data_.path() / "xdg" / "Trash" / "files" / "A"));
  EXPECT_TRUE(fs::exists(data_.path() / "xdg" / "Trash" / "info" / "A.trashinfo"));
  EXPECT_TRUE(fs::exists(data_.path() / "xdg" / "Trash" / "files" / "A.md"));
  turn(state, 10.5);
  EXPECT_FALSE(meetings::find_meeting(state.meetings, "A")) << "the forced reload no longer lists it";
  // A recording is refused; ids from outside are refused by the store's check and move nothing.
  meetings::delete_press(state, "B");
  meetings::delete_press(state, "B");
  EXPECT_EQ(state.meetings.error, "Stop the recording before deleting it");
  EXPECT_TRUE(fs::exists(meetings_ / "B"));
  EXPECT_TRUE(meetings::find_meeting(state.meetings, "B"));
  for (const char* id : {"..", "a/b", ""}) {
    EXPECT_TRUE(meetings_host::store_request(host::meetings::DELETE, id, {}, 0).refusal) << id;
  }
  EXPECT_TRUE(fs::exists(meetings_ / "C"));
  EXPECT_TRUE(fs::exists(meetings_));
  // Through a preview's link no delivery follows: the row goes at once, and so does the detail.
  state.host_link = host::HostLink::queued();
  open(state, "C");
  meetings::delete_press(state, "C");
  meetings::delete_press(state, "C");
  EXPECT_FALSE(meetings::find_meeting(state.meetings, "C"));
  EXPECT_FALSE(state.meetings.selected);
  ASSERT_EQ(state.host_link.queue()->size(), 1U);
  EXPECT_EQ(state.host_link.queue()->front().sub_kind, host::meetings::DELETE);
}

TEST_F(MeetingsPane, RecordingControlsShowWhatWasAskedUntilTheFeedReports) {
  auto& shown = show(on_pane());
  shown.click("start-meeting");
  frame();
  EXPECT_EQ(sent(host::meetings::START), 1U);
  EXPECT_EQ(text("meeting-busy"), "Starting…");
  shown.state().meetings.start_requested = false;
  hosts_.window->refusals[host::MEETINGS] = "The recorder is busy.";
  meetings::start_recording(shown.state(), false);
  EXPECT_FALSE(shown.state().meetings.start_requested);
  EXPECT_EQ(shown.state().meetings.error, "The recorder is busy.");

  // A recording that failed stays as the pane's notice until it is closed.
  shown.state().meetings.recording_error = "Meeting: no sound server";
  frame();
  EXPECT_EQ(text("detail", "meeting-runtime-error"), "Meeting: no sound server");
  shown.click("dismiss");
  frame();
  EXPECT_FALSE(has("meeting-runtime-error"));

  // Unmeasured, the in-person button has its label; in a narrow pane only its icon.
  shown.state().meetings.start_requested = false;
  frame();
  EXPECT_EQ(text("start-in-person"), "Record microphone only");
  EXPECT_EQ(text("start-meeting"), "Start recording");
  for (const char* key : {"beacon", "speaker", "microphone", "label"}) EXPECT_TRUE(has(key, "start-meeting")) << key;
  shown.state().meetings.pane_width = 400.0F;
  shown.state().meetings.switch_width = 232.0F;
  frame();
  EXPECT_EQ(text("start-in-person"), "");
  EXPECT_EQ(text("start-meeting"), "Start recording");
}

// An in-person recording tells why it records without the camera, or shows that the camera is
// on; a call's recording and a finished in-person meeting say nothing of a camera.
TEST_F(MeetingsPane, AnInPersonRecordingShowsTheCamerasNoticeOrItsIndicator) {
  namespace webcam = vision::webcam;
  const auto camera = webcam::status();
  write_all();
  auto p = manifest("P", MeetingStatus::recording, kA + 120'000);
  p.kind = meeting::MeetingKind::in_person;
  p.app.reset();
  const auto held = meeting::lock_meeting(write(p)).value();
  auto done = manifest("Q", MeetingStatus::complete, kA + 60'000);
  done.kind = meeting::MeetingKind::in_person;
  write(done);
  const std::string denied =
      "Camera access was not granted; recording audio only. Allow camera access in system settings to identify "
      "in-person speakers visually.";
  webcam::set_status(webcam::PermissionDenied{});
  auto state = on_pane();
  const auto listed = [&](std::string_view id) {
    const auto& all = state.meetings.meetings;
    const auto found = std::ranges::find_if(all, [&](const MeetingListItem& item) { return item.id == id; });
    return found == all.end() ? MeetingListItem{} : *found;
  };
  EXPECT_EQ(listed("P").camera_notice, denied);
  EXPECT_FALSE(listed("P").camera_on);
  EXPECT_FALSE(listed("B").camera_notice) << "a call's recording";
  EXPECT_FALSE(listed("Q").camera_notice) << "a finished meeting";
  open(state, "P");
  auto& shown = show(std::move(state));
  EXPECT_EQ(text("camera-notice", "detail-body"), denied);
  EXPECT_FALSE(has("camera-active-indicator"));

  webcam::set_status(webcam::Running{});
  later(1'100);
  turn(shown.state());
  frame();
  EXPECT_FALSE(has("camera-notice"));
  EXPECT_EQ(text("label", "camera-active-indicator"), "Camera on");
  webcam::set_status(camera);
}

// A meeting whose live vision had no models says so over its transcript, in the words of its kind;
// one that ran with vision, or an older record without the key, shows nothing.
TEST_F(MeetingsPane, AMeetingThatRanWithoutVisionSaysWhyInItsSpeakers) {
  write_all();
  auto call = manifest("V", MeetingStatus::complete, kA + 60'000);
  call.vision_unused = meeting::VisionUnused::models_not_ready;
  write(call);
  auto in_person = manifest("W", MeetingStatus::interrupted, kA + 90'000);
  in_person.kind = meeting::MeetingKind::in_person;
  in_person.app.reset();
  in_person.vision_unused = meeting::VisionUnused::models_not_loaded;
  write(in_person);
  auto state = on_pane();
  open(state, "V");
  auto& shown = show(std::move(state));
  EXPECT_EQ(text("title", "vision-unused"),
            "Faces and names on screen were not used in this meeting: the face models were not ready.");
  open(shown.state(), "W");
  frame();
  EXPECT_EQ(text("title", "vision-unused"),
            "The camera was not used to tell speakers apart in this meeting: the face models could not be loaded.");
  desktop::i18n::set_language("et");
  frame();
  EXPECT_EQ(text("title", "vision-unused"),
            "Selles koosolekus ei kasutatud kaamerat kõnelejate eristamiseks: näomudeleid ei õnnestunud laadida.");
  desktop::i18n::set_language("ru");
  open(shown.state(), "V");
  frame();
  EXPECT_EQ(text("title", "vision-unused"),
            "Лица и имена на экране не использовались на этой встрече: модели распознавания лиц не были готовы.");
  desktop::i18n::set_language("en");
  open(shown.state(), "A");
  frame();
  EXPECT_FALSE(has("vision-unused"));
}

// The header's switch shows the settings view, saving an unsaved edit first; its switches save
// at once, and the live sources follow the live transcript switch.
// A press on the side shown changes nothing; the other side saves only a changed edit, applies
// without transition and ends the pending rename and delete.
TEST_F(MeetingsPane, TheViewSwitchActsOnlyOnTheOtherSide) {
  struct Case {
    const char* name;
    bool settings_shown;
    std::size_t pressed;
    bool edited;
    bool acts;
  } cases[] = {
      {"recordings again", false, 0, true, false},
      {"settings again", true, 1, true, false},
      {"to settings with an edit", false, 1, true, true},
      {"to recordings unchanged", true, 0, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::write_file(data_ / "settings.json", R"({"ui_language": "en"})");
    auto state = on_pane();
    state.meetings_view = c.settings_shown;
    state.meetings.renaming = "A";
    state.meetings.delete_prompt = "B";
    if (c.edited) state.edit.meetings.show_recording_indicator = !state.saved.meetings.show_recording_indicator;
    const std::string before = support::read_file(data_ / "settings.json");
    kivra::el::tx::Tx tx;
    meetings::header::choose_view(state, c.pressed, tx);
    EXPECT_EQ(state.meetings_view, c.pressed == 1);
    EXPECT_EQ(tx.instant, c.acts);
    EXPECT_EQ(tx.event_flag, c.acts);
    EXPECT_EQ(state.meetings.renaming.has_value(), !c.acts);
    EXPECT_EQ(state.meetings.delete_prompt.has_value(), !c.acts);
    EXPECT_EQ(support::read_file(data_ / "settings.json") != before, c.acts && c.edited) << "saved only when changed";
  }
}

TEST_F(MeetingsPane, TheViewSwitchOpensTheMeetingsSettingsAndItsSwitchesSave) {
  write_all();
  auto& shown = show(on_pane());
  ASSERT_TRUE(has("meetings-view"));
  EXPECT_EQ(text("meetings-view"), "Recordings Settings");
  shown.state().edit.meetings.show_recording_indicator = false;
  shown.click("segment1");
  frame();
  EXPECT_TRUE(shown.state().meetings_view);
  EXPECT_FALSE(shown.state().saved.meetings.show_recording_indicator) << "the unsaved edit was saved first";
  EXPECT_TRUE(has("settings-scroll"));
  EXPECT_FALSE(has("meetings-list"));
  EXPECT_TRUE(has("stop-meeting")) << "the recording controls stay in the header";
  EXPECT_FALSE(has("meeting-live-microphone")) << "the live transcript is off";
  // The space used is measured off the main thread: every byte the meetings folder holds, and
  // "Measuring…" until then.
  EXPECT_EQ(text("space-used"), "Measuring…");
  ASSERT_TRUE(support::eventually([&] {
    turn(shown.state());
    return shown.state().meetings.space_used.has_value();
  }, 30s));
  EXPECT_EQ(*shown.state().meetings.space_used, meeting::bytes_kept(meetings_));
  EXPECT_GT(*shown.state().meetings.space_used, 0U);
  frame();
  // In the one size formatter of the app, with its units translated.
  EXPECT_EQ(text("space-used"), capture_capsule::size_label(*shown.state().meetings.space_used));
  shown.click("meeting-live-transcript");
  frame();
  EXPECT_TRUE(shown.state().saved.meetings.live_transcript);
  EXPECT_NE(support::read_file(data_ / "settings.json").find("\"live_transcript\": true"), std::string::npos)
      << support::read_file(data_ / "settings.json");
  EXPECT_TRUE(has("meeting-live-microphone", "meeting-live-sources"));
  EXPECT_TRUE(has("meeting-live-system", "meeting-live-sources"));
  // The fold lies below the window's height now: opened as its toggle does.
  shown.state().expanded_folds.push_back(1);
  frame();
  EXPECT_TRUE(has("meeting-indicator", "advanced"));
  shown.click("meetings-enabled");
  frame();
  EXPECT_FALSE(shown.state().saved.meetings.enabled);
  EXPECT_FALSE(has("meetings-view")) << "meetings off: no switch";
  EXPECT_TRUE(has("switch", "enable"));
}

TEST_F(MeetingsPane, RenameRevertAndCopyRunThroughTheHostIntoTheStore) {
  write_all();
  auto state = on_pane();
  open(state, "A");
  meetings::begin_rename(state, "A");
  EXPECT_EQ(state.meetings.title_field.text(), "Budget call");
  open(state, "A");
  EXPECT_EQ(state.meetings.title_field.text(), "Budget call") << "the same meeting keeps its field";
  state.meetings.title_field = kivra::edit::TextEdit("Budget   review");
  meetings::commit_rename(state);
  EXPECT_FALSE(state.meetings.renaming);
  const auto stored = meeting::read_manifest(meetings_ / "A").value();
  EXPECT_EQ(stored.title, "Budget review");
  EXPECT_EQ(stored.title_source(), meeting::TitleSource::user);
  EXPECT_EQ(meetings::find_meeting(state.meetings, "A")->title, "Budget review");
  meetings::begin_rename(state, "A");
  open(state, "C");
  EXPECT_EQ(state.meetings.title_field.text(), "") << "another meeting empties it";

  // A revert: asked, confirmed, sent, and the action gone until the next edit.
  support::write_file(meetings_ / "A" / "transcript.original.ndjson", support::read_file(meetings_ / "A" / "transcript.ndjson"));
  later(1'100);
  turn(state, 11.2);
  open(state, "A");
  auto& shown = show(std::move(state));
  shown.click("meeting-more");
  frame();
  ASSERT_TRUE(click_menu_item("Revert edits…"));
  frame();
  EXPECT_FALSE(has("meeting-actions-menu")) << "the menu closes";
  EXPECT_TRUE(has("meeting-cancel-revert", "revert-confirm"));
  shown.click("meeting-confirm-revert");
  frame();
  EXPECT_EQ(sent(host::meetings::REVERT), 1U);
  EXPECT_FALSE(fs::exists(meetings_ / "A" / "transcript.original.ndjson"));
  EXPECT_FALSE(has("revert-confirm"));
  shown.click("meeting-more");
  frame();
  EXPECT_EQ(std::ranges::count(menu_labels(), std::string("Revert edits…")), 0);
  shown.state().open_popup.reset();
  frame();

  // The row's copy puts the transcript on the clipboard and shows that it did.
  for (const auto& e : keyed_elements(shown.runtime())) {
    if (e.key == "row-copy" && e.key_path.find("meeting-A/") != std::string::npos) {
      // It shows under the pointer only: the pointer comes first.
      shown.move(e.x + e.width / 2, e.y + e.height / 2);
      settle();
      shown.press_at(e.x + e.width / 2, e.y + e.height / 2);
      shown.release_at(e.x + e.width / 2, e.y + e.height / 2);
      break;
    }
  }
  frame();
  EXPECT_EQ(shown.clipboard_text(), meetings::transcript_text(*meetings::find_meeting(shown.state().meetings, "A")));
  EXPECT_NE(shown.clipboard_text().value_or("").find("Speaker 2: Thanks, numbers first. Revenue grew."), std::string::npos)
      << shown.clipboard_text().value_or("");
  ASSERT_TRUE(shown.state().meetings.copied);
  EXPECT_EQ(shown.state().meetings.copied->first, "A");
}

// The selection bar: ticked lines go to a speaker of the meeting or to a new one, through the
// host into the store; Return in a line splits it; the speaker chips and their badges.
TEST_F(MeetingsPane, SelectedLinesGoToASpeakerOrANewOneAndReturnSplitsALine) {
  write_all();
  auto state = on_pane();
  open(state, "A");
  state.meetings.edit_mode = "A";
  // Tall enough for every line above the bar at the page's foot, with the open menu over it.
  auto& shown = show(std::move(state), 1200);
  EXPECT_TRUE(has("playback-row", "playback"));
  shown.click("tick4");
  frame();
  EXPECT_EQ(text("selection-count"), "1 line selected");
  shown.click("selection-delete");
  frame();
  EXPECT_EQ(text("selection-confirm-delete"), "Delete 1 line");
  shown.click("selection-cancel-delete");
  shown.click("tick5");
  frame();
  EXPECT_EQ(text("selection-count"), "2 lines selected");
  EXPECT_FALSE(has("playback-row"));
  // The lines' own speaker changes nothing and sends nothing; the selection goes all the same.
  shown.click("selection-assign");
  settle();  // the menu opens above the bar and moves it down
  ASSERT_TRUE(has("assign-menu-item1", "assign-menu-menu"));
  EXPECT_TRUE(has("assign-menu-scrim"));
  shown.click("assign-menu-item0");
  settle();  // the menu and the bar leave, and the transcript takes their room
  EXPECT_EQ(hosts_.window->edits, 0);
  shown.click("tick4");
  shown.click("tick5");
  frame();
  shown.click("selection-assign");
  settle();  // the menu opens above the bar and moves it down
  shown.click("assign-menu-item1");
  frame();
  EXPECT_EQ(hosts_.window->edits, 1);
  auto stored = meeting::read_transcript_entries(meetings_ / "A" / "transcript.ndjson").value();
  EXPECT_EQ(stored[4].speaker, "SPEAKER_01");
  EXPECT_EQ(stored[5].speaker, "SPEAKER_01");
  EXPECT_EQ(stored[3].speaker, "SPEAKER_01");
  EXPECT_TRUE(shown.state().meetings.selection.empty());
  EXPECT_TRUE(has("playback-row"));

  shown.click("tick6");
  frame();
  shown.click("selection-assign");
  settle();  // the menu opens above the bar and moves it down
  shown.click("assign-menu-item3");  // after the two speakers and the separator
  frame();
  ASSERT_TRUE(has("new-speaker-field", "selection"));
  // The field holds the focus once it shows, though the closing menu names its trigger, and what
  // is typed while the menu is still leaving lands in it.
  const auto& focused = shown.runtime().focus().focused_path;
  ASSERT_TRUE(focused);
  EXPECT_NE(focused->find("new-speaker-field"), std::string::npos) << *focused;
  for (const char* letter : {" ", " ", "R", "i", "i", "n", "a", " "}) {
    auto typed = std::make_shared<kivra::edit::keys::KeyEvent>();
    typed->value.kind = kivra::edit::keys::Key::Kind::text;
    typed->key = letter;
    typed->value.text = letter;
    kivra::input::InputEvent key;
    key.kind = kivra::input::InputEvent::Kind::key_down;
    key.key = std::move(typed);
    shown.apply(key);
    shown.advance(1.0 / 60);
  }
  EXPECT_EQ(shown.state().meetings.new_speaker_name.text(), "  Riina ");
  meetings::commit_new_speaker(shown.state());
  stored = meeting::read_transcript_entries(meetings_ / "A" / "transcript.ndjson").value();
  EXPECT_EQ(stored[6].name, "Riina");
  EXPECT_FALSE(shown.state().meetings.new_speaker);
  ASSERT_EQ(meetings::find_meeting(shown.state().meetings, "A")->speakers.size(), 3U);
  EXPECT_EQ(meetings::find_meeting(shown.state().meetings, "A")->speakers[2].name, "Riina");

  // Return with the caret after "Let us" splits line 1 in two.
  meetings::begin_line_edit(shown.state(), 1, 6);
  ASSERT_TRUE(meetings::split_line(shown.state()));
  stored = meeting::read_transcript_entries(meetings_ / "A" / "transcript.ndjson").value();
  ASSERT_EQ(stored.size(), 8U);
  EXPECT_EQ(stored[1].text, "Let us");
  EXPECT_EQ(stored[2].text, "start.");
  EXPECT_EQ(shown.state().meetings.line_editor.line, 2U);
  EXPECT_EQ(shown.state().meetings.line_editor.field.focus(), 0U);

  // Out of edit mode every turn has its chip; identification's badges show on the first turn only.
  shown.state().meetings.edit_mode.reset();
  shown.state().meetings.line_editor.editing = false;
  auto& a = shown.state().meetings.meetings[0];
  a.speakers[0].name = "Mari";
  a.speakers[0].auto_named = true;
  a.speakers[0].evidence = 1;
  a.speakers[0].confidence = 87;
  a.speakers[1].tile_name = "Jaan";
  frame();
  EXPECT_TRUE(has("turn-speaker0"));
  EXPECT_TRUE(has("chevron", "turn-speaker2"));
  EXPECT_EQ(text("auto", "turn0"), "Auto · 87%");
  EXPECT_EQ(text("shared-tile", "turn1"), "From Jaan");
  for (const auto& [evidence, label] : std::vector<std::pair<std::uint8_t, std::string>>{
           {0, "Auto · 5%"}, {2, "Face · 5%"}, {4, "Screen · 5%"}, {3, "Voice & face · 5%"}, {7, "Voice & face · 5%"},
           {5, "Voice & screen · 5%"}, {6, "Face & screen · 5%"}}) {
    EXPECT_EQ(meetings::recognition_badge_text(evidence, 5), label);
  }
}

// One person on each track, both diarized as "A": the turns, the speaker menu and the picker name
// two speakers by their tracks. Return in a line that the other track's line overlaps opens the
// field on the line's second half, wherever the start order put it; the field wraps a long text
// and grows with it.
TEST_F(MeetingsPane, TheTracksSpeakersUnderOneIdStayTwoAndASplitEditsItsOwnSecondHalf) {
  auto m = manifest("T", MeetingStatus::complete, kA + 120'000);
  m.title = "Two tracks";
  const TranscriptEntry mine{MeetingSource::microphone, 2'000, 3'000, "Hi there.", std::string("A"), std::nullopt};
  write(m, {line(0, 10'000, "One two three four five six", "A"), mine});
  auto state = on_pane();
  open(state, "T");
  auto& shown = show(std::move(state), 1200);
  EXPECT_EQ(text("name", "turn0"), "Speaker A (system audio)");
  EXPECT_EQ(text("name", "turn1"), "Speaker A (microphone)");
  shown.state().meetings.edit_mode = "T";
  frame();
  shown.click("tick0");
  frame();
  shown.click("selection-assign");
  settle();
  EXPECT_EQ(text("assign-menu-item0"), "Speaker A (system audio)");
  EXPECT_EQ(text("assign-menu-item1"), "Speaker A (microphone)");
  shown.state().meetings.selection.clear();
  shown.state().open_popup.reset();
  frame();

  // The split at 5 000 ms puts the second half after the microphone's line at 2 000 ms.
  meetings::begin_line_edit(shown.state(), 0, std::string_view("One two three").size());
  shown.state().meetings.selection = {1};
  ASSERT_TRUE(meetings::split_line(shown.state()));
  const auto lines = stored("T");
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[1], mine);
  EXPECT_EQ(lines[2].text, "four five six");
  const auto& editor = shown.state().meetings.line_editor;
  EXPECT_TRUE(editor.editing);
  EXPECT_EQ(editor.line, 2U) << "the field is on the second half, not on the other speaker's line";
  EXPECT_EQ(editor.field.text(), "four five six");
  EXPECT_EQ(shown.state().meetings.selection, (std::set<std::size_t>{1})) << "the microphone's line kept its number";

  // A long line wraps in the field, which grows to hold it.
  frame();
  const auto height = [&] {
    for (const auto& e : keyed_elements(shown.runtime())) {
      if (e.key == "line-field") return e.height;
    }
    return 0.0F;
  };
  const float one = height();
  ASSERT_GT(one, 0.0F);
  std::string longer;
  for (int i = 0; i < 60; ++i) longer += "word" + std::to_string(i) + " ";
  shown.state().meetings.line_editor.field.set_text(longer);
  // The field glides to its new height.
  settle();
  EXPECT_GT(height(), 2.5F * one) << "the field shows the whole line on several rows";
}

// A recording's live controls change its copy at once and send the pair to the host; the
// transcript's closing line and state texts follow whether any track is live.
TEST_F(MeetingsPane, LiveControlsSwitchTheRecordingsTracksAndTheTranscriptFollows) {
  write_all();
  auto state = on_pane();
  ASSERT_EQ(state.meetings.selected, "B");
  auto settings = state.collect_settings();
  settings.transcription.language = " ";
  state.save_settings(std::move(settings));
  auto& shown = show(std::move(state));
  EXPECT_EQ(text("live-mic-language-trigger"), "Auto");
  EXPECT_TRUE(has("live-system"));
  EXPECT_EQ(text("transcript-empty"), "Listening for speech…");
  shown.click("live-mic-toggle");
  frame();
  ASSERT_EQ(sent(host::meetings::SET_LIVE_LANGUAGES), 1U);
  EXPECT_EQ(hosts_.window->log.back().detail, "auto\nauto");
  EXPECT_EQ(hosts_.window->log.back().number, 2U) << "the microphone off, the system audio on";
  EXPECT_TRUE(shown.state().meetings.error) << "the stand-in's store has no such recording";
  shown.click("live-system-toggle");
  frame();
  const auto* b = meetings::find_meeting(shown.state().meetings, "B");
  EXPECT_TRUE(b->live_transcript_off);
  EXPECT_EQ(text("transcript-empty"), "Live transcript is off. The transcript is written after you stop.");
  EXPECT_EQ(text("transcript-label"), "Transcript");
  shown.state().meetings.stop_requested = true;
  frame();
  EXPECT_EQ(text("transcript-empty"), "Building the final transcript…");
  EXPECT_EQ(text("meeting-busy"), "Finalizing…");
  shown.state().meetings.stop_requested = false;
  frame();
  shown.click("live-mic-toggle");
  frame();
  EXPECT_FALSE(meetings::find_meeting(shown.state().meetings, "B")->live_transcript_off);
  meetings::set_live_language(shown.state(), "B", false, "et");
  EXPECT_EQ(meetings::find_meeting(shown.state().meetings, "B")->live_languages->system_language, "et");

  // The live lines end with "Listening…" while a track is live and no stop was asked for.
  auto& live = shown.state().meetings.meetings[1];
  live.lines = {line(0, 1'000, "Hello there.", "SPEAKER_00")};
  live.preview = std::vector<meetings_host::PreviewLine>{{"Hello there.", std::nullopt}};
  frame();
  EXPECT_EQ(text("listening", "turns"), "Listening…");
  meetings::stop_recording(shown.state());
  frame();
  EXPECT_FALSE(has("listening"));
  EXPECT_FALSE(has("live-controls"));
  EXPECT_EQ(text("transcript-label"), "Draft transcript");

  // In person: the microphone alone, its system track off in the defaults.
  live.kind = 1;
  live.live_languages.reset();
  shown.state().meetings.stop_requested = false;
  frame();
  EXPECT_TRUE(has("live-mic"));
  EXPECT_FALSE(has("live-system"));
  EXPECT_FALSE(meetings::current_live_languages(shown.state(), live).system_live);

  // Choosing the current option closes the pop-up and still sets it; an unknown code reads as
  // the first option; the two selects share one layer kind and are never open at once.
  live.kind = 0;
  shown.click("live-mic-language-trigger");
  frame();
  ASSERT_TRUE(shown.state().open_popup);
  const std::size_t before = sent(host::meetings::SET_LIVE_LANGUAGES);
  shown.click("option0");
  frame();
  EXPECT_FALSE(shown.state().open_popup);
  EXPECT_EQ(sent(host::meetings::SET_LIVE_LANGUAGES), before + 1);
  EXPECT_EQ(hosts_.window->log.back().detail.substr(0, 5), "auto\n");
  live.live_languages = meeting::stream::LiveLanguages{"xx", true, "en", true};
  shown.state().toggle_layer(OpenLayer(9, 0, 0, "live-mic-language"));
  shown.state().toggle_layer(OpenLayer(9, 0, 0, "live-system-language"));
  frame();
  EXPECT_EQ(text("live-mic-language-trigger"), "Auto");
  EXPECT_EQ(text("live-system-language-trigger"), "English");
  EXPECT_TRUE(has("live-system-open"));
  EXPECT_FALSE(has("live-mic-open"));
}

// A recording's transcript longer than its view keeps its newest line in view while the Labs
// setting asks for it, and no longer once a stop was asked for.
TEST_F(MeetingsPane, ALiveTranscriptFollowsItsNewestLineUnderTheLabsSetting) {
  write_all();
  auto state = on_pane();
  ASSERT_EQ(state.meetings.selected, "B");
  auto settings = state.collect_settings();
  settings.labs.follow_live_transcript = true;
  state.save_settings(std::move(settings));
  auto& shown = show(std::move(state), 700);
  auto& live = shown.state().meetings.meetings[1];
  const auto add_lines = [&](std::size_t from, std::size_t to) {
    for (std::size_t n = from; n < to; ++n) {
      live.lines.push_back(line(n * 2'000, n * 2'000 + 1'500, "Line " + std::to_string(n) + " of the live call.",
                                n % 2 == 0 ? "SPEAKER_00" : "SPEAKER_01"));
    }
    frame();
    shown.advance(0.5);
  };
  const auto rect = [&](std::string_view key) {
    for (const auto& e : keyed_elements(shown.runtime())) {
      if (e.key == key) return std::optional(e);
    }
    return std::optional<control::developer::response::Element>();
  };
  const auto newest_in_view = [&](std::size_t turn) {
    const auto view = rect("meeting-transcript");
    const auto last = rect("turn" + std::to_string(turn));
    return view && last && last->y + last->height <= view->y + view->height + 0.5F && last->y >= view->y;
  };
  // Opened from another meeting's transcript, it still starts at its bottom. The lines come by
  // hand, as the feed's would: no turn replaces the list they are added to.
  shown.state().select_meeting("A");
  frame();
  shown.state().select_meeting("B");
  add_lines(0, 40);
  EXPECT_TRUE(newest_in_view(39));
  add_lines(40, 50);
  EXPECT_TRUE(newest_in_view(49)) << "new lines are followed";
  // Wheeled up, it stays where the user put it while lines arrive, until the wheel brings it back
  // to its end.
  const auto view = rect("meeting-transcript");
  ASSERT_TRUE(view);
  for (int step = 0; step < 4; ++step) {
    shown.runtime().wheel_input(kivra::input::canvas_input::WheelEvent{0, 60, view->x + view->width / 2, view->y + view->height / 2});
    frame();
  }
  shown.advance(0.5);
  const auto read = rect("turn40");
  ASSERT_TRUE(read);
  ASSERT_FALSE(newest_in_view(49)) << "wheeled up";
  add_lines(50, 52);
  add_lines(52, 54);
  ASSERT_TRUE(rect("turn40"));
  EXPECT_EQ(rect("turn40")->y, read->y) << "the line being read stays put";
  EXPECT_FALSE(newest_in_view(53));
  for (int step = 0; step < 40; ++step) {
    shown.runtime().wheel_input(kivra::input::canvas_input::WheelEvent{0, -200, view->x + view->width / 2, view->y + view->height / 2});
    frame();
  }
  shown.advance(0.5);
  add_lines(54, 56);
  EXPECT_TRUE(newest_in_view(55)) << "back at its end, it follows again";
  shown.state().meetings.stop_requested = true;
  add_lines(56, 66);
  EXPECT_FALSE(newest_in_view(65)) << "a stop asked for ends the following";
  EXPECT_EQ(text("label", "status"), "Transcribing") << "the chip says what the stop started";
}

// The chip's picker is a pop-up: it opens just below its chip and the turns under it stay where
// they were.
TEST_F(MeetingsPane, TheSpeakerPickerFloatsBelowItsChipOverTheTranscript) {
  auto& shown = on_speakers();
  const auto rect = [&](std::string_view key) {
    for (const auto& e : keyed_elements(shown.runtime())) {
      if (e.key == key) return std::optional(e);
    }
    return std::optional<control::developer::response::Element>();
  };
  const auto before = rect("turn1");
  ASSERT_TRUE(before);
  shown.click("turn-speaker0");
  frame();
  shown.advance(1.0);
  const auto chip = rect("turn-speaker0");
  const auto popover = rect("turn-popover0");
  const auto after = rect("turn1");
  ASSERT_TRUE(chip && popover && after);
  EXPECT_FLOAT_EQ(after->y, before->y) << "the next turn is not pushed down";
  EXPECT_GE(popover->y, chip->y + chip->height);
  EXPECT_LE(popover->y, chip->y + chip->height + 12.0F);
  EXPECT_GT(popover->y + popover->height, after->y) << "it lies over the turns below";
}

// The chip's picker over S: the create row's wording by line count and scope, the query, the
// rows that name, merge, move and remove, and the consent of remembering.
TEST_F(MeetingsPane, TheSpeakerPickerNamesMergesAndMovesThroughTheStore) {
  auto& shown = on_speakers();
  ASSERT_TRUE(has("turn-speaker0"));
  EXPECT_EQ(shown.state().meetings.meetings[0].speakers.size(), 4U);
  shown.click("turn-speaker0");
  frame();
  ASSERT_TRUE(has("turn-popover0"));
  EXPECT_TRUE(has("turn-popover0-scrim"));
  EXPECT_FALSE(has("turn-popover1"));
  EXPECT_FALSE(has("speaker-scope")) << "SPEAKER_00 has one line on its track";
  type_name("  Ann ");
  EXPECT_EQ(text("label", "speaker-create"), "Name \"Ann\"");
  type_name("   ");
  EXPECT_FALSE(has("speaker-create"));
  for (const auto* key : {"speaker-option0", "speaker-option1", "speaker-option2", "speaker-option3"}) EXPECT_TRUE(has(key)) << key;
  // No name: no footer.
  EXPECT_FALSE(has("footer", "turn-popover0"));

  // The two-line speaker: "Rename all", then "Add" for this segment; its own name hides the row,
  // in another case it shows. The open picker is closed first: its scrim takes a click outside it.
  meetings::close_speaker_picker(shown.state());
  frame();
  EXPECT_FALSE(has("turn-popover0"));
  shown.click("turn-speaker1");
  frame();
  ASSERT_TRUE(has("speaker-scope"));
  EXPECT_TRUE(has("chevron", "turn-speaker0"));
  type_name("Ann");
  EXPECT_EQ(text("label", "speaker-create"), "Rename all to \"Ann\"");
  shown.state().meetings.speaker_scope = 1;
  frame();
  EXPECT_EQ(text("label", "speaker-create"), "Add \"Ann\"");
  shown.state().meetings.speaker_scope = 0;
  type_name("Mari");
  EXPECT_FALSE(has("speaker-create"));
  type_name("MARI");
  EXPECT_TRUE(has("speaker-create"));
  // Its saved id is unknown until the saved speakers are read; read, and not among them, it
  // offers the remember row.
  EXPECT_FALSE(has("speaker-remember"));
  shown.state().meetings.saved_speakers.emplace();
  frame();
  EXPECT_EQ(text("label", "speaker-remember"), "Remember this speaker");
  EXPECT_TRUE(has("speaker-clear-name"));
  EXPECT_TRUE(has("speaker-select-lines"));

  // A new name for all lines goes to the host, and the store names every line of the speaker.
  type_name("Mari Tamm");
  meetings::commit_speaker_name(shown.state(), "S", {"S", "SPEAKER_01", MeetingSource::system}, {1, 2}, 2);
  ASSERT_EQ(sent(host::meetings::RENAME_SPEAKER), 1U);
  EXPECT_EQ(hosts_.window->log.back().text, "S");
  auto lines = stored("S");
  EXPECT_EQ(lines[1].name, "Mari Tamm");
  EXPECT_EQ(lines[2].name, "Mari Tamm");
  EXPECT_FALSE(shown.state().open_popup);
  EXPECT_EQ(meetings::find_meeting(shown.state().meetings, "S")->speakers[1].name, "Mari Tamm");
  // A refusal leaves the names and shows its text; removing a name sends a rename without one.
  hosts_.window->refusals[host::MEETINGS] = "No, not now.";
  meetings::rename_speaker(shown.state(), {"S", "SPEAKER_01", MeetingSource::system}, "Other");
  EXPECT_EQ(shown.state().meetings.error, "No, not now.");
  EXPECT_EQ(meetings::find_meeting(shown.state().meetings, "S")->speakers[1].name, "Mari Tamm");
  hosts_.window->refusals.clear();
  meetings::rename_speaker(shown.state(), {"S", "SPEAKER_01", MeetingSource::system}, std::nullopt);
  EXPECT_EQ(hosts_.window->log.back().number & 1U, 0U) << "no name";
  EXPECT_FALSE(stored("S")[1].name);
  meetings::rename_speaker(shown.state(), {"S", "SPEAKER_01", MeetingSource::system}, "Mari");

  // Another speaker's name in another case merges the turn's one-line speaker into that one.
  frame();
  shown.click("turn-speaker2");  // the microphone's SPEAKER_00, one line
  frame();
  type_name("mari");
  EXPECT_FALSE(has("speaker-create")) << "another speaker's name, in any case";
  meetings::commit_speaker_name(shown.state(), "S", {"S", "SPEAKER_00", MeetingSource::microphone}, {3}, 1);
  lines = stored("S");
  EXPECT_EQ(lines[3].speaker, "SPEAKER_01");
  EXPECT_EQ(lines[3].source, MeetingSource::system);
  EXPECT_EQ(lines[4].source, MeetingSource::microphone) << "the other microphone line stays";
  EXPECT_TRUE(fs::exists(meetings_ / "S" / "transcript.original.ndjson"));
  EXPECT_EQ(fs::status(meetings_ / "S" / "transcript.original.ndjson").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// A merge through the picker's "All" rebuilds the speakers through the rows' merge: the speaker
// that stays keeps its conflict and saved id; "Select their lines" selects them for the bar.
TEST_F(MeetingsPane, AMergeKeepsWhatIdentificationFoundAndSelectTheirLinesFeedsTheBar) {
  auto& shown = on_speakers();
  auto& s = shown.state().meetings.meetings[0];
  ASSERT_TRUE(s.speakers[0].conflict);
  s.speakers[0].name = "Ann";
  s.speakers[0].auto_named = true;
  s.speakers[0].confidence = 81;
  s.speakers[0].evidence = 1;
  s.lines[0].name = "Ann";
  // The microphone's SPEAKER_00 merges into the system's SPEAKER_00 ("Ann").
  meetings::merge_speaker(shown.state(), "S", {"S", "SPEAKER_00", MeetingSource::microphone}, {"S", "SPEAKER_00", MeetingSource::system});
  const auto* after = meetings::find_meeting(shown.state().meetings, "S");
  ASSERT_EQ(after->speakers.size(), 3U);
  EXPECT_EQ(after->speakers[0].conflict, s.speakers[0].conflict);
  EXPECT_EQ(after->speakers[0].confidence, 81);
  EXPECT_EQ(after->speakers[1].saved_id, "p1");
  EXPECT_TRUE(after->speakers[1].voiceprint);
  EXPECT_EQ(stored("S")[3].speaker, "SPEAKER_00");
  EXPECT_EQ(stored("S")[3].source, MeetingSource::system);

  frame();
  shown.click("turn-speaker1");
  frame();
  shown.click("speaker-select-lines");
  frame();
  EXPECT_FALSE(shown.state().open_popup);
  EXPECT_EQ(text("selection-count"), "2 lines selected");
  shown.click("selection-delete");
  frame();
  EXPECT_EQ(text("selection-confirm-delete"), "Delete 2 lines");
  shown.click("selection-confirm-delete");
  frame();
  EXPECT_EQ(stored("S").size(), 3U);
  EXPECT_TRUE(has("playback-row") || !has("selection-row")) << "the bar gives way";
  // A selection that belongs to another meeting shows no bar here; an open new-speaker entry with
  // no lines still does.
  shown.state().meetings.selection = {0};
  shown.state().meetings.selection_meeting = "A";
  frame();
  EXPECT_FALSE(has("selection-row"));
  shown.state().meetings.selection.clear();
  shown.state().meetings.selection_meeting = "S";
  shown.state().meetings.new_speaker = std::vector<std::size_t>{};
  frame();
  EXPECT_TRUE(has("new-speaker-field", "selection"));
}

// The one bar under a transcript, by whose selection it is and what the meeting has.
TEST(MeetingsBottomBar, TheSelectionOfThisMeetingElseItsPlaybackRowElseNothing) {
  const ViewContext context{kivra_theme_rozodedu::kit(false), 1.0F};
  MeetingListItem item;
  item.id = "A";
  item.status = 3;
  item.duration_ms = 60'000;
  item.lines = {line(0, 900, "Hello.", "SPEAKER_00")};
  struct Case {
    const char* name;
    bool selectable;  // a final transcript whose lines can be selected
    bool audio;
    const char* selection_of;
    std::set<std::size_t> lines;
    bool naming;  // a new speaker's name field is open
    std::optional<std::string> slot;
    std::optional<std::string> holds;
  } cases[] = {
      {"selected here", true, true, "A", {0}, false, "selection", "selection-row"},
      {"selected in another meeting", true, true, "B", {0}, false, "playback", "playback-row"},
      {"nothing selected", true, true, "A", {}, false, "playback", "playback-row"},
      {"naming with no lines", true, false, "A", {}, true, "selection", "selection-row"},
      {"lines that cannot be selected", false, true, "A", {0}, false, "playback", "playback-row"},
      {"no selection and no audio", true, false, "A", {}, false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = DesktopWindowState::preview();
    item.complete_final = c.selectable;
    item.finished_with_audio = c.audio;
    state.meetings.meetings = {item};
    state.meetings.selected = "A";
    state.meetings.selection_meeting = c.selection_of;
    state.meetings.selection = c.lines;
    if (c.naming) state.meetings.new_speaker = std::vector<std::size_t>{};
    std::vector<kivra::el::El> layers;
    const auto bar = meetings::bottom_bar(state, context, item, layers);
    ASSERT_EQ(bar.has_value(), c.slot.has_value());
    if (!bar) continue;
    EXPECT_EQ(bar->key_text, c.slot);
    ASSERT_FALSE(bar->kids.empty());
    EXPECT_EQ(bar->kids.front().key_text, c.holds);
  }
}

// On A, where each speaker has two turns: the open picker's chip alone shows its chevron up;
// another speaker's name for "This segment" moves only this turn's lines; a named speaker with
// neither voiceprint nor faceprint offers no remember row; a press on a speaker or an assign
// entry that the list no longer holds does nothing.
TEST_F(MeetingsPane, ThisSegmentMovesOnlyTheTurnAndEntriesGoneFromTheListAreIgnored) {
  write_all();
  auto state = on_pane();
  open(state, "A");
  state.meetings.saved_speakers.emplace();
  auto& shown = show(std::move(state));
  meetings::rename_speaker(shown.state(), {"A", "SPEAKER_01", MeetingSource::system}, "Riina");
  frame();
  // The chevrons as the picker finds them: the turns under the open pop-up are covered by it.
  const std::string closed = icon_id("chevron", "turn-speaker1");
  shown.click("turn-speaker0");
  frame();
  ASSERT_TRUE(has("turn-popover0"));
  EXPECT_FALSE(closed.empty());
  EXPECT_NE(icon_id("chevron", "turn-speaker0"), closed);
  EXPECT_FALSE(has("turn-popover2")) << "the same speaker's other turn";

  // Riina's chip: named, but nothing to remember her by.
  meetings::close_speaker_picker(shown.state());
  frame();
  shown.click("turn-speaker1");
  frame();
  ASSERT_TRUE(has("turn-popover1"));
  EXPECT_TRUE(has("speaker-clear-name"));
  EXPECT_FALSE(has("speaker-remember"));
  // Where the remember row would be, the menu says why there is none.
  EXPECT_EQ(text("speaker-remember-unavailable"), "This speaker can't be remembered: the meeting kept no voiceprint of them.");
  auto settings = shown.state().collect_settings();
  settings.meetings.speaker_recognition = false;
  shown.state().save_settings(std::move(settings));
  frame();
  EXPECT_EQ(text("speaker-remember-unavailable"), "Turn on Speaker recognition in the Meetings settings to remember speakers.");
  settings = shown.state().collect_settings();
  settings.meetings.speaker_recognition = true;
  shown.state().save_settings(std::move(settings));
  frame();

  // SPEAKER_00's second turn given to Riina for this segment only.
  meetings::close_speaker_picker(shown.state());
  frame();
  shown.click("turn-speaker2");
  frame();
  shown.state().meetings.speaker_scope = 1;
  type_name("riina");
  EXPECT_FALSE(has("speaker-create"));
  meetings::commit_speaker_name(shown.state(), "A", {"A", "SPEAKER_00", MeetingSource::system}, {4, 5}, 4);
  auto lines = stored("A");
  const std::vector<std::string> speakers = {lines[0].speaker.value_or(""), lines[1].speaker.value_or(""), lines[4].speaker.value_or(""),
                                             lines[5].speaker.value_or("")};
  EXPECT_EQ(speakers, (std::vector<std::string>{"SPEAKER_00", "SPEAKER_00", "SPEAKER_01", "SPEAKER_01"}));
  shown.state().meetings.speaker_scope = 0;

  // The list loses its second speaker between the build and the press: the drawn entry for it
  // is pressed on the old tree, and nothing is read past the list or sent.
  frame();
  shown.click("turn-speaker0");
  frame();
  type_name("");
  ASSERT_TRUE(has("speaker-option1"));
  auto& a = *std::ranges::find(shown.state().meetings.meetings, std::string("A"), &MeetingListItem::id);
  const auto both = a.speakers;
  ASSERT_EQ(both.size(), 2U);
  const int edits = hosts_.window->edits;
  const auto before = stored("A");
  // A list of its own allocation, so that a read past it is a read past the heap block.
  const auto shrink = [&] { std::vector<meetings_host::ListedSpeaker>(1, both[0]).swap(a.speakers); };
  shrink();
  shown.click("speaker-option1");
  harness_->advance(1.0 / 60);
  EXPECT_EQ(hosts_.window->edits, edits);
  EXPECT_EQ(stored("A"), before);
  meetings::close_speaker_picker(shown.state());
  a.speakers = both;
  meetings::select_speaker_lines(shown.state(), {"A", "SPEAKER_00", MeetingSource::system});
  frame();
  shown.click("selection-assign");
  frame();
  ASSERT_TRUE(has("assign-menu-item1"));
  shrink();
  shown.click("assign-menu-item1");
  harness_->advance(1.0 / 60);
  EXPECT_EQ(hosts_.window->edits, edits);
  EXPECT_EQ(stored("A"), before);
}

// Saved names in the picker, the badges and remember rows they give, the consent, and the
// conflict's picks and the problem notice.
TEST_F(MeetingsPane, SavedNamesConsentAndConflictsShowWhatTheSpeakersHold) {
  auto& shown = on_speakers();
  auto& pane = shown.state().meetings;
  pane.saved_speakers = std::vector<meetings::SavedSpeakerEntry>{{"p1", "Mari", "Today"}, {"p2", "mari", "Today"}, {"p3", "Jaan", "Today"}};
  auto settings = shown.state().collect_settings();
  settings.meetings.your_name = "  JAAN ";
  shown.state().save_settings(std::move(settings));
  shown.click("turn-speaker1");
  frame();
  // "mari" is a meeting speaker's name and "JAAN" repeats "Jaan": one saved row, "Jaan".
  EXPECT_EQ(text("label", "speaker-saved0"), "Jaan");
  EXPECT_FALSE(has("speaker-saved1"));
  // A blank query hides the create row and lists every speaker and saved name.
  type_name("   ");
  EXPECT_FALSE(has("speaker-create"));
  for (const auto* key : {"speaker-option0", "speaker-option1", "speaker-option2", "speaker-option3", "speaker-saved0"}) EXPECT_TRUE(has(key)) << key;
  type_name("");
  EXPECT_EQ(text("saved", "speaker-option1"), "Saved");
  EXPECT_FALSE(has("speaker-remember")) << "saved under the same name";
  pane.saved_speakers->at(0).name = "Mari K";
  frame();
  EXPECT_EQ(text("label", "speaker-remember"), "Update saved speaker");
  EXPECT_FALSE(has("saved", "speaker-option1"));

  shown.state().meetings.pending_consent = meetings::SpeakerKey{"S", "SPEAKER_01", MeetingSource::system};
  frame();
  ASSERT_TRUE(text("copy", "consent"));
  // What the user agrees to, word for word.
  EXPECT_EQ(text("copy", "consent"),
            "Saves a voiceprint on this computer, encrypted, to recognize Mari in your later meetings. Only save it if that person has "
            "agreed. You can delete it anytime in Meetings settings.");
  // Saving is no danger: both answers wear the same style.
  EXPECT_EQ(text_colour("label", "speaker-save-voiceprint"), text_colour("label", "speaker-cancel-voiceprint"));
  EXPECT_FALSE(text_colour("label", "speaker-save-voiceprint").empty());
  auto& mari = std::ranges::find(pane.meetings, std::string("S"), &MeetingListItem::id)->speakers[1];
  mari.faceprint = true;
  frame();
  EXPECT_EQ(text("copy", "consent"),
            "Saves a voiceprint and faceprint on this computer, encrypted, to recognize Mari in your later meetings. Only save them if "
            "that person has agreed. You can delete them anytime in Meetings settings.");
  mari.faceprint = false;
  frame();
  const std::size_t before = hosts_.window->log.size();
  shown.click("speaker-cancel-voiceprint");
  frame();
  EXPECT_EQ(hosts_.window->log.size(), before);
  EXPECT_TRUE(has("speaker-name-field"));
  shown.state().meetings.pending_consent = meetings::SpeakerKey{"S", "SPEAKER_01", MeetingSource::system};
  frame();
  hosts_.window->refusals.clear();
  meetings::save_voiceprint(shown.state(), {"S", "SPEAKER_01", MeetingSource::system});
  frame();
  frame();
  EXPECT_EQ(sent(host::meetings::SAVE_SPEAKER), 1U);
  EXPECT_TRUE(has("speaker-saving"));

  // Conflicts: equal names give one pick, case alone two, none the note and an empty row.
  const ViewContext context{kivra_theme_rozodedu::kit(false), 1.0F};
  const meetings::SpeakerKey key{"S", "SPEAKER_00", MeetingSource::system};
  const auto picks = [&](std::array<std::optional<std::string>, 3> names) {
    return meetings::conflict_picks(context, key, names, 0, 0).kids.back().kids.size();
  };
  EXPECT_EQ(picks({"Ann", "Ann", "Ann"}), 1U);
  EXPECT_EQ(picks({"Ann", "ann", std::nullopt}), 2U);
  EXPECT_EQ(picks({std::nullopt, std::nullopt, std::nullopt}), 0U);
  meetings::close_speaker_picker(shown.state());
  frame();
  EXPECT_TRUE(has("speaker-conflict-0-1", "turn0")) << "S's first speaker: Ann, Anna";
  shown.click("speaker-conflict-0-1");
  frame();
  EXPECT_EQ(stored("S")[0].name, "Anna");
  auto item = *meetings::find_meeting(pane, "S");
  item.speakers_note = "Kept\\r\\nnone";
  EXPECT_TRUE(meetings::speakers_problem_notice(context, item));
  for (const std::uint8_t status : {4, 5}) {
    item.status = status;
    EXPECT_FALSE(meetings::speakers_problem_notice(context, item));
  }
}

// The settings view over a granted system audio (Linux), the summaries menu, the calendar by its
// access, the folder and the detected calls.
TEST_F(MeetingsPane, TheMeetingsSettingsShowEveryOptionAndSaveItAtOnce) {
  auto state = on_pane();
  state.meetings_view = true;
  state.host_record.system_audio_granted = true;
  auto& shown = show(std::move(state), 4000);
  EXPECT_FALSE(has("meeting-system-audio")) << "granted and never asked for";
  ASSERT_TRUE(has("after-meeting"));
  EXPECT_TRUE(has("saved-speakers"));
  // The user's own name heads the speakers: its row says what it is for, its field is "Name".
  const kivra::el::El* own_name = committed("your-name-field", "your-name");
  ASSERT_TRUE(own_name);
  EXPECT_EQ(own_name->label_text, "Name");
  std::vector<std::string> own_texts;
  for (const auto& e : keyed_elements(shown.runtime())) {
    if (e.key_path.find("your-name/") != std::string::npos && !e.text.empty()) own_texts.push_back(e.text);
  }
  EXPECT_NE(std::ranges::find(own_texts, "Names you in transcripts and summaries"), own_texts.end());
  EXPECT_TRUE(has("calendar"));
  shown.state().expanded_folds.push_back(1);
  frame();
  EXPECT_TRUE(has("meeting-system-audio", "advanced"));
  EXPECT_TRUE(has("meeting-indicator", "advanced"));

  // The summaries menu: Off, Tavrin and Your AI; its scrim closes it without a write.
  const fs::path settings = data_.path() / "settings.json";
  const auto bytes = support::read_file(settings);
  const auto mtime = fs::last_write_time(settings);
  shown.click("meeting-summaries-control-trigger");
  frame();
  ASSERT_TRUE(has("meeting-summaries-menu-menu"));
  EXPECT_EQ(text("label", "meeting-summaries-menu-item0"), "Off");
  EXPECT_EQ(text("label", "meeting-summaries-menu-item2"), "Tavrin");
  EXPECT_EQ(text("label", "meeting-summaries-menu-item3"), "Your AI");
  EXPECT_FALSE(has("meeting-summaries-menu-item4")) << "no \"On this computer\" here";
  // A press on the scrim where the window holds nothing else.
  ASSERT_TRUE(has("meeting-summaries-menu-scrim"));
  shown.press_at(1195, 3995);
  shown.release_at(1195, 3995);
  frame();
  EXPECT_FALSE(has("meeting-summaries-menu-menu"));
  EXPECT_EQ(support::read_file(settings), bytes);
  EXPECT_EQ(fs::last_write_time(settings), mtime);
  shown.click("meeting-summaries-control-trigger");
  frame();
  shown.click("meeting-summaries-menu-item3");
  frame();
  EXPECT_EQ(shown.state().saved.meetings.summaries, app_settings::MeetingSummaries::agent);
  EXPECT_EQ(text("description", "meeting-summaries"), "Choose an AI agent below");
  settle();  // the menu's leaving rows gone
  EXPECT_EQ(text_colour("description", "meeting-summaries"), kivra_theme_rozodedu::kit(false).warning.fg.hex()) << "the attention colour";
  EXPECT_TRUE(has("summaries-agent", "summaries-your-ai"));

  // The calendar by its access.
  auto& record = shown.state().host_record;
  EXPECT_EQ(text("calendar-connect-button"), "Connect calendar");
  shown.click("calendar-connect-button");
  frame();
  ASSERT_FALSE(hosts_.window->log.empty());
  EXPECT_EQ(hosts_.window->log.back(), host::HostRequest(host::CALENDAR, 0));
  record.calendar_connecting = true;
  frame();
  EXPECT_EQ(text("calendar-connect-button"), "Connecting…");
  const std::size_t asked = hosts_.window->log.size();
  shown.click("calendar-connect-button");
  frame();
  EXPECT_EQ(hosts_.window->log.size(), asked) << "a press while connecting does nothing";
  for (const std::uint8_t access : {2, 4}) {
    record.calendar_status = access;
    frame();
    EXPECT_NE(text("description", "calendar-blocked")->find(".ics"), std::string::npos);
  }
  // Its button asks the host to open where calendar access is settled.
  shown.click("calendar-privacy");
  frame();
  EXPECT_EQ(hosts_.window->log.back(), host::HostRequest(host::CALENDAR, 1));
  record.calendar_status = 3;
  record.calendars = {{"c1", "Work", "Files"}, {"c2", "Home", ""}, {"c3", "Team", "Files"}};
  auto connected = shown.state().collect_settings();
  connected.meetings.calendar.connected = true;
  for (const auto& [minutes, label] : std::vector<std::pair<std::uint8_t, std::string>>{{3, "1 min"}, {5, "5 min"}, {0, "At start"}}) {
    connected.meetings.calendar.lead_minutes = minutes;
    shown.state().save_settings(connected);
    frame();
    EXPECT_EQ(text("calendar-lead-control-trigger"), label) << int(minutes);
  }
  EXPECT_EQ(text("calendar-calendars-control-trigger"), "All calendars");
  shown.click("calendar-calendars-control-trigger");
  frame();
  shown.click("calendar-calendars-menu-item0");
  frame();
  EXPECT_EQ(shown.state().saved.meetings.calendar.excluded_calendars, std::vector<std::string>{"c1"});
  EXPECT_NE(support::read_file(settings).find("\"c1\""), std::string::npos);
  EXPECT_EQ(text("calendar-calendars-control-trigger"), "2 of 3 calendars");
  // The coming meetings follow as rows, each with its meeting service's mark and name, or with
  // an empty "provider" without one; "calendar-none" only while there are none.
  EXPECT_TRUE(has("calendar-none"));
  record.upcoming = {{"Design sync", "Today \u00B7 2:30 PM", 0}, {"Lunch", "Today \u00B7 12:00 PM", 255}};
  frame();
  EXPECT_FALSE(has("calendar-none"));
  EXPECT_EQ(text("name", "upcoming0"), "Zoom");
  EXPECT_TRUE(has("icon", "upcoming0"));
  EXPECT_TRUE(has("provider", "upcoming1"));
  EXPECT_FALSE(has("name", "upcoming1"));
  // Provider names are not looked up; a value past the table is drawn as Webex.
  record.upcoming = {{"Standup", "Today \u00B7 9:00 AM", 2}, {"Review", "Today \u00B7 4:00 PM", 7}};
  desktop::i18n::set_language(std::string_view("et"));
  frame();
  EXPECT_EQ(text("name", "upcoming0"), "Microsoft Teams");
  EXPECT_EQ(icon_id("icon", "upcoming0"), "tavrin-provider-teams");
  EXPECT_EQ(text("name", "upcoming1"), "Webex");
  EXPECT_EQ(icon_id("icon", "upcoming1"), "tavrin-provider-webex");
  desktop::i18n::set_language(std::string_view("en"));
  record.upcoming.clear();
  record.calendars.clear();
  frame();
  EXPECT_EQ(text("calendar-calendars-control-trigger"), "All calendars");

  // The folder's reveal goes to the host; the browser note follows the detected calls.
  EXPECT_TRUE(has("reveal-meeting-folder", "meeting-folder"));
  shown.state().open_popup.reset();  // the calendars' menu stays open for more choices
  settle();
  shown.click("reveal-meeting-folder");
  settle();
  EXPECT_NE(std::ranges::find(hosts_.window->log, host::HostRequest(host::FOLDER_REQUEST, 15)), hosts_.window->log.end());
  EXPECT_EQ(text("choose-meeting-folder")->substr(text("choose-meeting-folder")->size() - 15), "Tavrin Meetings");
  const auto calls = keys_in("detected-calls");
  const auto note = std::ranges::find(calls, "browser-calls-ask");
  const auto slack = std::ranges::find(calls, "call0");
  ASSERT_NE(note, calls.end());
  EXPECT_LT(slack, note);
  EXPECT_EQ(text("label", "call0"), "Slack huddles");
  shown.state().browser_sites = true;
  frame();
  EXPECT_FALSE(has("browser-calls-ask"));

  // Meetings off: the group with its switch alone.
  auto off = shown.state().collect_settings();
  off.meetings.enabled = false;
  shown.state().save_settings(off);
  shown.state().meetings_shown = true;
  frame();
  EXPECT_FALSE(has("after-meeting"));
}

// Detected calls with Labs off: the fixed eight but FaceTime (which runs only on macOS, so neither
// it nor a choice saved for it is listed), then a saved choice for a Labs app under its
// stored label, whose select saves under that app's key; the browser service's detail only while
// browser calls cannot be told apart.
TEST_F(MeetingsPane, DetectedCallsKeepASavedChoiceOutsideTheListedApps) {
  auto state = on_pane();
  state.meetings_view = true;
  state.host_record.system_audio_granted = true;
  auto& shown = show(std::move(state), 4000);
  auto settings = shown.state().collect_settings();
  settings.meetings.providers = {{"ru.keepcoder.Telegram", "My Telegram", app_settings::MeetingPolicy::always_record},
                                 {"us.zoom.xos", "Zoom", app_settings::MeetingPolicy::never_offer},
                                 {"com.apple.FaceTime", "FaceTime", app_settings::MeetingPolicy::always_record}};
  ASSERT_TRUE(shown.state().save_settings(settings));
  frame();
  for (const auto& e : keyed_elements(harness_->runtime())) EXPECT_NE(e.text, "FaceTime") << e.key_path;
  EXPECT_EQ(text("label", "call6"), "Discord");
  EXPECT_EQ(text("label", "call7"), "My Telegram") << "the stored label, not the list's \"Telegram\"";
  EXPECT_FALSE(has("call8"));
  EXPECT_EQ(text("call7-policy-control-trigger"), "Always record");
  EXPECT_EQ(text("call1-policy-control-trigger"), "Never offer");
  EXPECT_EQ(text("call0-policy-control-trigger"), "Ask") << "no saved choice";
  EXPECT_EQ(text("description", "call2"), "In a browser, so it always asks here");
  EXPECT_FALSE(has("description", "call1"));

  shown.click("call7-policy-control-trigger");
  frame();
  shown.click("option2");
  frame();
  const std::vector<app_settings::MeetingProviderChoice> saved = {
      {"ru.keepcoder.Telegram", "My Telegram", app_settings::MeetingPolicy::never_offer},
      {"us.zoom.xos", "Zoom", app_settings::MeetingPolicy::never_offer},
      {"com.apple.FaceTime", "FaceTime", app_settings::MeetingPolicy::always_record}};
  EXPECT_EQ(shown.state().saved.meetings.providers, saved);
  EXPECT_NE(support::read_file(data_.path() / "settings.json").find("My Telegram"), std::string::npos);

  shown.state().browser_sites = true;
  frame();
  EXPECT_FALSE(has("description", "call2"));
  EXPECT_EQ(text("label", "call2"), "Google Meet");
}

// What the visual switches started, counted by their fakes.
std::atomic<int> g_downloads{0};
std::atomic<int> g_camera_requests{0};

// The agent check's answers, scripted: what the next check of any agent reports, and how many
// checks were started.
std::optional<desktop::acp::CheckOutcome> g_next_check;
int g_checks = 0;
base::Result<void> scripted_check(app_settings::Agent, std::optional<std::string>, base::Sender<desktop::acp::CheckOutcome>&& reply) {
  ++g_checks;
  if (g_next_check) static_cast<void>(reply.send(*g_next_check));
  return {};
}

// The agent select under "Your AI", then the model and effort selects of a ready check; a
// signed-out agent offers its sign-in command and another check.
TEST_F(MeetingsPane, TheAgentRowsChooseTheAgentThenItsModelAndItsEffort) {
  using desktop::acp::AgentFailure;
  g_checks = 0;
  g_next_check.reset();
  auto state = on_pane();
  state.meetings_view = true;
  state.agent_prober = &scripted_check;
  auto settings = state.collect_settings();
  settings.meetings.summaries = app_settings::MeetingSummaries::agent;
  state.save_settings(settings);
  auto& shown = show(std::move(state), 4000);
  EXPECT_EQ(text("description", "summaries-agent"), "Claude, Codex, RozoDedu, GitHub Copilot or Cursor, over ACP");
  EXPECT_EQ(text("value", "summaries-agent-select-trigger"), "None");
  EXPECT_FALSE(has("agent-model"));
  shown.click("summaries-agent-select-trigger");
  frame();
  ASSERT_TRUE(has("summaries-agent-select-content"));
  EXPECT_EQ(text("label", "option3"), "GitHub Copilot");
  // A ready check after 1.24 s, with two models and efforts that include "low".
  desktop::acp::AgentCheck ready;
  ready.models = {{"gpt-5", "GPT-5"}, {"o3", "o3"}};
  ready.efforts = {{"low", "Low"}, {"high", "High"}};
  ready.elapsed = std::chrono::milliseconds(1240);
  g_next_check = ready;
  shown.click("option1");
  settle();
  EXPECT_EQ(shown.state().saved.meetings.agent, app_settings::Agent::codex);
  EXPECT_FALSE(has("summaries-agent-select-content"));
  EXPECT_EQ(text("description", "summaries-agent"), "Checking…");
  turn(shown.state());
  EXPECT_EQ(g_checks, 1);
  settle();
  EXPECT_EQ(text("value", "summaries-agent-select-trigger"), "Codex");
  EXPECT_EQ(text("description", "summaries-agent"), "Ready, answered in 1.2 s");
  EXPECT_FALSE(has("try-again"));
  // Model: "Default" first; a label equal to its value has no second line.
  EXPECT_EQ(text("value", "agent-model-select-trigger"), "Default");
  shown.click("agent-model-select-trigger");
  frame();
  EXPECT_EQ(text("label", "option0"), "Default");
  shown.click("option1");
  settle();
  EXPECT_EQ(shown.state().saved.meetings.agent_model, "gpt-5");
  EXPECT_EQ(text("value", "agent-model-select-trigger"), "GPT-5");
  // Thinking: "low" stands for no choice, and no "Default" is listed.
  EXPECT_EQ(text("value", "agent-effort-select-trigger"), "Low");
  EXPECT_EQ(text("description", "agent-effort"), "Choose how much reasoning the model should use");
  shown.click("agent-effort-select-trigger");
  frame();
  EXPECT_EQ(text("label", "option0"), "Low");
  shown.click("option1");
  settle();
  EXPECT_EQ(shown.state().saved.meetings.agent_effort, "high");
  // Another agent forgets the model; signed out, it offers its sign-in and another check.
  g_next_check = std::unexpected(AgentFailure{AgentFailure::Kind::NotSignedIn, {}});
  general::choose_meeting_agent(shown.state(), app_settings::Agent::claude);
  turn(shown.state());
  settle();
  EXPECT_FALSE(shown.state().saved.meetings.agent_model);
  EXPECT_FALSE(has("agent-model"));
  EXPECT_EQ(text("description", "summaries-agent"), "Not signed in. Run claude /login in a terminal, then try again");
  shown.click("copy-command");
  frame();
  EXPECT_EQ(shown.clipboard_text(), "claude /login");
  EXPECT_EQ(text("copy-command"), "Copied");
  shown.click("try-again");
  frame();
  turn(shown.state());
  settle();
  EXPECT_EQ(g_checks, 3);
  // Not installed: Cursor's own installer, the others' npm package.
  g_next_check = std::unexpected(AgentFailure{AgentFailure::Kind::NotInstalled, {}});
  general::choose_meeting_agent(shown.state(), app_settings::Agent::cursor);
  turn(shown.state());
  settle();
  EXPECT_EQ(text("description", "summaries-agent"), "Not installed. Install the Cursor CLI, then try again");
  shown.click("copy-command");
  frame();
  EXPECT_EQ(shown.clipboard_text(), meetings::agent_install_command(app_settings::Agent::cursor));
  EXPECT_EQ(meetings::agent_install_command(app_settings::Agent::claude), "npm install -g @agentclientprotocol/claude-agent-acp");
  // Cursor's install address as the settings give it.
  app_settings::AgentsSettings agents;
  agents.cursor.install_address = "https://example.test/i";
  app_settings::agents::apply_snapshot(agents, app_settings::Agent::cursor);
  frame();  // the row is drawn again with the address
  shown.click("copy-command");
  frame();
  EXPECT_EQ(shown.clipboard_text(), "curl https://example.test/i -fsS | bash");
  app_settings::agents::apply_snapshot({}, std::nullopt);
}

// The Agent row's line for each state of the chosen agent's check, in English and Estonian; a
// check of another agent counts as none; the options of the Agent select and of an agent option row.
TEST_F(MeetingsPane, TheAgentLineNamesEachCheckStateAndTheOptionsFollowTheChoice) {
  using desktop::acp::AgentFailure;
  auto state = DesktopWindowState::preview();
  const auto line = [&](app_settings::Agent agent, std::optional<desktop::acp::CheckOutcome> outcome,
                        std::optional<app_settings::Agent> checked = {}) {
    state.saved.meetings.agent = agent;
    state.agent_check = AgentCheckJob{checked.value_or(agent), std::nullopt, std::move(outcome)};
    return meetings::agent_status_text(state);
  };
  desktop::acp::AgentCheck ready;
  ready.elapsed = std::chrono::milliseconds(1240);
  EXPECT_EQ(line(app_settings::Agent::claude, ready), "Ready, answered in 1.2 s");
  EXPECT_EQ(line(app_settings::Agent::claude, ready, app_settings::Agent::codex), "Checking…")
      << "a check of another agent is ignored";
  EXPECT_EQ(line(app_settings::Agent::codex, std::unexpected(AgentFailure{AgentFailure::Kind::NotInstalled, {}})),
            "Not installed. Install @agentclientprotocol/codex-acp with npm, or install Node.js so Tavrin can fetch it");
  EXPECT_EQ(line(app_settings::Agent::cursor, std::unexpected(AgentFailure{AgentFailure::Kind::NotInstalled, {}})),
            "Not installed. Install the Cursor CLI, then try again");
  EXPECT_EQ(line(app_settings::Agent::claude, std::unexpected(AgentFailure{AgentFailure::Kind::TimedOut, {}})),
            "Didn't answer in time");
  EXPECT_EQ(line(app_settings::Agent::claude, std::unexpected(AgentFailure{AgentFailure::Kind::NotFound, "claude-acp"})),
            "claude-acp wasn't found");
  EXPECT_EQ(line(app_settings::Agent::claude, std::unexpected(AgentFailure{AgentFailure::Kind::Other, "boom"})),
            "Failed: boom");
  desktop::i18n::set_language("et");
  EXPECT_NE(line(app_settings::Agent::claude, ready).find("1,2"), std::string::npos);
  desktop::i18n::set_language("en");
  EXPECT_EQ(meetings::agent_install_command(app_settings::Agent::cursor), "curl https://cursor.com/install -fsS | bash")
      << "the installer line of the agents' own setup, only ever copied";

  const auto options = meetings::agent_options(app_settings::Agent::rozodedu);
  ASSERT_EQ(options.size(), 5U);
  EXPECT_EQ(options[4].label, "Cursor");
  EXPECT_EQ(options[4].description, "Uses your Cursor sign-in");
  for (const auto& option : options) EXPECT_EQ(option.selected, option.value == app_settings::Agent::rozodedu) << option.label;
  EXPECT_TRUE(std::ranges::none_of(meetings::agent_options(std::nullopt), &meetings::AgentOption::selected));

  // Efforts without "low": the row leads with "Default", chosen while none is set.
  std::vector<kivra::el::El> layers;
  const std::vector<desktop::acp::ConfigChoice> efforts{{"medium", "Medium"}, {"high", "high"}};
  state.open_popup = OpenLayer(9, 0, 0, "agent-effort");
  const kivra::el::El row = meetings::agent_option_row(state, ViewContext{kivra_theme_rozodedu::kit(false), 1.0F}, "agent-effort",
                                            "Thinking", efforts, std::nullopt, nullptr, layers);
  std::vector<std::string> texts;
  std::map<std::string, std::string> described;  // an item's label and its description
  const std::function<void(const kivra::el::El&)> collect = [&](const kivra::el::El& e) {
    if (e.text_part) texts.push_back(e.text_part->text);
    if (const auto* more = e.a11y.extended.get(); more && more->description && e.label_text) {
      described[*e.label_text] = *more->description;
    }
    for (const auto& kid : e.kids) collect(kid);
  };
  collect(row);
  for (const auto& layer : layers) collect(layer);
  EXPECT_EQ(std::ranges::count(texts, "Default"), 2) << "the trigger and the first item";
  EXPECT_EQ(described["Medium"], "medium") << "a value other than its label describes its item";
  EXPECT_FALSE(described.contains("high")) << "a label equal to its value has no description";
}

// Under DisableAgentProcessing (the test policy file, read once by a fresh process), "Your AI"
// is offered disabled as managed, and no agent rows show.
TEST_F(MeetingsPane, UnderDisableAgentProcessingYourAIIsManagedAndNoAgentRowsShow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  support::write_file(data_ / "policy.json", R"({"DisableAgentProcessing": true})");
  EXPECT_EXIT(
      {
        setenv(policy::TEST_POLICY_VARIABLE, (data_ / "policy.json").c_str(), 1);
        auto state = on_pane();
        state.meetings_view = true;
        auto settings = state.collect_settings();
        settings.meetings.summaries = app_settings::MeetingSummaries::agent;
        settings.meetings.agent = app_settings::Agent::claude;
        state.save_settings(settings);
        auto& shown = show(std::move(state), 4000);
        shown.click("meeting-summaries-control-trigger");
        frame();
        const bool managed = policy::managed().has(policy::DISABLE_AGENT_PROCESSING);
        const bool empty = keys_in("summaries-your-ai").empty();
        const bool reads = text("description", "meeting-summaries-menu-item3") == "Managed by your organization";
        shown.click("meeting-summaries-menu-item3");
        frame();
        const bool kept = shown.state().saved.meetings.summaries == app_settings::MeetingSummaries::agent &&
                          shown.state().open_popup.has_value();
        std::fprintf(stderr, "managed %d empty %d reads %d kept %d\n", managed, empty, reads, kept);
        std::_Exit(managed && empty && reads && kept ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "managed 1 empty 1 reads 1 kept 1");
}

// Under DisableMeetings the Meetings row of the meetings settings is the managed one, whatever
// the saved value: it says so, and a press on it changes nothing. (The window itself offers no
// Meetings pane then; the section is drawn on its own.)
TEST_F(MeetingsPane, UnderDisableMeetingsTheMeetingsRowIsManaged) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  support::write_file(data_ / "policy.json", R"({"DisableMeetings": true})");
  EXPECT_EXIT(
      {
        setenv(policy::TEST_POLICY_VARIABLE, (data_ / "policy.json").c_str(), 1);
        const auto bytes = support::read_file(data_ / "settings.json");
        harness_.emplace(attached(), [](DesktopWindowState& s) {
          std::vector<kivra::el::El> layers;
          return kivra::el::group().key("section").column().children(
              meetings::meeting_settings(s, ViewContext{kivra_theme_rozodedu::kit(false), 1.0F}, layers));
        }, 1200, 4000);
        frame();
        // The policy holds meetings off in the saved copy: the group shows its Meetings row alone.
        const bool before = harness_->state().saved.meetings.enabled;
        const auto description = text("description", "meetings-enabled").value_or("(none)");
        const bool alone = has("meetings-enabled") && !has("meeting-live-transcript") && !has("after-meeting");
        harness_->click("meetings-enabled");
        frame();
        const bool kept = harness_->state().saved.meetings.enabled == before && support::read_file(data_ / "settings.json") == bytes;
        std::fprintf(stderr, "reads \"%s\" alone %d kept %d\n", description.c_str(), alone, kept);
        std::_Exit(description == "Managed by your organization" && alone && kept ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "reads \"Managed by your organization\" alone 1 kept 1");
}

TEST(MeetingFolder, InsideTheHomeFolderItShowsFromTheTilde) {
  using meetings::folder_display;
  EXPECT_EQ(folder_display("/home/al/Documents/Tavrin Meetings", fs::path("/home/al")), "~/Documents/Tavrin Meetings");
  EXPECT_EQ(folder_display("/home/alice/x", fs::path("/home/al")), "/home/alice/x");
  EXPECT_EQ(folder_display("/home/al/x", fs::path("/home/al/")), "~/x");
  EXPECT_EQ(folder_display("/srv/meetings", fs::path("/home/al")), "/srv/meetings");
  EXPECT_EQ(folder_display("/srv/meetings", std::nullopt), "/srv/meetings");
}

// Under the visual switches the Speakers settings say whether face recognition can work: a
// failed download with its reason in the interface language and Retry, then ready once every
// model is in place.
TEST_F(MeetingsPane, VisionModelsSayWhetherFaceRecognitionCanWork) {
  auto state = on_pane();
  state.meetings_view = true;
  state.meetings.saved_speakers = std::vector<meetings::SavedSpeakerEntry>{};
  auto unread = std::make_shared<speakers::Library>(*speakers::Library::real());
  unread->data_folder = []() -> base::Result<fs::path> { return std::unexpected(base::Report("no folder")); };
  state.meetings.speaker_library = unread;
  static std::atomic<bool> g_refuse{true};
  g_refuse = true;
  g_downloads = 0;
  state.model_download = [] {
    ++g_downloads;
    if (g_refuse) {
      return base::Result<void>(std::unexpected(base::Report("could not fetch yunet.onnx").caused_by(
          std::string(desktop::i18n::translate("the connection failed")))));
    }
    // Every model present at its size is what "ready" looks for.
    const fs::path folder = *vision::download::model_folder();
    fs::create_directories(folder);
    for (const auto& model : vision::download::MODELS) {
      std::ofstream(folder / std::string(model.name)).close();
      fs::resize_file(folder / std::string(model.name), model.size);
    }
    return base::Result<void>();
  };
  // The model folder outlives the test's data folder: what the fake puts there goes with the test.
  struct RemoveModels {
    ~RemoveModels() {
      std::error_code ignored;
      for (const auto& model : vision::download::MODELS) fs::remove(*vision::download::model_folder() / std::string(model.name), ignored);
    }
  } const remove_models;
  auto& shown = show(std::move(state), 4000);
  const support::UiLanguageGuard language;
  shown.click("meeting-visual-speaker-id");
  settle();
  shown.click("meeting-visual-speaker-id");
  settle();
  ASSERT_TRUE(shown.state().saved.meetings.visual_speaker_id);
  // Saving the settings set the language; the download's texts come out in English regardless.
  desktop::i18n::set_language("et");
  ASSERT_TRUE(support::eventually([] { return g_downloads == 1 && !vision::download::RUNNING; }, 30s));
  settle();
  // The update step looks at the models; the window is drawn from what it found.
  EXPECT_TRUE(turn(shown.state(), 20.0));
  frame();
  EXPECT_EQ(text("vision-models-text"),
            "Näomudeleid ei õnnestunud alla laadida: could not fetch yunet.onnx: ühendus ebaõnnestus. Tavrin proovib uuesti.");
  ASSERT_TRUE(has("vision-models-retry"));
  g_refuse = false;
  settle();
  shown.click("vision-models-retry");
  frame();
  ASSERT_TRUE(support::eventually([] { return g_downloads == 2 && !vision::download::RUNNING; }, 30s));
  EXPECT_TRUE(turn(shown.state(), 21.0));
  frame();
  EXPECT_EQ(text("vision-models-text"), "Näotuvastus on valmis.");
  EXPECT_FALSE(has("vision-models-retry"));
  // While the download runs, the bytes that arrived of the whole table.
  vision::download::ModelStatus running;
  running.phase = vision::download::ModelStatus::Phase::downloading;
  running.done = 12'900'000;
  running.total = 56'600'000;
  EXPECT_EQ(meetings::vision_status_text(running), "Näo- ja tekstimudelite allalaadimine… 12 / 57 MB");
  desktop::i18n::set_language("en");
  EXPECT_EQ(meetings::vision_status_text(running), "Downloading face and text models… 12 of 57 MB");
}

// The saved speakers by recognition and list state, the rename and the two-press delete, and the
// form that adds one from a recording.
TEST_F(MeetingsPane, SavedSpeakersAreRenamedDeletedAndAddedFromARecording) {
  auto state = on_pane();
  state.meetings_view = true;
  auto off = state.collect_settings();
  off.meetings.speaker_recognition = false;
  state.save_settings(off);
  state.meetings.saved_speakers = std::vector<meetings::SavedSpeakerEntry>{{"p1", "Ann", "Monday"}, {"p2", "Jaan", "Today"}};
  state.meetings.saved_speakers_error.reset();
  // The list stays as the test sets it: a library without a folder is never read.
  auto unread = std::make_shared<speakers::Library>(*speakers::Library::real());
  unread->data_folder = []() -> base::Result<fs::path> { return std::unexpected(base::Report("no folder")); };
  state.meetings.speaker_library = unread;
  auto& shown = show(std::move(state), 4000);
  auto& pane = shown.state().meetings;
  EXPECT_TRUE(has("saved-rename0"));
  EXPECT_TRUE(has("saved-delete1"));
  EXPECT_FALSE(has("add-speaker"));
  EXPECT_FALSE(has("meeting-visual-speaker-id"));
  shown.click("meeting-speaker-recognition");
  frame();
  EXPECT_TRUE(shown.state().saved.meetings.speaker_recognition);
  EXPECT_TRUE(has("meeting-visual-speaker-id"));
  EXPECT_TRUE(has("add-speaker-open"));
  // The visual switch saves and starts the models' download; the camera's asks for the camera.
  g_downloads = 0;
  g_camera_requests = 0;
  shown.state().model_download = [] {
    ++g_downloads;
    return base::Result<void>();
  };
  shown.state().camera_request = [] { ++g_camera_requests; };
  settle();
  // On by default: the first press turns it off and starts nothing.
  shown.click("meeting-visual-speaker-id");
  settle();
  EXPECT_FALSE(shown.state().saved.meetings.visual_speaker_id);
  EXPECT_EQ(g_downloads, 0);
  shown.click("meeting-visual-speaker-id");
  settle();
  EXPECT_TRUE(shown.state().saved.meetings.visual_speaker_id);
  EXPECT_TRUE(support::eventually([] { return g_downloads == 1 && !vision::download::RUNNING; }, 30s));
  shown.click("meeting-webcam-speaker-id");
  settle();
  EXPECT_TRUE(shown.state().saved.meetings.webcam_speaker_id);
  EXPECT_TRUE(support::eventually([] { return g_camera_requests == 1; }, 30s));

  // Rename: blank ends it and sends nothing; white space is collapsed.
  shown.click("saved-rename0");
  frame();
  // Saving a name destroys nothing: its button is not drawn in the danger colour.
  const std::string save_name = text_colour("label", "saved-save-name");
  EXPECT_FALSE(save_name.empty());
  EXPECT_NE(save_name, kivra_theme_rozodedu::kit(false).danger.fg.hex());
  pane.saved_name_field = kivra::edit::TextEdit("   ");
  meetings::rename_saved_speaker_commit(shown.state());
  EXPECT_EQ(sent(host::meetings::CHANGE_SPEAKER), 0U);
  EXPECT_FALSE(pane.renaming_saved);
  meetings::start_saved_speaker_rename(shown.state(), "p1");
  pane.saved_name_field = kivra::edit::TextEdit("  Ann   Lee ");
  meetings::rename_saved_speaker_commit(shown.state());
  ASSERT_EQ(sent(host::meetings::CHANGE_SPEAKER), 1U);
  EXPECT_EQ(hosts_.window->log.back().text, "p1");
  EXPECT_EQ(hosts_.window->log.back().detail, "Ann Lee");
  EXPECT_EQ(pane.saved_speakers->at(0).name, "Ann Lee");
  // The trash of one entry during another's rename ends the rename and arms this delete.
  meetings::start_saved_speaker_rename(shown.state(), "p1");
  frame();
  shown.click("saved-delete1");
  frame();
  EXPECT_FALSE(pane.renaming_saved);
  EXPECT_TRUE(has("saved-confirm-delete", "saved-speaker1"));
  EXPECT_EQ(sent(host::meetings::FORGET_SPEAKER), 0U);
  meetings::delete_saved_speaker(shown.state(), "p2");
  EXPECT_EQ(sent(host::meetings::FORGET_SPEAKER), 1U);
  ASSERT_EQ(pane.saved_speakers->size(), 1U);
  // A job that failed says why under the list.
  pane.error = "That speaker is no longer saved";
  frame();
  EXPECT_EQ(text("meeting-error"), "That speaker is no longer saved");
  pane.error.reset();
  // Recognition on: read but empty, and not read yet; a list error replaces the list.
  pane.saved_speakers->clear();
  frame();
  EXPECT_TRUE(has("saved-speakers-empty"));
  EXPECT_TRUE(has("add-speaker-open"));
  pane.saved_speakers.reset();
  frame();
  EXPECT_EQ(text("saved-speakers-reading"), "Reading…");
  pane.saved_speakers_error = "The recording is empty";
  frame();
  EXPECT_TRUE(has("saved-speakers-error"));
  EXPECT_FALSE(has("saved-speakers-reading"));
  {
    // The reason read in one language is shown in the one chosen since.
    support::UiLanguageGuard language;
    desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::estonian);
    frame();
    EXPECT_EQ(text("saved-speakers-error"), "Salvestis on tühi");
  }
  // The error replaces a list that was read, and the add rows with it.
  pane.saved_speakers = std::vector<meetings::SavedSpeakerEntry>{{"p1", "Ann", "Monday"}};
  frame();
  EXPECT_TRUE(has("saved-speakers-error"));
  EXPECT_FALSE(has("saved-speaker0"));
  EXPECT_FALSE(has("add-speaker-open"));
  pane.saved_speakers_error.reset();
  pane.saved_speakers.emplace();
  frame();

  // The form: "Save voiceprint" waits for a name and a recording; the chooser's path names "file".
  shown.click("add-speaker-open");
  frame();
  ASSERT_TRUE(pane.add_speaker);
  EXPECT_EQ(text("file"), "No recording chosen");
  EXPECT_EQ(text("copy", "add-speaker-form"),
            "The recording goes to Tavrin, which computes a voiceprint from it and keeps neither; this uses credits. The voiceprint is "
            "saved on this computer, encrypted, to recognize this person in your later meetings. Only add someone who has agreed. You "
            "can delete it anytime here.");
  // "Save voiceprint" is disabled: a press on it sends nothing, without a recording or a name.
  pane.add_speaker->name = kivra::edit::TextEdit(" Riina ");
  frame();
  shown.click("add-speaker-save");
  frame();
  EXPECT_EQ(sent(host::meetings::ADD_SPEAKER), 0U);
  // Disabled is not an error: the label is not in the danger colour.
  const std::string label = text_colour("label", "add-speaker-save");
  EXPECT_FALSE(label.empty());
  EXPECT_NE(label, kivra_theme_rozodedu::kit(false).danger.fg.hex());
  // The chooser: "Choose a recording" with its two filters, and only one at a time.
  shown.click("add-speaker-choose");
  frame();
  ASSERT_TRUE(shown.runtime().requests().file_dialog);
  const auto chooser = *shown.runtime().requests().file_dialog;
  EXPECT_EQ(chooser.request.title, "Choose a recording");
  ASSERT_EQ(chooser.request.filters.size(), 2U);
  EXPECT_EQ(chooser.request.filters[0].name, "Audio and video");
  EXPECT_EQ(chooser.request.filters[0].extensions,
            (std::vector<std::string>{"mp3", "wav", "m4a", "mp4", "mov", "webm", "ogg", "flac", "opus", "aac", "mka",
                                      "mkv", "amr", "3gp", "3g2", "aiff", "aif", "caf", "wma", "asf", "wmv", "ac3",
                                      "ts", "mts", "m2ts", "mpg", "mpeg", "m4v", "m4b", "avi", "flv", "au", "w64"}));
  EXPECT_EQ(chooser.request.filters[1], (kivra::file_dialog::FileFilter{"All files", {"*"}}));
  shown.click("add-speaker-choose");
  frame();
  ASSERT_TRUE(shown.runtime().requests().file_dialog);
  EXPECT_EQ(shown.runtime().requests().file_dialog->id, chooser.id) << "a second press opens no second chooser";
  shown.host.file_dialog_answers.push_back("/tmp/rec/x.wav");
  frame();
  frame();
  EXPECT_EQ(text("file"), "x.wav");
  pane.add_speaker->name = kivra::edit::TextEdit("   ");
  frame();
  shown.click("add-speaker-save");
  frame();
  meetings::save_added_speaker(shown.state());
  EXPECT_EQ(sent(host::meetings::ADD_SPEAKER), 0U);
  meetings::take_chosen_recording(shown.state(), pane.add_speaker_form, fs::path("/tmp/\xff.wav"));
  frame();
  EXPECT_EQ(text("file"), "\xEF\xBF\xBD.wav");
  // No chooser on this desktop: the form asks for the path, and a typed one is the recording
  // only when a file is there.
  meetings::take_chosen_recording(shown.state(), pane.add_speaker_form,
                                  std::unexpected(kivra::file_dialog::FileDialogError{platform::file_chooser::kNoDialog}));
  frame();
  EXPECT_EQ(text("error", "add-speaker-form"), "This desktop has no file chooser. Type the recording's path below and press Return.");
  ASSERT_TRUE(has("add-speaker-path-field"));
  support::write_file(data_.path() / "typed.wav", "RIFF");
  const struct {
    std::string typed;
    const char* error;  // none: taken
  } typed_rows[] = {
      {"typed.wav", "Type the recording's whole path, starting with / or ~/."},
      {(data_.path() / "missing.wav").string(), "No file is at that path."},
      {(data_.path() / "typed.wav").string() + "  ", nullptr},
  };
  for (const auto& row : typed_rows) {
    pane.add_speaker->typed_path = kivra::edit::TextEdit(row.typed);
    meetings::take_typed_recording(shown.state());
    frame();
    if (row.error) {
      EXPECT_EQ(text("error", "add-speaker-form"), row.error) << row.typed;
    } else {
      EXPECT_FALSE(has("error", "add-speaker-form")) << row.typed;
      EXPECT_EQ(text("file"), "typed.wav");
    }
  }
  // An answer for a form cancelled since changes nothing.
  const auto form = pane.add_speaker_form;
  meetings::close_add_speaker_dialog(shown.state());
  meetings::open_add_speaker_dialog(shown.state());
  meetings::take_chosen_recording(shown.state(), form, fs::path("/tmp/late.wav"));
  EXPECT_FALSE(pane.add_speaker->recording);
  pane.add_speaker->recording = fs::path("/tmp/rec/x.wav");
  pane.add_speaker->name = kivra::edit::TextEdit(" Riina ");
  meetings::save_added_speaker(shown.state());
  ASSERT_EQ(sent(host::meetings::ADD_SPEAKER), 1U);
  EXPECT_EQ(hosts_.window->log.back().text, "Riina");
  EXPECT_EQ(hosts_.window->log.back().detail, "/tmp/rec/x.wav");
  frame();
  EXPECT_EQ(text("description", "adding-speaker"), "Sending the recording to Tavrin… 0%");
  // The job's progress and outcome reach the rows through the update step.
  auto job = speakers::claim_add_slot("Riina").value();
  job->report_progress(meetings::SpeakerJob::Sending{42, 100});
  EXPECT_TRUE(speakers::poll(shown.state()));
  frame();
  EXPECT_EQ(text("description", "adding-speaker"), "Sending the recording to Tavrin… 42%");
  job->report_progress(meetings::SpeakerJob::Computing{});
  EXPECT_TRUE(speakers::poll(shown.state()));
  frame();
  EXPECT_EQ(text("description", "adding-speaker"), "Tavrin is computing the voiceprint…");
  shown.click("add-speaker-stop");
  frame();
  EXPECT_EQ(text("description", "adding-speaker"), "Cancelling…");
  ASSERT_EQ(sent(host::meetings::CANCEL_ADD_SPEAKER), 1U);
  // Its Cancel is disabled now: a second press sends nothing.
  shown.click("add-speaker-stop");
  frame();
  EXPECT_EQ(sent(host::meetings::CANCEL_ADD_SPEAKER), 1U);
  job->set_outcome(meetings::SpeakerJob::Added{"Riina", false});
  speakers::release_add_slot(job);
  EXPECT_TRUE(speakers::poll(shown.state()));
  frame();
  EXPECT_EQ(text("speaker-added"), "Riina was added to the saved speakers.");
  pane.speakers_result->several_voices = true;
  frame();
  EXPECT_EQ(text("speaker-added"), "The recording has several voices. The one who says the most was saved as Riina.");
}

TEST(SpeakerJob, ProgressIsAShareOfWholePercentsAndWakesOnlyARegisteredWindow) {
  meetings::SpeakerJob job;
  const auto percent = [&](std::uint64_t sent, std::uint64_t total) {
    job.report_progress(meetings::SpeakerJob::Sending{sent, total});
    return job.progress().percent;
  };
  EXPECT_EQ(percent(42, 100), 42);
  EXPECT_EQ(percent(0, 0), 0);
  EXPECT_EQ(percent(5, 0), 100);
  EXPECT_EQ(percent(7, 3), 100);
  EXPECT_EQ(percent(std::numeric_limits<std::uint64_t>::max() / 50, std::numeric_limits<std::uint64_t>::max()), 1);
  EXPECT_LE(percent(std::numeric_limits<std::uint64_t>::max(), 2), 100);
  job.report_progress(meetings::SpeakerJob::Computing{});
  EXPECT_TRUE(job.progress().computing);
  EXPECT_EQ(job.progress().percent, 0);
  int woken = 0;
  job.set_wake([&] { ++woken; });
  job.report_progress(meetings::SpeakerJob::Sending{1, 2});
  EXPECT_EQ(woken, 1);
}

// The worker that adds a speaker from a recording: without a data folder it tries nothing; its
// newest outcome replaces one the window has not read; each wakes the window once and leaves the
// add-speaker slot.
TEST(SpeakerSamples, TheWorkersOutcomeReplacesAnUnreadOneAndWakesTheWindow) {
  support::UiLanguageGuard language;
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::english);
  auto job = speakers::claim_add_slot("Ann").value();
  int wakes = 0;
  job->set_wake([&] { ++wakes; });
  meetings::add_speaker_from_recording("/tmp/rec/x.wav", "Ann", job,
                                       []() -> base::Result<fs::path> { return std::unexpected(base::Report("no home")); });
  ASSERT_TRUE(job->outcome());
  EXPECT_EQ(std::get<std::string>(*job->outcome()), "this build has no data folder for speakers");
  EXPECT_EQ(wakes, 1);
  EXPECT_FALSE(speakers::add_slot().running);
  EXPECT_EQ(speakers::take_finished_add(), job);
  meetings::add_speaker_from_recording("/tmp/rec/x.txt", "Ann", job, []() -> base::Result<fs::path> { return fs::path("/tmp/data"); });
  EXPECT_EQ(std::get<std::string>(*job->outcome()),
            "That file isn't a recording Tavrin can read. Choose an audio or video file, such as MP3, M4A or WAV.")
      << "the newer outcome";
  EXPECT_EQ(wakes, 2);
  (void)speakers::take_finished_add();
}

TEST(MeetingSummary, TheMarkdownSubsetBecomesHeadingsItemsAndParagraphs) {
  using namespace meeting_summary;
  const auto blocks = parse_summary("## Decisions\nWe **agreed** on\nthe `plan`.\n\n- [x] Ship it\n  - nested\r\n1) step\n####### x\n");
  ASSERT_EQ(blocks.size(), 6U);
  EXPECT_EQ(blocks[0], SummaryBlock(Heading{"Decisions"}));
  EXPECT_EQ(blocks[1], SummaryBlock(Paragraph{"We agreed on the plan."}));
  EXPECT_EQ(blocks[2], SummaryBlock(Item{"\u2022", "Ship it", 0}));
  EXPECT_EQ(blocks[3], SummaryBlock(Item{"\u2022", "nested", 1}));
  EXPECT_EQ(blocks[4], SummaryBlock(Item{"1.", "step", 0}));
  EXPECT_EQ(blocks[5], SummaryBlock(Paragraph{"####### x"}));
  EXPECT_EQ(std::get<Item>(parse_summary("      - six").front()).indent, 3);
  EXPECT_EQ(std::get<Item>(parse_summary("        - eight").front()).indent, 3);
  EXPECT_EQ(std::get<Item>(parse_summary(" - one").front()).indent, 0);
  EXPECT_EQ(clean_inline("a*b_c__d**e`f"), "a*b_cdef");
  EXPECT_EQ(first_line("\u2014"), "");
  EXPECT_EQ(first_line("\u2014\n\n- item"), "item");
  EXPECT_TRUE(parse_summary("").empty());

  // The summary preview scene's sample: four headings, one paragraph without its bold markers,
  // and five items, the action items without their boxes.
  const auto sample = parse_summary(
      "## Attendees\n- You\n- Them\n\n## Discussion\nOne login for every Juniper Arcade game, aiming for **twenty to thirty "
      "games** over the next couple of months.\n\n## Decisions\n- The build screen gets a proposal before more polish.\n\n"
      "## Action items\n- [ ] You: draft the build screen proposal \u2014 by Friday\n- [ ] Them: list the games for the first launch");
  std::vector<std::string> items;
  std::size_t headings = 0;
  std::vector<std::string> paragraphs;
  for (const auto& block : sample) {
    if (std::holds_alternative<Heading>(block)) ++headings;
    if (const auto* p = std::get_if<Paragraph>(&block)) paragraphs.push_back(p->text);
    if (const auto* item = std::get_if<Item>(&block)) items.push_back(item->text);
  }
  EXPECT_EQ(headings, 4U);
  ASSERT_EQ(paragraphs.size(), 1U);
  EXPECT_EQ(paragraphs[0].find("**"), std::string::npos) << paragraphs[0];
  ASSERT_EQ(items.size(), 5U);
  EXPECT_EQ(items[3], "You: draft the build screen proposal \u2014 by Friday");
  EXPECT_EQ(items[4], "Them: list the games for the first launch");

  // An empty caption list leaves its parent as it was.
  const ViewContext context{kivra_theme_rozodedu::kit(false), 1.0F};
  EXPECT_TRUE(caption_lines(kivra::el::group().key("stats"), {}, context).kids.empty());
  EXPECT_EQ(caption_lines(kivra::el::group(), {"a\nb", "c"}, context).kids.size(), 2U);
}

TEST(MeetingTexts, ClocksDurationsAndSentences) {
  for (const auto& [ms, label] : std::vector<std::pair<std::uint64_t, std::string>>{
           {59'999, "00:59"}, {3'600'000, "60:00"}, {6'000'000, "100:00"}, {3'725'000, "62:05"}}) {
    EXPECT_EQ(meetings::clock_text(ms), label);
  }
  EXPECT_EQ(meetings::duration_label(59'999), "< 1 min");
  EXPECT_EQ(meetings::duration_label(440'000), "7 min");
  EXPECT_EQ(meetings::duration_label(3'900'000), "1 h 5 min");
  EXPECT_EQ(meetings::split_sentences("Well... Really? Yes. "), (std::vector<std::string>{"Well...", "Really?", "Yes."}));
  EXPECT_EQ(meetings::split_sentences("a.b"), std::vector<std::string>{"a.b"});
  // Overlapping entries make no pause.
  const auto turns = meetings::transcript_turns(
      {line(0, 50'000, "long", "S0"), line(40'000, 41'000, "overlap", "S1"), line(80'000, 81'000, "after", "S0")});
  ASSERT_EQ(turns.size(), 3U);
  EXPECT_FALSE(turns[1].pause_before);
  EXPECT_TRUE(turns[2].pause_before);
  EXPECT_EQ(turns[2].pause_ms, 30'000U) << "the gap counts from the latest end, 50 000 ms";
}

// The meeting error notice: its message beside "Close", gone once closed, back for a new error.
TEST_F(MeetingsPane, TheClosedMeetingErrorShowsAgainForANewError) {
  auto& shown = show(on_pane());
  shown.state().meetings.recording_error = "Meeting: no sound server";
  frame();
  EXPECT_EQ(text("title", "meeting-runtime-error"), "Meeting could not be recorded.");
  EXPECT_TRUE(has("dismiss", "meeting-runtime-error"));
  shown.click("dismiss");
  frame();
  EXPECT_FALSE(has("meeting-runtime-error"));
  EXPECT_FALSE(shown.state().meetings.recording_error);
  shown.state().meetings.recording_error = "Meeting: the microphone went away";
  frame();
  EXPECT_EQ(text("detail", "meeting-runtime-error"), "Meeting: the microphone went away");
  // A meeting recorded whole whose transcript failed says that, not that recording failed.
  shown.state().meetings.recording_error = "Standup: Couldn't reach 127.0.0.1: the connection failed";
  shown.state().meetings.recording_kept = true;
  frame();
  EXPECT_EQ(text("title", "meeting-runtime-error"), "Meeting recorded, but its transcript could not be made.");
}

}  // namespace
}  // namespace tavrin::kivra_ui

