// `tavrin mcp` as an assistant's MCP client meets it: newline-delimited JSON-RPC on standard
// input, answers on standard output, against a meetings folder of fixture meetings.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>

#include "support/nlohmann_json.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"
#include "tavrin_launch.hpp"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kMeetingId = "1767621900000-4242";
constexpr std::uint64_t kCreated = 1'767'621'900'000;

std::string mcp_manifest(const std::string& id, std::uint64_t created, const std::string& title, const std::string& notes) {
  return R"({"schema_version":1,"id":")" + id + R"(","title":")" + title + R"(","status":"complete","created_at_ms":)" +
         std::to_string(created) + R"(,"duration_ms":125000,)"
         R"("system":{"file":"system.wav","samples":0,"dropped_packets":0},)"
         R"("microphone":{"file":"microphone.wav","samples":0,"dropped_packets":0},"notes":)" + notes + "}";
}

std::string request(int id, const std::string& method, const Json& params) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump() + "\n";
}

std::string initialize(const std::string& version = "2025-06-18") {
  return request(0, "initialize",
                 Json{{"protocolVersion", version}, {"capabilities", Json::object()},
                      {"clientInfo", {{"name", "test"}, {"version", "1"}}}}) +
         R"({"jsonrpc":"2.0","method":"notifications/initialized"})" + "\n";
}

std::string call(int id, const std::string& tool, const Json& arguments) {
  return request(id, "tools/call", Json{{"name", tool}, {"arguments", arguments}});
}

class McpServer : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path folder = meetings() / kMeetingId;
    fs::create_directories(folder);
    support::write_file(folder / "manifest.json",
                        mcp_manifest(kMeetingId, kCreated, "Budget review",
                                     R"({"title":"Budget","summary":"The Brix pricing needs a decision.",)"
                                     R"("transcript_chars":90,"excerpt_chars":90,"generated_at_ms":1767622100000,)"
                                     R"("elapsed_ms":5,"written_by":{"writer":"agent","name":"GitHub Copilot"}})"));
    support::write_file(folder / "transcript.ndjson",
                        R"({"source":"microphone","start_ms":1000,"end_ms":5000,"text":"Welcome to the budget review."})"
                        "\n"
                        R"({"source":"system","start_ms":40000,"end_ms":48000,"text":"The Brix pricing looks high."})"
                        "\n"
                        R"({"source":"microphone","start_ms":100000,"end_ms":125000,"text":"Let us decide next week."})"
                        "\n");
    support::write_file(folder / "transcript.md", "# Budget review\n");
    // A secret beside the meetings folder that no resource may reach.
    support::write_file(dir_.path() / "x", "secret");
  }
  fs::path meetings() const { return dir_.path() / "meetings"; }
  support::Launch mcp(std::string input, std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"mcp", "--meetings-dir", meetings().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto launch = tavrin_launch(dir_.path() / "data", args);
    launch.env["TZ"] = "UTC";
    launch.stdin_text = std::move(input);
    return launch;
  }
  // Every line of standard output as JSON, by id.
  static std::map<int, Json> answers(const support::Outcome& out) {
    std::map<int, Json> by_id;
    std::istringstream lines(out.out);
    for (std::string line; std::getline(lines, line);) {
      const Json j = Json::parse(line, nullptr, false);
      EXPECT_FALSE(j.is_discarded()) << "not JSON on standard output: " << line;
      if (!j.is_discarded() && j.contains("id") && j["id"].is_number()) by_id[j["id"].get<int>()] = j;
    }
    return by_id;
  }
  static std::string text_of(const Json& answer) { return answer["result"]["content"][0]["text"].get<std::string>(); }
  support::TempDir dir_;
};

TEST_F(McpServer, InitializeNegotiatesAndEndsCleanly) {
  const auto out = support::run(mcp(initialize() + request(1, "ping", Json::object())));
  ASSERT_EQ(out.status, 0) << out.err;
  auto by_id = answers(out);
  const Json& init = by_id[0]["result"];
  EXPECT_EQ(init["protocolVersion"], "2025-06-18");
  EXPECT_EQ(init["serverInfo"]["name"], "tavrin-meetings");
  EXPECT_EQ(init["serverInfo"]["title"], "Tavrin Meetings");
  EXPECT_EQ(init["serverInfo"]["version"], "1.0.4");
  EXPECT_EQ(init["capabilities"], (Json{{"tools", Json::object()}, {"resources", Json::object()}}));
  EXPECT_TRUE(init["instructions"].get<std::string>().starts_with("The user's meetings, recorded on this computer"));
  EXPECT_EQ(by_id[1]["result"], Json::object());

  const auto old = support::run(mcp(initialize("1999-01-01")));
  ASSERT_EQ(old.status, 0) << old.err;
  EXPECT_EQ(answers(old)[0]["result"]["protocolVersion"], "2026-07-28");
}

TEST_F(McpServer, ToolsListAndCalls) {
  const std::string input = initialize() + request(1, "tools/list", Json::object()) +
                            call(2, "search_transcripts", {{"query", "bricks"}}) +
                            call(3, "get_transcript", {{"meeting_id", kMeetingId}, {"start", 10}, {"from", "0:10"}}) +
                            call(4, "search_transcript", {{"query", "x"}}) + call(5, "search_transcripts", Json::object()) +
                            call(6, "get_meeting_notes", {{"meeting_id", kMeetingId}}) +
                            call(7, "get_transcript", {{"meeting_id", "176762"}, {"start", 30}}) +
                            call(8, "list_meetings", Json::object()) + call(9, "get_chapters", {{"meeting_id", kMeetingId}});
  const auto out = support::run(mcp(input));
  ASSERT_EQ(out.status, 0) << out.err;
  auto by_id = answers(out);

  std::vector<std::string> names;
  for (const Json& tool : by_id[1]["result"]["tools"]) {
    names.push_back(tool["name"]);
    EXPECT_EQ(tool["annotations"], (Json{{"readOnlyHint", true}, {"openWorldHint", false}})) << tool["name"];
    EXPECT_FALSE(tool.contains("title"));
    EXPECT_FALSE(tool.contains("outputSchema"));
    EXPECT_FALSE(tool["inputSchema"].contains("title"));
    EXPECT_EQ(tool["inputSchema"].contains("$defs"), tool["name"] == "get_transcript") << tool["name"];
    if (tool["name"] == "search_transcripts") {
      EXPECT_EQ(tool["inputSchema"]["required"], Json::array({"query"}));
    }
    if (tool["name"] == "list_meetings") {
      EXPECT_FALSE(tool["inputSchema"].contains("required"));
    }
    // The notes a Linux machine holds come from Tavrin or an agent, never Apple's on-device model.
    EXPECT_EQ(tool["description"].get<std::string>().find("Apple Intelligence"), std::string::npos) << tool["name"];
  }
  EXPECT_EQ(names, (std::vector<std::string>{"get_chapters", "get_meeting_notes", "get_transcript", "list_meetings",
                                             "search_transcripts"}));

  EXPECT_EQ(by_id[2]["result"]["isError"], false);
  EXPECT_NE(text_of(by_id[2]).find("Budget review"), std::string::npos) << by_id[2];
  EXPECT_NE(text_of(by_id[2]).find("**Brix**"), std::string::npos) << by_id[2];

  EXPECT_EQ(by_id[3]["result"]["isError"], true);
  EXPECT_EQ(text_of(by_id[3]), "Give either start or from, not both.");

  EXPECT_EQ(by_id[4]["error"]["code"], -32602);
  EXPECT_EQ(by_id[4]["error"]["message"], "tool not found");

  EXPECT_EQ(by_id[5]["result"]["isError"], true);
  EXPECT_TRUE(text_of(by_id[5]).starts_with("failed to deserialize parameters: ")) << by_id[5];
  EXPECT_NE(text_of(by_id[5]).find("missing field `query`"), std::string::npos) << by_id[5];

  // The notes name the agent that wrote them, not the on-device model.
  EXPECT_NE(text_of(by_id[6]).find("GitHub Copilot title and summary, generated"), std::string::npos) << by_id[6];
  EXPECT_EQ(text_of(by_id[6]).find("Apple Intelligence"), std::string::npos) << by_id[6];

  EXPECT_EQ(by_id[7]["result"]["isError"], false) << by_id[7];
  EXPECT_NE(text_of(by_id[7]).find("Showing 00:40\u201302:05:"), std::string::npos) << by_id[7];
  EXPECT_NE(text_of(by_id[8]).find("1 of 1 meetings, newest first:"), std::string::npos) << by_id[8];
  EXPECT_NE(text_of(by_id[9]).find("No chapters are stored for this meeting."), std::string::npos) << by_id[9];
}

// Notes and chapters as another machine writes them: the writer named in its own form, a summary
// stored as a list of texts, and a default title named by its three longest chapters.
TEST_F(McpServer, NotesAndTitlesWrittenElsewhereRead) {
  const fs::path meetings = dir_.path() / "data" / "meetings";
  const auto add = [&](const std::string& id, std::uint64_t created, const std::string& title, const std::string& notes,
                       const std::string& chapters) {
    fs::create_directories(meetings / id);
    std::string manifest = mcp_manifest(id, created, title, notes);
    manifest.insert(manifest.size() - 1, R"(,"chapters":)" + chapters);
    // Fifteen minutes, so that the last chapter runs longest.
    if (chapters != "[]") manifest.replace(manifest.find("125000"), 6, "900000");
    support::write_file(meetings / id / "manifest.json", manifest);
    support::write_file(meetings / id / "transcript.ndjson",
                        R"({"source":"microphone","start_ms":1000,"end_ms":5000,"text":"Hello."})" "\n");
    support::write_file(meetings / id / "transcript.md", "# " + title + "\n");
  };
  const std::string stats = R"("transcript_chars":90,"excerpt_chars":90,"generated_at_ms":1767622100000,"elapsed_ms":5,)";
  add("1767621900000-1", kCreated, "Weekly",
      R"({"title":"Plan",)" + stats + R"("summary":["  a ", "", "b"],"written_by":{"writer":"apple_intelligence"}})", "[]");
  add("1767621900000-2", kCreated + 1000, "Weekly",
      R"({"summary":"s","title":"Plan",)" + stats + R"("written_by":{"name":"Claude","model":"opus","writer":"agent"}})",
      "[]");
  add("1767621900000-3", kCreated + 2000, "Meeting — 2:05 PM", "null",
      R"([{"title":"Intro","start_ms":0,"summary":""},{"title":"Budget","start_ms":60000,"summary":""},)"
      R"({"title":"Hiring plan","start_ms":300000,"summary":""},{"title":"Office move","start_ms":420000,"summary":""}])");

  auto launch = mcp(initialize() + call(1, "get_meeting_notes", {{"meeting_id", "1767621900000-1"}}) +
                    call(2, "get_meeting_notes", {{"meeting_id", "1767621900000-2"}}));
  launch.args = {"mcp", "--meetings-dir", meetings.string()};
  const auto out = support::run(launch);
  ASSERT_EQ(out.status, 0) << out.err;
  auto by_id = answers(out);
  const auto second_line = [&](int id) {
    const std::string text = text_of(by_id[id]);
    const auto start = text.find('\n') + 1;
    return text.substr(start, text.find('\n', start) - start);
  };
  EXPECT_TRUE(second_line(1).starts_with("Apple Intelligence title and summary, generated ")) << by_id[1];
  EXPECT_NE(text_of(by_id[1]).find("\nSummary: a b\n"), std::string::npos) << by_id[1];
  EXPECT_TRUE(second_line(2).starts_with("Claude title and summary, generated ")) << by_id[2];

  auto listing = tavrin_launch(dir_.path() / "data", {"meetings", "list"});
  listing.env["TZ"] = "UTC";
  const auto list = support::run(listing);
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("\"Meeting — 2:05 PM: Budget, Hiring plan, Office move\""), std::string::npos) << list.out;
}

TEST_F(McpServer, ResourcesAndDefaults) {
  const std::string uri = std::string("tavrin-meeting://") + kMeetingId;
  const std::string input =
      initialize() + request(1, "resources/list", Json::object()) + request(2, "resources/read", {{"uri", uri + "///"}}) +
      request(3, "resources/read", {{"uri", "TAVRIN-MEETING://x"}}) +
      request(4, "resources/read", {{"uri", "tavrin-meeting://../x"}}) + request(5, "prompts/list", Json::object()) +
      request(6, "prompts/get", {{"name", "x"}}) + request(7, "resources/templates/list", Json::object()) +
      request(8, "logging/setLevel", {{"level", "debug"}}) +
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2}})" + "\n" + "{not json\n" +
      request(9, "resources/read", {{"uri", "tavrin-meeting://"}});
  const auto out = support::run(mcp(input));
  ASSERT_EQ(out.status, 0) << out.err;
  auto by_id = answers(out);
  const Json& listed = by_id[1]["result"]["resources"];
  ASSERT_EQ(listed.size(), 1U) << by_id[1];
  EXPECT_EQ(listed[0]["uri"], uri);
  EXPECT_EQ(listed[0]["name"], kMeetingId);
  EXPECT_EQ(listed[0]["title"], "Budget review");
  EXPECT_EQ(listed[0]["description"], "Meeting transcript and notes, started 2026-01-05T14:05:00+00:00");
  EXPECT_EQ(listed[0]["mimeType"], "text/markdown");

  const Json& read = by_id[2]["result"]["contents"][0];
  EXPECT_EQ(read["uri"], uri + "///");
  EXPECT_TRUE(read["text"].get<std::string>().starts_with("# Budget review\n")) << read;

  EXPECT_EQ(by_id[3]["error"], (Json{{"code", -32002}, {"message", "unknown resource TAVRIN-MEETING://x"}}));
  EXPECT_EQ(by_id[4]["error"],
            (Json{{"code", -32002}, {"message", "No meeting with id ../x. Use list_meetings to find meeting ids."}}));
  EXPECT_EQ(by_id[9]["error"]["message"], "No meeting with id . Use list_meetings to find meeting ids.");
  EXPECT_EQ(by_id[5]["result"], (Json{{"prompts", Json::array()}}));
  EXPECT_EQ(by_id[6]["error"]["code"], -32601);
  EXPECT_EQ(by_id[7]["result"]["resourceTemplates"][0]["uriTemplate"], "tavrin-meeting://{meeting_id}");
  EXPECT_EQ(by_id[8]["error"]["code"], -32601);
  EXPECT_NE(out.out.find(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700)"), std::string::npos) << out.out;
}

TEST_F(McpServer, StartAndStop) {
  const auto closed = support::run(mcp(""));
  EXPECT_EQ(closed.status, 1);
  EXPECT_TRUE(closed.out.empty()) << closed.out;
  EXPECT_TRUE(closed.err.starts_with("tavrin: MCP session failed to start: ")) << closed.err;
  EXPECT_EQ(std::count(closed.err.begin(), closed.err.end(), '\n'), 1) << closed.err;

  support::TempDir bin;
  fs::create_symlink(support::built(TAVRIN_EXE), bin / "tavrin-meetings-mcp");
  auto linked = mcp(initialize() + request(1, "resources/list", Json::object()));
  linked.program = bin / "tavrin-meetings-mcp";
  linked.args.erase(linked.args.begin());  // the name alone means `mcp`
  const auto by_name = support::run(linked);
  ASSERT_EQ(by_name.status, 0) << by_name.err;
  EXPECT_EQ(answers(by_name)[1]["result"]["resources"].size(), 1U);

  auto missing = mcp(initialize() + request(1, "resources/list", Json::object()));
  missing.args[2] = (dir_.path() / "nowhere").string();
  const auto none = support::run(missing);
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(answers(none)[1]["result"], (Json{{"resources", Json::array()}}));

  auto file = mcp(initialize() + request(1, "resources/list", Json::object()));
  file.args[2] = (dir_.path() / "x").string();
  auto by_file = answers(support::run(file));
  EXPECT_EQ(by_file[1]["error"]["code"], -32603);
  EXPECT_TRUE(by_file[1]["error"]["message"].get<std::string>().starts_with("could not read the meetings folder "))
      << by_file[1];

  auto debug = mcp(initialize() + call(1, "search_transcripts", {{"query", "Brix"}}));
  debug.env["TAVRIN_MCP_LOG"] = "debug";
  const auto logged = support::run(debug);
  ASSERT_EQ(logged.status, 0) << logged.err;
  EXPECT_EQ(answers(logged).size(), 2U);  // and every line of standard output is JSON
  EXPECT_NE(logged.err.find("request"), std::string::npos) << logged.err;
}

// A first search leaves an index entry that holds the transcript's counts and none of its words;
// a later server answers the same from it, and one of an older format is built again, never read.
TEST_F(McpServer, TheSearchIndexHoldsNoTextAndAnOlderOneIsBuiltAgain) {
  const std::string input = initialize() + call(1, "search_transcripts", {{"query", "bricks"}});
  const auto first = support::run(mcp(input));
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string answer = text_of(answers(first)[1]);
  ASSERT_NE(answer.find("**Brix**"), std::string::npos) << answer;
  std::vector<fs::path> entries;
  for (const auto& e : fs::recursive_directory_iterator(dir_.path() / "data" / "caches" / "meeting-search")) {
    if (e.path().extension() == ".index") entries.push_back(e.path());
  }
  ASSERT_EQ(entries.size(), 1U);
  const std::string built = support::read_file(entries[0]);
  for (const char* words : {"Welcome to the budget review", "pricing looks high", "decide next week"}) {
    EXPECT_EQ(built.find(words), std::string::npos) << words;
  }
  struct Case {
    const char* what;
    std::string entry;
  };
  std::string older = built;
  older.replace(8, 4, std::string("\x01\0\0\0", 4));  // the version number after the file's mark
  const Case cases[] = {{"the entry built", built}, {"an older format", older}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    support::write_file(entries[0], c.entry);
    const auto again = support::run(mcp(input));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(text_of(answers(again)[1]), answer);
    EXPECT_EQ(support::read_file(entries[0]), built);
  }
}

}  // namespace

namespace {

// The official MCP TypeScript SDK's client, at the version tests/support/mcp_client pins, starts
// `tavrin mcp` itself and goes through a session as an assistant would.
TEST_F(McpServer, TheSdkClientReadsTheMeetings) {
  const fs::path client = support::in_tree("tests/support/mcp_client");
  const fs::path node = "/usr/bin/node";
  if (!fs::exists(node) || !fs::exists(client / "node_modules" / "@modelcontextprotocol" / "sdk")) {
    GTEST_SKIP() << "node and the pinned MCP SDK are missing: scripts/setup --test installs them (npm ci in " << client
                 << ")";
  }
  support::Launch launch;
  launch.program = node;
  launch.args = {(client / "client.mjs").string(), support::built(TAVRIN_EXE).string(), meetings().string()};
  launch.env["TAVRIN_APPLICATION_SUPPORT_DIR"] = (dir_.path() / "data").string();
  launch.timeout = std::chrono::seconds(60);
  const auto out = support::run(launch);
  std::cout << out.out;  // the SDK's version and node's
  EXPECT_EQ(out.status, 0) << out.out << out.err;
  EXPECT_NE(out.out.find("MCP SDK 1.32.2, node v"), std::string::npos) << out.out;
  EXPECT_NE(out.out.find("\nok\n"), std::string::npos) << out.out << out.err;
}

}  // namespace
