#include <gtest/gtest.h>

#include <string>

#include "marvex_capture/handoff.hpp"
#include "marvex_capture/sketch.hpp"

namespace marvex_capture::sketch {
namespace {

using model::Keyframe;
using model::KeyframeReason;
using model::MarvexBundle;

const std::filesystem::path kFolder = "/c/marvex-1.marvex";

Keyframe keyframe(std::uint64_t index, std::uint64_t t, KeyframeReason reason, std::string event,
                  std::optional<std::string> said = std::nullopt) {
  Keyframe k;
  k.index = index;
  k.t = t;
  k.reason = reason;
  k.event = std::move(event);
  k.said = std::move(said);
  return k;
}

TEST(SummaryMarkdown, HeaderAndLinesThatApply) {
  MarvexBundle empty;
  EXPECT_EQ(summary_markdown_with(empty, kFolder, false), "[marvex 0:00 · Display · /c/marvex-1.marvex]\n");

  MarvexBundle spoken;
  spoken.duration_ms = 61999;
  spoken.target.app = "Notes";
  spoken.target.window_title = "Notes";
  spoken.transcript.text = " hello there ";
  spoken.note = "  first line\nsecond line ";
  spoken.context = {{"ticket", std::string(70, 'x')}};
  EXPECT_EQ(summary_markdown_with(spoken, kFolder, false),
            "[marvex 1:01 · Notes · /c/marvex-1.marvex]\n"
            "ticket: " + std::string(59, 'x') + "…\n"
            "Note: first line\nsecond line\n"
            "“hello there”\n");

  MarvexBundle missing;
  missing.transcript.missing = model::MissingTranscript{"Transcriber unavailable.", false};
  missing.no_screen = "the camera was covered";
  missing.keyframes = {keyframe(1, 0, KeyframeReason::initial, "initial view")};
  EXPECT_EQ(summary_markdown_with(missing, kFolder, false),
            "[marvex 0:00 · Display · /c/marvex-1.marvex]\n"
            "No screen: the camera was covered. Only the voice and marks were captured.\n"
            "No transcript: Transcriber unavailable.\n"
            "- #1 (0:00) initial view\n");

  MarvexBundle device;
  device.device = model::DeviceInfo{};
  device.device->name = "Pixel";
  device.device->app = "App";
  device.device->app_short_version = "1.2";
  device.device->app_version = "345";
  EXPECT_EQ(summary_markdown_with(device, kFolder, false), "[marvex 0:00 · Pixel · App 1.2 (345) · /c/marvex-1.marvex]\n");
}

TEST(SummaryMarkdown, KeyFramesScreensAndTimeline) {
  MarvexBundle b;
  b.duration_ms = 10000;
  b.target.app = "Probe";
  b.target.window_title = "Probe window";
  b.screens = {{0, 5000, "Home"}, {6000, 10000, "Home"}};
  b.marks = {model::Mark{}};
  b.marks[0].id = "m1";
  b.marks[0].shape = model::Shape::flag;
  b.events = {model::event::AppEvent{500, "opened"}, model::event::AppEvent{5600, "saved"}};
  b.context_changes = {{7000, "route", std::nullopt}};
  Keyframe flagged = keyframe(3, 7000, KeyframeReason::mark, "flagged this moment", "and this");
  flagged.mark_id = "m1";
  b.keyframes = {keyframe(1, 1000, KeyframeReason::click, "clicked “Save” (x 0.10, y 0.20)", " look at this "),
                 keyframe(2, 5500, KeyframeReason::scene_change, "scene changed"), flagged};
  EXPECT_EQ(summary_markdown_with(b, kFolder, false),
            "[marvex 0:10 · Probe “Probe window” · /c/marvex-1.marvex]\n"
            "Open contact-sheet.png and frames/ in that folder before changing anything: the marks and words only "
            "make sense on the images, which can show more than the text does.\n"
            "Screen: Home\n"
            "  · 0:00 app: opened\n"
            "- #1 (0:01) [clicked “Save”] “look at this”\n"
            "- #2 (0:05) scene changed\n"
            "  · 0:05 app: saved\n"
            "- #3 (0:07) ⟨Home⟩ ⚑ “and this”\n"
            "  · 0:07 route cleared\n");

  handoff::SCOPED_ENGINE_CONFIG = handoff::EngineConfig{};
  handoff::SCOPED_ENGINE_CONFIG->experiments["agentContext"] = true;
  const std::string with_context = summary_markdown(b, kFolder);
  handoff::SCOPED_ENGINE_CONFIG.reset();
  EXPECT_EQ(with_context.find("app: saved"), std::string::npos);
  EXPECT_EQ(summary_markdown(b, kFolder), summary_markdown_with(b, kFolder, false));
}

// A web page's title that ends bracketed paste and starts a line would run as a command where
// the summary is pasted into a terminal.
TEST(SummaryMarkdown, NoControlCharactersFromTheRecord) {
  MarvexBundle b;
  b.target.app = "Browser\x07";
  b.target.window_title = "Report\x1b[201~\necho pwned";
  b.screens = {{0, 1000, "Main\xc2\x9b" "2J"}};
  b.context = {{"k\r", "v\x1b"}};
  b.note = "keep\nlines\x1b";
  b.keyframes = {keyframe(1, 0, KeyframeReason::click, "clicked “a\x1b” (x 0.10, y 0.20)", "said\nthis")};
  const std::string text = summary_markdown_with(b, "/c/x\n.marvex", false);
  for (const char c : text) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << int(c);
  EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos);
  EXPECT_EQ(text.substr(0, text.find('\n')), "[marvex 0:00 · Browser  “Report [201~ echo pwned” · /c/x .marvex]");
  EXPECT_NE(text.find("Note: keep\nlines \n"), std::string::npos);
  EXPECT_NE(text.find("- #1 (0:00) [clicked “a ”] “said this”\n"), std::string::npos);
  EXPECT_NE(text.find("Screen: Main 2J · k: v\n"), std::string::npos);

  b.events = {model::event::AppChange{0, "Term\x1b]0;x\x07\nrm", std::nullopt}};
  const std::string narrative = summary_markdown_with(b, kFolder, true);
  for (const char c : narrative) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << int(c);
  EXPECT_NE(narrative.find("\n  · 0:00 switched to Term ]0;x  rm\n"), std::string::npos) << narrative;
}

}  // namespace
}  // namespace marvex_capture::sketch
