// The offline readers as a user meets them: `tavrin history` and `tavrin meetings` on a data
// folder with a history, a finished meeting, one still recording and one broken, and the proof
// that reading leaves the folder exactly as it was.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "support/nlohmann_json.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"
#include "tavrin_launch.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMarch4 = 1'772'608'502'000;  // 2026-03-04T07:15:02Z

std::string manifest(const std::string& id, std::uint64_t created, const std::string& status, const std::string& title) {
  return R"({"schema_version":1,"id":")" + id + R"(","title":")" + title + R"(","status":")" + status +
         R"(","created_at_ms":)" + std::to_string(created) +
         R"(,"system":{"file":"system.wav","samples":0,"dropped_packets":0},)"
         R"("microphone":{"file":"microphone.wav","samples":0,"dropped_packets":0}})";
}

// Every name under the folder with its mode and contents.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::string value = std::to_string(st.st_mode) + ":";
    if (e.is_regular_file()) value += support::read_file(e.path());
    out[fs::relative(e.path(), root).string()] = value;
  }
  return out;
}

class OfflineReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string entries;
    const char* apps[] = {"Slack", "SLACK", "Slack Beta", "Mail", "Slack"};
    for (int i = 0; i < 5; ++i) {
      entries += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i + 1) + R"(,"timestamp_ms":)" +
                 std::to_string(kMarch4 - static_cast<std::uint64_t>(4 - i) * 60'000) +
                 R"(,"kind":"dictation","raw_text":"hello budget )" + std::to_string(i) +
                 R"(","final_text":"Entry )" + std::to_string(i) + R"(","application":")" + apps[i] +
                 R"(","processing":{"profile":"default","latency_ms":1}})";
    }
    support::write_file(data() / "history.json", R"({"version":1,"next_id":6,"entries":[)" + entries + "]}");
    const fs::path meetings = data() / "meetings";
    fs::create_directories(meetings / "done");
    support::write_file(meetings / "done" / "manifest.json", manifest("done", kMarch4, "complete", "Budget review"));
    support::write_file(meetings / "done" / "transcript.ndjson",
                        R"({"source":"microphone","start_ms":1500,"end_ms":4000,"text":"Hello"})"
                        "\n"
                        R"({"source":"system","start_ms":70000,"end_ms":72000,"text":"We need a budget.","name":"Ann"})"
                        "\n");
    fs::create_directories(meetings / "live");
    support::write_file(meetings / "live" / "manifest.json",
                        manifest("live", kMarch4 - 3'600'000, "recording", "Standup"));
    lock_ = ::open((meetings / "live" / "active.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock_, 0);
    ASSERT_EQ(::flock(lock_, LOCK_EX | LOCK_NB), 0);
    fs::create_directories(meetings / "broken");
    support::write_file(meetings / "broken" / "manifest.json", "{");
  }
  void TearDown() override {
    if (lock_ >= 0) ::close(lock_);
  }
  support::Launch tavrin(std::vector<std::string> args) const {
    support::Launch launch = tavrin_launch(data_.path(), std::move(args));
    launch.env["TZ"] = "EET-2";
    return launch;
  }
  fs::path data() const { return data_.path(); }
  void labs(const std::string& features) const {
    support::write_file(data() / "settings.json", R"({"labs":{)" + features + "}}");
  }
  support::TempDir data_;
  int lock_ = -1;
};

TEST_F(OfflineReaders, HistoryListingAndSearch) {
  const auto before = snapshot(data());
  const auto listed = support::run(tavrin({"history", "--limit", "1"}));
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out,
            "2026-03-04T09:15:02+02:00 · Slack · default\nEntry 4\n"
            "More matches; raise --limit or narrow the time range.\n");
  const auto json = support::run(tavrin({"history", "--json", "--limit", "1"}));
  EXPECT_NE(json.out.find("\"truncated\": true"), std::string::npos) << json.out;
  const auto slack = support::run(tavrin({"history", "--app", "slack", "--grep", "HELLO", "--since", "  "}));
  EXPECT_EQ(slack.status, 0) << slack.err;
  for (const char* text : {"Entry 0", "Entry 1", "Entry 4"}) EXPECT_NE(slack.out.find(text), std::string::npos) << text;
  EXPECT_EQ(slack.out.find("Entry 2"), std::string::npos);  // "Slack Beta" is another app

  const auto search = support::run(tavrin({"history", "--search", "budget", "--json"}));
  EXPECT_EQ(search.status, 0) << search.err;
  EXPECT_NE(search.out.find("\"score\": "), std::string::npos) << search.out;
  EXPECT_NE(search.out.find("\"snippet\": \"hello budget"), std::string::npos) << search.out;
  const auto words = support::run(tavrin({"history", "--search", "?!"}));
  EXPECT_EQ(words.status, 1);
  EXPECT_EQ(words.err, "tavrin: The search query has no words.\n");
  EXPECT_TRUE(words.out.empty());
  EXPECT_EQ(snapshot(data()), before);
}

TEST_F(OfflineReaders, MeetingCommandsReadWithoutWriting) {
  const auto before = snapshot(data());
  const auto list = support::run(tavrin({"meetings", "list", "--json"}));
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("\"in_progress\": true"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("\"id\": \"broken\""), std::string::npos) << list.out;
  EXPECT_LT(list.out.find("\"application\""), list.out.find("\"duration_ms\""));

  const auto range = support::run(tavrin({"meetings", "show", "latest", "--json", "--from", "1:00"}));
  EXPECT_EQ(range.status, 0) << range.err;
  EXPECT_NE(range.out.find("\"range\": {\n    \"from_ms\": 60000,\n    \"to_ms\": null\n  }"), std::string::npos)
      << range.out;

  const std::string labs_off =
      "tavrin: Subtitle export is a Labs feature and is off. Turn it on with `tavrin labs on subtitle-export` or in "
      "Settings › Labs.\n";
  const auto srt_off = support::run(tavrin({"meetings", "show", "latest", "--srt"}));
  EXPECT_EQ(srt_off.status, 1);
  EXPECT_EQ(srt_off.err, labs_off);

  const auto nosuch = support::run(tavrin({"meetings", "show", "nosuch"}));
  EXPECT_EQ(nosuch.err, "tavrin: No meeting with id nosuch. Use list_meetings to find meeting ids.\n");
  const auto chapters = support::run(tavrin({"meetings", "chapters", "done", "--json"}));
  EXPECT_NE(chapters.out.find("\"chapters\": []"), std::string::npos) << chapters.out;
  EXPECT_NE(chapters.out.find("\"refined\": false"), std::string::npos) << chapters.out;
  const auto search = support::run(tavrin({"meetings", "search", "budget"}));
  EXPECT_EQ(search.status, 0) << search.err;
  EXPECT_NE(search.out.find("    hit: We need a **budget**.\n"), std::string::npos) << search.out;
  EXPECT_EQ(snapshot(data()), before);

  labs(R"("subtitle_export":true)");
  const auto srt = support::run(tavrin({"meetings", "show", "done", "--srt"}));
  EXPECT_EQ(srt.status, 0) << srt.err;
  EXPECT_EQ(srt.out, support::read_file(support::in_tree("tests/e2e/golden/meeting.srt")));
}

// A failed meeting whose stored title would clear the screen: the terminal gets the error and the
// title with its escape sequence written out, the JSON both as they are stored.
TEST_F(OfflineReaders, FailedMeetingWithAHostileTitle) {
  const fs::path folder = data() / "meetings" / "failed";
  fs::create_directories(folder);
  std::string text = manifest("failed", kMarch4 + 60'000, "failed", R"(Wipe\u001b[2J\u202e)");
  text.insert(text.size() - 1, R"(,"error":"Couldn't reach 127.0.0.1: the connection failed")");
  support::write_file(folder / "manifest.json", text);

  const auto list = support::run(tavrin({"meetings", "list"}));
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find(R"(- failed · "Wipe\u{1b}[2J\u{202e}" · )"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("  error: Couldn't reach 127.0.0.1: the connection failed\n"), std::string::npos) << list.out;
  const auto show = support::run(tavrin({"meetings", "show", "failed"}));
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(show.out.rfind("# Wipe\\u{1b}[2J\\u{202e}\n", 0), 0u) << show.out;
  EXPECT_NE(show.out.find("- Error: Couldn't reach 127.0.0.1: the connection failed\n"), std::string::npos) << show.out;
  for (const std::string& out : {list.out, show.out}) {
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(out.find("\u202E"), std::string::npos);
  }
  const auto json = support::run(tavrin({"meetings", "show", "failed", "--json"}));
  EXPECT_NE(json.out.find("\"title\": \"Wipe\\u001b[2J\\u202e\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"error\": \"Couldn't reach 127.0.0.1: the connection failed\""), std::string::npos)
      << json.out;
}

// Everything a meeting folder holds may come from outside: an agent wrote the notes, a calendar
// or a speaker menu the names, the cloud the lines. Each field below holds the characters that
// drive a terminal (an OSC title sequence ended by BEL, a clear-screen, NUL, CR, DEL, a C1 control
// and a right-to-left override), and no command prints one of them as it is; the JSON forms carry
// the same text in JSON's escapes.
TEST_F(OfflineReaders, NoCommandPrintsAMeetingsControlCharacters) {
  const std::string hostile = std::string("\x1b]0;owned\x07\x1b[2J") + std::string(1, '\0') + "\r\x7f\u0085\u202E";
  const fs::path folder = data() / "meetings" / "hostile";
  fs::create_directories(folder);
  nlohmann::json m = nlohmann::json::parse(manifest("hostile", kMarch4 + 120'000, "complete", "Plan"));
  m["title"] = "Plan " + hostile;
  m["notes"] = {{"title", "Notes " + hostile},
                {"summary", "We agreed the budget. " + hostile},
                {"generated_at_ms", kMarch4 + 200'000},
                {"written_by", {{"writer", "agent"}, {"name", "Agent " + hostile}}}};
  m["chapters"] = {{{"title", "Opening " + hostile}, {"start_ms", 0}, {"summary", "Chapter " + hostile}}};
  support::write_file(folder / "manifest.json", m.dump());
  const nlohmann::json line = {{"source", "system"}, {"start_ms", 1000}, {"end_ms", 3000},
                               {"text", "The budget line " + hostile}, {"name", "Ann " + hostile}};
  support::write_file(folder / "transcript.ndjson", line.dump() + "\n");
  labs(R"("subtitle_export":true)");

  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> shows;  // what the output must still say, escaped
  };
  const Row rows[] = {
      {"show", {"meetings", "show", "hostile"},
       {"Plan \\u{1b}]0;owned\\u{7}", "We agreed the budget.", "Written by Agent ", "The budget line ", "Ann "}},
      {"show --srt", {"meetings", "show", "hostile", "--srt"}, {"Ann ", "The budget line "}},
      {"show --vtt", {"meetings", "show", "hostile", "--vtt"}, {"<v Ann ", "The budget line "}},
      {"search", {"meetings", "search", "budget"}, {"Plan ", "budget"}},
      {"list", {"meetings", "list"}, {"Plan \\u{1b}]0;owned"}},
      {"chapters", {"meetings", "chapters", "hostile"}, {"Opening ", "Chapter "}},
  };
  const std::string raw[] = {"\x1b", "\x07", std::string(1, '\0'), "\r", "\x7f", "\u0085", "\u202E"};
  for (const Row& row : rows) {
    const auto ran = support::run(tavrin(row.args));
    EXPECT_EQ(ran.status, 0) << row.name << ": " << ran.err;
    for (const std::string& text : row.shows) EXPECT_NE(ran.out.find(text), std::string::npos) << row.name << ": " << text << "\n" << ran.out;
    for (const std::string& bad : raw) {
      EXPECT_EQ(ran.out.find(bad), std::string::npos) << row.name << " prints U+" << std::hex << int(bad[0]) << " raw\n" << ran.out;
      EXPECT_EQ(ran.err.find(bad), std::string::npos) << row.name << " says U+" << std::hex << int(bad[0]) << " raw\n" << ran.err;
    }
  }

  const std::vector<std::vector<std::string>> json_forms = {{"meetings", "show", "hostile", "--json"},
                                                           {"meetings", "list", "--json"},
                                                           {"meetings", "chapters", "hostile", "--json"}};
  for (const auto& args : json_forms) {
    const auto ran = support::run(tavrin(args));
    ASSERT_EQ(ran.status, 0) << args[1] << ": " << ran.err;
    for (const std::string& bad : raw) EXPECT_EQ(ran.out.find(bad), std::string::npos) << args[1] << "\n" << ran.out;
    EXPECT_NE(ran.out.find("\\u001b]0;owned\\u0007\\u001b[2J\\u0000\\r\\u007f\\u0085\\u202e"), std::string::npos)
        << args[1] << "\n" << ran.out;
    const auto parsed = nlohmann::json::parse(ran.out);
    const auto& meeting = args[1] == "list" ? parsed["meetings"][0] : parsed["meeting"];
    EXPECT_EQ(meeting["title"], "Plan " + hostile) << args[1];
  }
  const auto shown = nlohmann::json::parse(support::run(tavrin(json_forms[0])).out);
  EXPECT_EQ(shown["notes"]["summary"], "We agreed the budget. " + hostile);
  EXPECT_EQ(shown["entries"][0]["text"], "The budget line " + hostile);
  EXPECT_EQ(shown["entries"][0]["name"], "Ann " + hostile);
}

// A listing opens the transcripts of the rows it prints and no other (watched with strace).
TEST_F(OfflineReaders, MeetingListOpensOnlyTheTranscriptsItPrints) {
  const fs::path older = data() / "meetings" / "older";
  fs::create_directories(older);
  support::write_file(older / "manifest.json", manifest("older", kMarch4 - 7'200'000, "complete", "Retro"));
  support::write_file(older / "transcript.ndjson", R"({"source":"microphone","start_ms":0,"end_ms":900,"text":"Hi"})" "\n");
  support::write_file(older / "transcript.md", "# Retro\n");
  const fs::path trace = data() / "list.strace";
  support::Launch launch = tavrin({"meetings", "list", "--limit", "2"});
  launch.args.insert(launch.args.begin(), {"-f", "-e", "trace=openat", "-o", trace.string(), launch.program.string()});
  launch.program = "/usr/bin/strace";
  const auto list = support::run(launch);
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_TRUE(list.out.starts_with("2 of 3 meetings, newest first:\n- done · \"Budget review\" · ")) << list.out;
  EXPECT_NE(list.out.find(" · complete · final transcript (2 turns) · "), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("- live · \"Standup\" · "), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("- older"), std::string::npos) << list.out;
  const std::string opened = support::read_file(trace);
  EXPECT_NE(opened.find("/meetings/done/transcript.ndjson\""), std::string::npos) << opened;
  for (const char* file : {"transcript.ndjson", "transcript.rolling.ndjson", "transcript.md"}) {
    EXPECT_EQ(opened.find("/meetings/older/" + std::string(file)), std::string::npos) << file;
  }
}

TEST_F(OfflineReaders, EmptyFolderAnswers) {
  fs::remove_all(data() / "meetings");
  const auto latest = support::run(tavrin({"meetings", "show", "latest"}));
  EXPECT_EQ(latest.status, 1);
  EXPECT_EQ(latest.err, "tavrin: No meetings found.\n");
  const auto srt = support::run(tavrin({"meetings", "show", "latest", "--srt"}));
  EXPECT_NE(srt.err.find("Subtitle export is a Labs feature and is off."), std::string::npos) << srt.err;
}

}  // namespace

// A name from outside (an application, a meeting's title, a speaker, a chapter) is one line of
// whatever prints it. Two folders alike but for their names, plain in one and holding every
// control class in the other (LF, CR, ESC, BEL, NUL, DEL, C1, bidi), must print the same number
// of lines in every command, and every `--json` form must parse back to the names.
TEST(OutsideNames, NeitherForgeALineNorBreakTheJson) {
  const std::string hostile = std::string("\nforged\r\x1b]0;t\x07") + std::string(1, '\0') + "\x7f\u0085\u202E\n";
  const auto fill = [](const fs::path& root, const std::string& name) {
    std::string entries;
    for (int i = 0; i < 2; ++i) {
      const nlohmann::json e = {{"id", i + 1},
                                {"timestamp_ms", kMarch4 - static_cast<std::uint64_t>(2 - i) * 60'000},
                                {"kind", "dictation"},
                                {"raw_text", "hello budget"},
                                {"final_text", "Entry budget"},
                                {"application", "App" + name},
                                {"processing", {{"profile", "default" + name}, {"latency_ms", 1}}}};
      entries += (i ? "," : "") + e.dump();
    }
    support::write_file(root / "history.json", R"({"version":1,"next_id":3,"entries":[)" + entries + "]}");
    support::write_file(root / "settings.json", R"({"labs":{"subtitle_export":true,"history_stats":true}})");
    const fs::path folder = root / "meetings" / "m1";
    fs::create_directories(folder);
    nlohmann::json m = nlohmann::json::parse(manifest("m1", kMarch4, "complete", "Plan"));
    m["title"] = "Plan" + name;
    m["app"] = "Meet" + name;
    m["chapters"] = {{{"title", "Opening" + name}, {"start_ms", 0}, {"summary", "The budget."}}};
    support::write_file(folder / "manifest.json", m.dump());
    const nlohmann::json line = {{"source", "system"}, {"start_ms", 1000}, {"end_ms", 3000},
                                 {"text", "The budget line"}, {"name", "Ann" + name}};
    support::write_file(folder / "transcript.ndjson", line.dump() + "\n");
  };
  support::TempDir plain;
  support::TempDir outside;
  fill(plain.path(), "");
  fill(outside.path(), hostile);
  const auto run = [](const support::TempDir& data, const std::vector<std::string>& args) {
    support::Launch launch = tavrin_launch(data.path(), args);
    launch.env["TZ"] = "EET-2";
    return support::run(launch);
  };

  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> names;  // JSON paths whose value is the name; empty for text
  };
  const Row rows[] = {
      {{"history"}, {}},
      {{"history", "--search", "budget"}, {}},
      {{"history", "stats"}, {}},
      {{"meetings", "list"}, {}},
      {{"meetings", "show", "m1"}, {}},
      {{"meetings", "show", "m1", "--srt"}, {}},
      {{"meetings", "show", "m1", "--vtt"}, {}},
      {{"meetings", "show", "m1", "--chapter", "1"}, {}},
      {{"meetings", "chapters", "m1"}, {}},
      {{"meetings", "search", "budget"}, {}},
      {{"meetings", "search", "Ann"}, {}},
      {{"history", "--json"}, {"/entries/0/application", "/entries/0/mode"}},
      {{"history", "--search", "budget", "--json"}, {"/entries/0/application"}},
      {{"history", "stats", "--json"}, {"/top_apps/0/application"}},
      {{"meetings", "list", "--json"}, {"/meetings/0/title", "/meetings/0/application"}},
      {{"meetings", "show", "m1", "--json"}, {"/meeting/title", "/entries/0/name", "/chapters/0/title"}},
      {{"meetings", "chapters", "m1", "--json"}, {"/meeting/title", "/chapters/0/title"}},
  };
  const std::string raw[] = {"\r", "\x1b", "\x07", std::string(1, '\0'), "\x7f", "\u0085", "\u202E"};
  for (const Row& row : rows) {
    std::string shown;
    for (const std::string& arg : row.args) shown += arg + " ";
    const auto base = run(plain, row.args);
    const auto ran = run(outside, row.args);
    ASSERT_EQ(base.status, 0) << shown << base.err;
    ASSERT_EQ(ran.status, 0) << shown << ran.err;
    EXPECT_EQ(std::count(ran.out.begin(), ran.out.end(), '\n'), std::count(base.out.begin(), base.out.end(), '\n'))
        << shown << "forges a line:\n" << ran.out;
    EXPECT_EQ(ran.out.find("\nforged"), std::string::npos) << shown << "\n" << ran.out;
    for (const std::string& bad : raw) {
      EXPECT_EQ(ran.out.find(bad), std::string::npos) << shown << "prints U+" << std::hex << int(bad[0]) << " raw\n" << ran.out;
    }
    if (row.names.empty()) continue;
    const auto parsed = nlohmann::json::parse(ran.out, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << shown << "is not JSON:\n" << ran.out;
    for (const std::string& path : row.names) {
      const std::string value = parsed.value(nlohmann::json::json_pointer(path), std::string());
      // Stats and labels trim a name's ends; what is inside comes back as it was.
      EXPECT_NE(value.find(hostile.substr(1, hostile.size() - 2)), std::string::npos) << shown << path << ": " << value;
    }
  }
}
