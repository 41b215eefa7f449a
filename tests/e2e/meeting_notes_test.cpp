// Meeting notes written by the desktop app: `tavrin app --hidden` under an X server and a sound
// server of the test's own records a meeting that the remote side speaks in, and the notes come
// from the scripted on-device model (TAVRIN_MODEL_FIXTURE) or the cloud stand-in. The results are
// read as a user reads them: the manifest and the exported Markdown, `tavrin logs`, `tavrin
// meetings list` and `tavrin mcp`.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "app_with_sound.hpp"
#include "support/meeting_audio.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::size_t times_in(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class MeetingNotesInTheApp : public AppWithSound {
 protected:
  void SetUp() override {
    AppWithSound::SetUp();
    if (IsSkipped()) return;
    const nlohmann::json model = {
        {"availability", 0},
        {"context_size", 4096},
        {"log", (data / "model.ndjson").string()},
        {"notes",
         {{{"answer",
            {{"title", "“**Quarterly plan: budget, hiring.**”"},
             {"summary", "- Budget approved.\n- Hiring starts in May. Next review in June."}}}}}}};
    support::write_file(data / "model.json", model.dump());
  }

  void summaries(std::string_view writer) {
    support::write_file(data / "settings.json",
                        R"({"language_detection": false, "meetings": {"summaries": ")" + std::string(writer) + R"("}})");
  }

  support::Launch launch(std::vector<std::string> args) {
    auto l = AppWithSound::launch(std::move(args));
    l.env["TAVRIN_MODEL_FIXTURE"] = (data / "model.json").string();
    return l;
  }

  // Starts the app, records a meeting titled "Standup" while the remote side speaks, and answers
  // the meeting's folder.
  fs::path record_with_speech(support::Child& app) {
    EXPECT_TRUE(support::eventually([&] { return app_ready(data.path()); }, 60s)) << app.err_so_far();
    const auto record = support::run(launch({"meetings", "record", "--title", "Standup"}));
    EXPECT_EQ(record.status, 0) << record.out << record.err << app.err_so_far();
    const fs::path meetings = data / "meetings";
    EXPECT_TRUE(support::eventually([&] { return fs::exists(meetings) && !fs::is_empty(meetings); }, 30s));
    if (!fs::exists(meetings) || fs::is_empty(meetings)) return {};
    const fs::path folder = fs::directory_iterator(meetings)->path();
    fs::create_directories(data / "speech");
    const auto remote = support::spoken_words(data / "speech", "Hello world, this is the remote side of the meeting");
    EXPECT_GT(remote.size(), 16000u) << "espeak-ng and sox make the remote speech; scripts/setup installs them";
    const fs::path remote_raw = support::write_raw_floats(data / "remote.raw", remote);
    // The speakers play once the meeting records what they play.
    EXPECT_TRUE(support::eventually([&] { return recorded_from("speakers.monitor"); }, 30s))
        << "nothing records the speakers\n" << server->pactl({"list", "short", "source-outputs"});
    {
      support::Child remote_play(support::paplay_raw("speakers", remote_raw));
      remote_play.wait();
    }
    std::this_thread::sleep_for(3s);
    return folder;
  }

  // The manifest once its notes carry a writer, within the time given.
  nlohmann::json notes_written(const fs::path& folder, std::chrono::seconds within) {
    nlohmann::json manifest;
    const bool written = support::eventually(
        [&] {
          manifest = nlohmann::json::parse(support::read_file(folder / "manifest.json"));
          return manifest.contains("notes") && manifest["notes"].is_object() && manifest["notes"].contains("written_by");
        },
        within);
    EXPECT_TRUE(written) << manifest.dump() << support::read_file(data / "logs" / "process.log");
    return manifest;
  }

  std::vector<nlohmann::json> model_calls() const { return json_lines(data / "model.ndjson"); }
};

TEST_F(MeetingNotesInTheApp, TheOnDeviceModelWritesNotesWhenTheMeetingCompletes) {
  summaries("mac");
  support::Child app(launch({"app", "--hidden"}));
  const fs::path folder = record_with_speech(app);
  ASSERT_FALSE(folder.empty());
  const auto stop = support::run(launch({"meetings", "stop"}));
  ASSERT_EQ(stop.status, 0) << stop.err;

  const nlohmann::json manifest = notes_written(folder, 60s);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(manifest["status"], "complete");
  EXPECT_EQ(manifest["notes"]["written_by"], (nlohmann::json{{"writer", "apple_intelligence"}})) << manifest.dump();
  EXPECT_EQ(manifest["notes"]["title"], "Quarterly plan: budget, hiring");
  EXPECT_EQ(manifest["notes"]["summary"], "Budget approved. Hiring starts in May.");
  EXPECT_TRUE(!manifest.contains("notes_error") || manifest["notes_error"].is_null()) << manifest.dump();
  // The title is the user's, so the export keeps its heading; the notes stand right before the
  // transcript.
  EXPECT_EQ(manifest["title"], "Standup");
  ASSERT_TRUE(manifest["export_path"].is_string()) << manifest.dump();
  const std::string markdown = support::read_file(manifest["export_path"].get<std::string>());
  EXPECT_TRUE(markdown.starts_with("# Standup\n")) << markdown;
  EXPECT_NE(markdown.find("_Written on this computer by the on-device model; the transcript below has the details._"), std::string::npos) << markdown;
  EXPECT_NE(markdown.find("<!-- /tavrin:notes -->\n\n## Transcript\n"), std::string::npos) << markdown;

  const auto calls = model_calls();
  std::size_t notes_calls = 0;
  for (const auto& call : calls) notes_calls += call["function"] == "notes";
  EXPECT_EQ(notes_calls, 1u);
  const auto logs = support::run(launch({"logs", "--process"}));
  EXPECT_EQ(logs.status, 0) << logs.err;
  EXPECT_EQ(times_in(logs.out, "generated meeting notes"), 1u) << logs.out;

  if (HasFailure()) std::cerr << support::read_file(data / "logs" / "process.log");
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(30s).status, 0);
}

TEST_F(MeetingNotesInTheApp, AMeetingFinishedAtLaunchGetsCloudNotesThatMcpReads) {
  summaries("tavrin");
  fs::path folder;
  {
    support::Child app(launch({"app", "--hidden"}));
    folder = record_with_speech(app);
    ASSERT_FALSE(folder.empty());
    // A quit that gives the final transcript no time leaves the meeting to the next start.
    app.signal(SIGKILL);
    EXPECT_EQ(app.wait(30s).signal, SIGKILL);
  }
  ASSERT_EQ(nlohmann::json::parse(support::read_file(folder / "manifest.json"))["status"], "recording");

  support::Child again(launch({"app", "--hidden"}));
  const nlohmann::json manifest = notes_written(folder, 120s);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(manifest["status"], "complete");
  EXPECT_EQ(manifest["notes"]["title"], "");
  EXPECT_EQ(manifest["notes"]["summary"], "A short meeting.");
  EXPECT_EQ(manifest["notes"]["written_by"], (nlohmann::json{{"writer", "tavrin"}})) << manifest.dump();
  EXPECT_EQ(standin.requests("POST", "/api/v1/summarize").size(), 1u);
  EXPECT_TRUE(model_calls().empty());

  auto mcp = tavrin_launch(data.path(), {"mcp"});
  mcp.stdin_text =
      nlohmann::json{{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"},
                     {"params", {{"protocolVersion", "2025-06-18"}, {"capabilities", nlohmann::json::object()},
                                 {"clientInfo", {{"name", "test"}, {"version", "1"}}}}}}.dump() + "\n" +
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})" + "\n" +
      nlohmann::json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                     {"params", {{"name", "get_meeting_notes"}, {"arguments", {{"meeting_id", manifest["id"]}}}}}}.dump() +
      "\n";
  const auto out = support::run(mcp);
  ASSERT_EQ(out.status, 0) << out.err;
  std::string text;
  std::istringstream lines(out.out);
  for (std::string line; std::getline(lines, line);) {
    const auto answer = nlohmann::json::parse(line);
    if (answer.value("id", -1) == 1) text = answer["result"]["content"][0]["text"].get<std::string>();
  }
  const auto second = text.find('\n');
  ASSERT_NE(second, std::string::npos) << out.out;
  EXPECT_TRUE(text.substr(second + 1).starts_with("Tavrin title and summary, generated ")) << text;

  if (HasFailure()) std::cerr << support::read_file(data / "logs" / "process.log");
  again.signal(SIGTERM);
  EXPECT_EQ(again.wait(30s).status, 0);
}

TEST_F(MeetingNotesInTheApp, ARecordingWithoutATitleTakesTheProvisionalTitleTheModelWrites) {
  support::write_file(data / "settings.json",
                      R"({"language_detection": false, "meetings": {"summaries": "mac", "live_transcript": true}})");
  // The model names the meeting while it records; the second answer is for the notes after it.
  const nlohmann::json model = {
      {"availability", 0},
      {"context_size", 4096},
      {"log", (data / "model.ndjson").string()},
      {"notes", {{{"answer", {{"title", "Budget review"}, {"summary", ""}}}},
                 {{"answer", {{"title", "Budget review"}, {"summary", "The budget was reviewed."}}}}}}};
  support::write_file(data / "model.json", model.dump());
  // The live transcription answers the first audio it hears with 600 words in six lines.
  nlohmann::json lines = nlohmann::json::array();
  for (int line = 0; line < 6; ++line) {
    std::string text;
    for (int word = 0; word < 100; ++word) text += (word ? " budget" : "Budget") + std::to_string(line * 100 + word);
    lines.push_back({{"text", text + "."}});
  }
  const nlohmann::json live = {{"ws", {{{"receive", 1}}, {{"send", nlohmann::json{{"lines", lines}}.dump()}}, {{"receive", 100000}}}}};
  standin.script("GET", "/api/asr", {live, live});

  support::Child app(launch({"app", "--hidden"}));
  ASSERT_TRUE(support::eventually([&] { return app_ready(data.path()); }, 60s)) << app.err_so_far();
  const auto record = support::run(launch({"meetings", "record"}));
  ASSERT_EQ(record.status, 0) << record.out << record.err << app.err_so_far();
  const fs::path meetings = data / "meetings";
  ASSERT_TRUE(support::eventually([&] { return fs::exists(meetings) && !fs::is_empty(meetings); }, 30s));
  fs::create_directories(data / "speech");
  const auto remote = support::spoken_words(data / "speech", "Hello world, this is the remote side of the meeting");
  ASSERT_GT(remote.size(), 16000u) << "espeak-ng and sox make the remote speech; scripts/setup installs them";
  const fs::path remote_raw = support::write_raw_floats(data / "remote.raw", remote);
  // The remote side keeps talking until the title is in.
  std::jthread player = support::play_on_repeat("speakers", remote_raw);

  std::string listed;
  const bool titled = support::eventually(
      [&] {
        listed = support::run(launch({"meetings", "list"})).out;
        return listed.find("Budget review") != std::string::npos;
      },
      30s);
  player.request_stop();
  EXPECT_TRUE(titled) << listed << support::read_file(data / "logs" / "process.log");
  constexpr std::string_view kTitleInstructions =
      "You name meetings from the first part of their transcript. Each line starts with a timestamp and a speaker "
      "label: You is the person who recorded the meeting, and Them is one or more other participants. Write one short, "
      "specific title naming the main topic. Use only what the transcript says.";
  bool asked = false;
  for (const auto& call : model_calls()) asked = asked || call["instructions"] == kTitleInstructions;
  EXPECT_TRUE(asked) << support::read_file(data / "model.ndjson");

  player.join();
  const auto stop = support::run(launch({"meetings", "stop"}));
  EXPECT_EQ(stop.status, 0) << stop.err;
  if (HasFailure()) std::cerr << support::read_file(data / "logs" / "process.log");
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(60s).status, 0);
}

}  // namespace
