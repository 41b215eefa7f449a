#include "control/cli/replies.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <functional>

namespace tavrin::control::cli {
namespace {

class ReplyTexts : public ::testing::Test {
 protected:
  ReplyTexts() {
    const char* tz = std::getenv("TZ");
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  ~ReplyTexts() override {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(ReplyTexts, CaptureRows) {
  // 2026-12-16 09:05 UTC.
  const std::uint64_t at = 1'797'411'900'000ULL;
  std::vector<MarvexCaptureSummary> captures{{"cap-1", "/b", at, 125'000, "screen", std::nullopt, 12},
                                             {"cap-2", "/b", at, 59'999, "window", "Firefox", 1},
                                             {"cap-3", "/b", at, 3'600'000, "screen", std::nullopt, 0},
                                             {"cap-4", "/b", at, 5'000, "screen", std::nullopt, 0,
                                              "Tavrin stopped while the capture was recording"}};
  EXPECT_EQ(captures_text(captures),
            "cap-1  2026-12-16 09:05  2:05  screen  12 words\n"
            "cap-2  2026-12-16 09:05  0:59  window · Firefox  1 words\n"
            "cap-3  2026-12-16 09:05  60:00  screen  0 words\n"
            "cap-4  2026-12-16 09:05  0:05  screen  0 words  interrupted: Tavrin stopped while the capture was recording\n");
  EXPECT_EQ(captures_text({}), "");
}

TEST_F(ReplyTexts, VocabularyAndReplacements) {
  EXPECT_EQ(vocabulary_text({{"Tavrin", {}}, {"Kivra", {"keev ra", "kiwra"}}}),
            "Tavrin\nKivra  (sounds like keev ra, kiwra)\n");
  EXPECT_EQ(replacements_text({{"tav rin", "Tavrin"}}), "tav rin → Tavrin\n");
  EXPECT_EQ(vocabulary_text({}), "");
  EXPECT_EQ(finish(std::nullopt), 0);
  EXPECT_EQ(finish(base::Report("cause").context("failed")), 1);
}

SettingValue setting(std::string key, base::json::Value value, bool writable = true, bool available = true) {
  SettingValue out;
  out.key = std::move(key);
  out.value = std::move(value);
  out.writable = writable;
  out.available = available;
  return out;
}

TEST_F(ReplyTexts, SettingValuesAndRows) {
  EXPECT_EQ(settings_text({setting("a", "text")}), "text\n");
  EXPECT_EQ(settings_text({setting("a", nullptr)}), "none\n");
  EXPECT_EQ(settings_text({setting("a", base::json::Value::array({"a", "b"}))}), "[\"a\",\"b\"]\n");
  // One entry alone is never cut.
  EXPECT_EQ(settings_text({setting("a", std::string(61, 'x'))}), std::string(61, 'x') + "\n");
  EXPECT_EQ(settings_text({}), "");

  const std::string key30(30, 'k');
  const std::string sixty(60, 'v');
  // 61 bytes but only 59 characters: past 60 bytes, so marked as cut though every character stays.
  const std::string wide = std::string(57, 'w') + "õõ";
  ASSERT_EQ(wide.size(), 61U);
  EXPECT_EQ(settings_text({setting(key30, sixty), setting("b", wide, false), setting("c", true, false, false),
                           setting("d", 0.5, true, false)}),
            key30 + "  " + sixty + "\n" +                                      //
                "b" + std::string(29, ' ') + "  " + std::string(57, 'w') + "õõ…  (read-only)\n" +  //
                "c" + std::string(29, ' ') + "  true  (not on this OS)\n" +    //
                "d" + std::string(29, ' ') + "  0.5  (not on this OS)\n");
  const std::string long_value = std::string(58, 'w') + "õõ";
  EXPECT_EQ(settings_text({setting("a", long_value), setting("b", 1)}), "a  " + std::string(58, 'w') + "õ…\nb  1\n");
}

StatusReport sample_status() {
  StatusReport s;
  s.app_version = "1.0.4";
  s.pid = 4242;
  s.memory_footprint_bytes = 123'999'999;
  s.listener = {true, "Listening", {}};
  s.capture = {CaptureState::idle, RecordingKind::dictation, 2};
  s.meeting = {"recording", "Weekly sync", 3725};
  s.model = {"tavrin", "Tavrin", "et", false, "offline"};
  s.speech_detector = "";
  s.features = {true, false, "week"};
  s.permissions = permission_report("needs-settings", "ready", false);
  s.window = {true, "history"};
  s.update = "current";
  s.labs = {"copy-only", "smart-spacing"};
  return s;
}

TEST_F(ReplyTexts, StatusLines) {
  EXPECT_EQ(status_text(sample_status()),
            "Tavrin 1.0.4 (pid 4242, 123 MB)\n"
            "Listener     running: Listening\n"
            "Capture      recording dictation (2 pending)\n"
            "Meeting      recording “Weekly sync” for 1:02:05\n"
            "Model        Tavrin (et), not signed in; error: offline\n"
            "Speech       speech detector: unknown\n"
            "Features     meetings on, release mic while idle off, history week\n"
            "Permissions  microphone needs-settings, accessibility ready, model missing\n"
            "Window       open (history)\n"
            "Update       current\n"
            "Labs         copy-only, smart-spacing\n");
  struct Case {
    const char* name;
    std::function<void(StatusReport&)> change;
    int line;  // counting from 0
    std::string text;
  } cases[] = {
      {"no footprint", [](StatusReport& s) { s.memory_footprint_bytes.reset(); }, 0, "Tavrin 1.0.4 (pid 4242)"},
      {"waiting listener", [](StatusReport& s) { s.listener.running = false; }, 1, "Listener     waiting: Listening"},
      {"idle capture", [](StatusReport& s) { s.capture = {CaptureState::transcribing, std::nullopt, 0}; }, 2,
       "Capture      transcribing"},
      {"under an hour", [](StatusReport& s) { s.meeting.elapsed_seconds = 59; }, 3,
       "Meeting      recording “Weekly sync” for 0:59"},
      {"no title", [](StatusReport& s) { s.meeting = {"idle", std::nullopt, std::nullopt}; }, 3, "Meeting      idle"},
      {"meetings off", [](StatusReport& s) { s.meeting.title.reset(); s.features.meetings = false; }, 3,
       "Meeting      off"},
      {"signed in", [](StatusReport& s) { s.model.installed = true; s.model.error.reset(); }, 4,
       "Model        Tavrin (et)"},
      {"detector", [](StatusReport& s) { s.speech_detector = "ready"; }, 5, "Speech       speech detector: ready"},
      {"permissions", [](StatusReport& s) { s.permissions.ready = true; }, 7, "Permissions  ready"},
      {"closed", [](StatusReport& s) { s.window = {false, "history"}; }, 8, "Window       closed"},
      {"open", [](StatusReport& s) { s.window.pane.reset(); }, 8, "Window       open"},
      {"no labs", [](StatusReport& s) { s.labs.clear(); }, 10, "Labs         none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto status = sample_status();
    c.change(status);
    const std::string text = status_text(status);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
      const auto end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    ASSERT_EQ(lines.size(), 11U);
    EXPECT_EQ(lines[static_cast<std::size_t>(c.line)], c.text);
  }
}

TEST_F(ReplyTexts, CaptureStateAndDetail) {
  MarvexCaptureStatus recording{false, MarvexCaptureState::recording, "/c/one", 1500, {"/c/zero"},
                                MarvexCaptureOutcome{"/c/prev", "done", 12, 0, std::nullopt}};
  EXPECT_EQ(capture_state_text(recording), "Capturing into /c/one (1500 ms)\nWriting /c/zero\nLast: /c/prev done, 12 words\n");
  recording.changed = true;
  recording.elapsed_ms.reset();
  recording.finishing.clear();
  recording.last = MarvexCaptureOutcome{"/c/prev", "partial", std::nullopt, 3, "no audio"};
  EXPECT_EQ(capture_state_text(recording), "Capturing into /c/one\nLast: /c/prev partial, 3 audio gaps, no transcript (no audio)\n");
  EXPECT_EQ(capture_state_text({true, MarvexCaptureState::idle, "/c/one", std::nullopt, {}, std::nullopt}),
            "Ended the capture /c/one\n");
  EXPECT_EQ(capture_state_text({}), "No capture is recording\n");
  // The answer to a cancel names the capture as cancelled and nothing as being written.
  EXPECT_EQ(capture_state_text({true, MarvexCaptureState::idle, "/c/one", std::nullopt, {"/c/zero"},
                                MarvexCaptureOutcome{"/c/one", "cancelled", std::nullopt, std::nullopt, std::nullopt}}),
            "Cancelled the capture /c/one; nothing of it was kept\nWriting /c/zero\n");

  MarvexCaptureDetail detail;
  detail.summary = {"cap-1", "/c/cap-1", 1'797'411'900'000ULL, 61'500, "window", "Firefox", 3};
  detail.window_title = "Docs";
  detail.marks = 2;
  detail.keyframes = 5;
  detail.video = "/c/cap-1/video.mp4";
  detail.contact_sheet = "/c/cap-1/sheet.png";
  detail.note = "look here";
  detail.transcript = "  three words here \n";
  EXPECT_EQ(capture_detail_text(detail),
            "cap-1  2026-12-16 09:05  1:01  window · Firefox  3 words\n/c/cap-1\nWindow: Docs\n2 marks, 5 keyframes\n"
            "Video: /c/cap-1/video.mp4\nContact sheet: /c/cap-1/sheet.png\n\nNote: look here\n\nthree words here\n");
  detail.transcript = " \n";
  detail.note.reset();
  detail.window_title.reset();
  detail.video.reset();
  detail.contact_sheet.reset();
  detail.summary.duration_ms = 3'000;
  detail.summary.app.reset();
  EXPECT_EQ(capture_detail_text(detail), "cap-1  2026-12-16 09:05  0:03  window  3 words\n/c/cap-1\n2 marks, 5 keyframes\n\nNo words\n");
  detail.missing_transcript = "muted";
  EXPECT_EQ(capture_detail_text(detail).substr(capture_detail_text(detail).find("\n\n")), "\n\nNo transcript: muted\n");
}

TEST_F(ReplyTexts, PrintedRepliesAndTheirExitCodes) {
  struct Case {
    const char* name;
    ControlResponse reply;
    bool json;
    int code;
    std::string out;
    std::string err;
  } cases[] = {
      {"not running", error_reply("not-running", "Tavrin is not running; run `tavrin start`"), false, 3, "",
       "tavrin: Tavrin is not running; run `tavrin start`\n"},
      {"not running as JSON", error_reply("not-running", "gone"), true, 3,
       "{\n  \"version\": 5,\n  \"status\": \"error\",\n  \"code\": \"not-running\",\n  \"message\": \"gone\"\n}\n", ""},
      {"no speech", error_reply("no-speech", "no speech was recorded; nothing to print"), false, 4, "",
       "tavrin: no speech was recorded; nothing to print\n"},
      {"failed", error_reply("failed", "T: E"), false, 1, "", "tavrin: T: E\n"},
      {"done from an older app", ControlResponse{3, payload::Done{"Quitting Tavrin", true}}, true, 0,
       "{\n  \"version\": 5,\n  \"status\": \"done\",\n  \"message\": \"Quitting Tavrin\",\n  \"changed\": true\n}\n", ""},
      {"transcript", ControlResponse{CONTROL_VERSION, payload::Transcript{"hello"}}, false, 0, "hello\n", ""},
      {"empty vocabulary", ControlResponse{CONTROL_VERSION, payload::Vocabulary{}}, false, 0,
       "The vocabulary is empty; `tavrin vocabulary add <term>` adds one\n", ""},
      {"empty replacements", ControlResponse{CONTROL_VERSION, payload::Replacements{}}, false, 0,
       "Replace words is empty; `tavrin replacements add <heard> <pasted>` adds a pair\n", ""},
      {"no captures", ControlResponse{CONTROL_VERSION, payload::MarvexCaptures{}}, false, 0, "No captures\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(print_reply(c.reply, c.json), c.code);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
  }
}

// What the running app answers holds names from outside: an application, a window title, a mode,
// a bundle path, a vocabulary term, a meeting's title, a model's error. Each is one line of the
// reply, so the same reply with plain names and with names holding every control class prints
// the same number of lines, and its JSON form parses back to the names.
TEST_F(ReplyTexts, OutsideNamesForgeNoLine) {
  const std::string hostile = std::string("\nforged\r\x1b]0;t\x07") + std::string(1, '\0') + "\x7f\u0085\u202E\n";
  struct Row {
    const char* name;
    std::function<ControlPayload(const std::string&)> reply;
  };
  const Row rows[] = {
      {"annotate list",
       [](const std::string& n) -> ControlPayload {
         return payload::MarvexCaptures{{{"cap" + n, "/b" + n, 1'797'411'900'000ULL, 5'000, "window" + n, "App" + n, 3,
                                          "stopped" + n}}};
       }},
      {"annotate show",
       [](const std::string& n) -> ControlPayload {
         MarvexCaptureDetail d;
         d.summary = {"cap" + n, "/b" + n, 1'797'411'900'000ULL, 5'000, "window" + n, "App" + n, 3};
         d.window_title = "Docs" + n;
         d.video = "/b/video" + n;
         d.audio = "/b/audio" + n;
         d.contact_sheet = "/b/sheet" + n;
         d.transcript = "three words here";
         return d;
       }},
      {"annotate status",
       [](const std::string& n) -> ControlPayload {
         return MarvexCaptureStatus{false, MarvexCaptureState::recording, "/c/one" + n, 5, {"/c/zero" + n},
                                    MarvexCaptureOutcome{"/c/prev" + n, "done" + n, 1, 0, "muted" + n}};
       }},
      {"vocabulary", [](const std::string& n) -> ControlPayload { return payload::Vocabulary{{{"Term" + n, {"t" + n}}}}; }},
      {"replacements",
       [](const std::string& n) -> ControlPayload { return payload::Replacements{{{"heard" + n, "pasted" + n}}}; }},
      {"settings",
       [](const std::string& n) -> ControlPayload {
         return payload::Settings{{setting("a.b", "value" + n), setting("c", "other" + n)}};
       }},
      {"status",
       [](const std::string& n) -> ControlPayload {
         StatusReport s;
         s.listener = {true, "Enabled" + n, {}};
         s.features.meetings = true;
         s.meeting = {"recording" + n, "Sync" + n, 5};
         s.model = {"id", "model" + n, "en" + n, false, "broken" + n};
         s.speech_detector = "detector" + n;
         s.window = {true, "pane" + n};
         s.labs = {"lab" + n};
         return s;
       }},
  };
  const auto printed = [](const ControlPayload& payload, bool json) {
    testing::internal::CaptureStdout();
    (void)print_reply(ControlResponse{CONTROL_VERSION, payload}, json);
    return testing::internal::GetCapturedStdout();
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string plain = printed(row.reply(""), false);
    const std::string text = printed(row.reply(hostile), false);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(plain.begin(), plain.end(), '\n')) << text;
    for (const std::string bad : {"\r", "\x1b", "\x07", "\x7f", "\u0085", "\u202E"}) {
      EXPECT_EQ(text.find(bad), std::string::npos) << text;
    }
    EXPECT_EQ(text.find(std::string(1, '\0')), std::string::npos) << text;
    const std::string json = printed(row.reply(hostile), true);
    const auto parsed = base::json::parse(json);
    ASSERT_TRUE(parsed) << json;
    EXPECT_NE(base::json::to_text(*parsed, base::json::Style::compact).find("\\nforged\\r\\u001b]0;t\\u0007\\u0000"),
              std::string::npos)
        << json;
  }
}

}  // namespace
}  // namespace tavrin::control::cli
