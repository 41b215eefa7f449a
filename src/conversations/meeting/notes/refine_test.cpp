// The refined chapter boundaries: the windows, the split rule, and the pass over a real meeting
// folder with the scripted model.

#include "meeting/notes/refine.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/json_value.hpp"
#include "base/log.hpp"
#include "desktop/process_exit.hpp"
#include "durable/durable.hpp"
#include "model_bridge.h"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::meeting::notes {
namespace {

namespace fs = std::filesystem;
using base::json::Value;

BoundaryWindow window_of(std::initializer_list<std::uint64_t> starts) {
  BoundaryWindow window;
  window.chapter = 1;
  std::uint64_t number = 10;
  for (const auto start : starts) window.lines.push_back({"L", number++, start});
  return window;
}

TEST(RefinedChapters, BestSplitFollowsTheSelectedLines) {
  // Lines L10..L15 at 0..250 s; the old boundary at 300 s has no line of its own.
  const BoundaryWindow w = window_of({200'000, 240'000, 280'000, 290'000, 310'000, 320'000});
  struct Case {
    const char* name;
    std::vector<std::int64_t> selected;
    std::uint64_t old_start;
    std::uint64_t previous;
    std::optional<std::uint64_t> moved_to;
  };
  const Case cases[] = {
      {"the topic changes at 280 s", {12, 13, 14, 15}, 300'000, 0, 280'000},
      {"numbers outside the window", {1, 99}, 300'000, 0, std::nullopt},
      {"everything selected moves to the first allowed line", {10, 11, 12, 13, 14, 15}, 300'000, 0, 200'000},
      {"a moved boundary before limits the splits", {10, 11, 12, 13, 14, 15}, 300'000, 250'000, 280'000},
      {"fewer than half after the old boundary", {12, 14}, 300'000, 0, std::nullopt},
      // Selecting L11 and L13..: splits before L11 and before L13 cost one each; L13 is nearer to
      // the old boundary (index 4).
      {"equal costs: the nearer split", {11, 13, 14, 15}, 300'000, 0, 290'000},
  };
  for (const Case& c : cases) EXPECT_EQ(best_split(w, c.selected, c.old_start, c.previous), c.moved_to) << c.name;
}

TEST(RefinedChapters, WindowsAndBudgets) {
  const std::vector<Chapter> chapters = {{"A", 0}, {"B", 300'000}, {"C", 400'000}};
  std::vector<NumberedLine> numbered;
  for (std::uint64_t i = 0; i < 50; ++i) numbered.push_back({std::string(99, 'x'), i + 1, i * 10'000});
  const auto window = boundary_window(chapters, 1, numbered, 1000);
  ASSERT_TRUE(window.has_value());
  // Ten lines of 100 bytes fit, the nearest to 300 s, in L-number order, all before chapter C.
  ASSERT_EQ(window->lines.size(), 10u);
  EXPECT_EQ(window->lines.front().start_ms, 250'000u);  // equal distances keep transcript order
  EXPECT_EQ(window->lines.back().start_ms, 340'000u);
  EXPECT_FALSE(boundary_window(chapters, 1, {}, 1000).has_value());
  using W = WriterAvailability;
  EXPECT_EQ(refine_window_budget(W{std::nullopt, kOnDeviceWriter}, 2000), 3000u);
  EXPECT_EQ(refine_window_budget(W{std::nullopt, kOnDeviceWriter}, 4096), 6000u);
  EXPECT_EQ(refine_window_budget(W{std::nullopt, 0}, 0), 6000u);
}

struct Meeting {
  support::TempDir dir;
  std::optional<support::ScopedEnv> fixture;
  RefineEnv env;
  std::vector<TranscriptEntry> lines;
  Meeting() {
    env.writers.availability = [] { return WriterAvailability{std::nullopt, kOnDeviceWriter}; };
    env.model_context = &tavrin_apple_intelligence_context_size;
    env.vocabulary = [] { return std::vector<std::string>{}; };
    env.quiet = QuietWatch{[] { return false; }, &base::steady_clock()};
    MeetingManifest manifest;
    manifest.id = "m1";
    manifest.status = MeetingStatus::complete;
    manifest.chapters = {{"Intro", 0}, {"Budget", 300'000}};
    EXPECT_TRUE(write_manifest(dir.path(), manifest).has_value());
    for (std::uint64_t s = 0; s < 600; s += 20)
      lines.push_back({MeetingSource::system, s * 1000, s * 1000 + 1000, "line " + std::to_string(s), {}, {}});
  }
  void script(const std::string& answers) {
    static int serial = 0;
    const fs::path path = dir / ("model" + std::to_string(++serial) + ".json");
    Value script = Value::parse(R"({"availability": 0, "context_size": 4096, "chapter_lines": )" + answers + "}");
    script["log"] = (dir / "calls.ndjson").string();
    support::write_file(path, script.dump());
    fixture.reset();
    fixture.emplace("TAVRIN_MODEL_FIXTURE", path.string());
  }
  std::size_t calls() const {
    std::ifstream in(dir / "calls.ndjson");
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  MeetingManifest stored() const { return read_manifest(dir.path()).value(); }
};

TEST(RefinedChapters, PassMovesTheBoundaryOnceAndRecordsIt) {
  Meeting m;
  // Lines every 20 s: L15 starts at 280 s; the answer selects it and every line after.
  std::string selected;
  for (int n = 15; n <= 30; ++n) selected += (selected.empty() ? "" : ",") + std::to_string(n);
  m.script(R"([{"answer": {"lines": [)" + selected + "]}}]");
  base::log::Capture log;
  const std::atomic<bool> stop{false};
  refine_chapters(m.dir.path(), m.lines, stop, m.env);
  const auto stored = m.stored();
  EXPECT_TRUE(stored.chapters_refined);
  EXPECT_EQ(stored.chapters.at(1).start_ms, 280'000u);
  const auto info = log.find("refined meeting chapters");
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].field("moved"), "1");
  EXPECT_EQ(info[0].field("calls"), "1");
  refine_chapters(m.dir.path(), m.lines, stop, m.env);  // refined already: no call
  EXPECT_EQ(m.calls(), 1u);
}

TEST(RefinedChapters, FailuresAndStopsRecordNothing) {
  for (const bool quitting : {false, true}) {
    Meeting m;
    m.script(R"([{"failure": "error", "description": "broken"}])");
    base::log::Capture log;
    const std::atomic<bool> stop{false};
    desktop::process_exit::QUITTING = quitting;
    refine_chapters(m.dir.path(), m.lines, stop, m.env);
    desktop::process_exit::QUITTING = false;
    EXPECT_FALSE(m.stored().chapters_refined);
    const auto warn = log.find("could not refine meeting chapters");
    ASSERT_EQ(warn.size(), 1u);
    if (quitting) {
      EXPECT_EQ(warn[0].field("error"), "the boundary pass stopped");
    }
    EXPECT_EQ(m.calls(), quitting ? 0u : 1u);
  }
}

TEST(RefinedChapters, AShownTitleThatChangesWithTheChapterLengthsRetitlesTheExport) {
  Meeting m;
  // The title shows the three longest chapters: before the pass Intro (300 s), Hiring (110 s) and
  // Travel (105 s); moving Budget's start to 280 s makes it 120 s, and Travel drops out.
  MeetingManifest manifest = m.stored();
  manifest.title = "Standup";
  manifest.stored_title_source = TitleSource::default_title;
  manifest.duration_ms = 615'000;
  manifest.chapters = {{"Intro", 0}, {"Budget", 300'000}, {"Hiring", 400'000}, {"Travel", 510'000}};
  ASSERT_EQ(manifest.display_title(), "Standup: Intro, Hiring, Travel");
  const fs::path markdown_path = m.dir / "Standup.md";
  const std::string markdown = "# Standup: Intro, Hiring, Travel\n\n## Transcript\n\nline 0\n";
  support::write_file(markdown_path, markdown);
  manifest.export_path = markdown_path.string();
  manifest.export_sha256 = durable::sha256_text(markdown);
  ASSERT_TRUE(write_manifest(m.dir.path(), manifest).has_value());
  // Lines every 20 s: L15 starts at 280 s, and Budget's window ends where Hiring starts.
  m.script(R"([{"answer": {"lines": [15, 16, 17, 18, 19, 20]}}])");
  const std::atomic<bool> stop{false};
  refine_chapters(m.dir.path(), m.lines, stop, m.env);
  const auto stored = m.stored();
  ASSERT_TRUE(stored.chapters_refined);
  EXPECT_EQ(stored.chapters.at(1).start_ms, 280'000u);
  EXPECT_EQ(stored.display_title(), "Standup: Intro, Budget, Hiring");
  const std::string retitled = support::read_file(markdown_path);
  EXPECT_EQ(retitled, "# Standup: Intro, Budget, Hiring\n\n## Transcript\n\nline 0\n");
  EXPECT_EQ(stored.export_sha256, durable::sha256_text(retitled));
}

}  // namespace
}  // namespace tavrin::meeting::notes
