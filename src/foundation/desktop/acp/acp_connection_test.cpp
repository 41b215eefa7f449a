#include "desktop/acp/acp_connection.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include "base/log.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::desktop::acp {
namespace {

using namespace std::chrono_literals;

// An adapter that runs `body` after reading the first request.
struct ScriptedAgent {
  support::TempDir temp;
  support::ScopedEnv data{"TAVRIN_APPLICATION_SUPPORT_DIR", (temp / "data").string()};
  std::optional<Connection> connection;

  explicit ScriptedAgent(const std::string& body) {
    const auto script = temp / "agent.sh";
    support::write_file(script, "#!/bin/sh\nread -r line\n" + body + "read -r line\n");
    ::chmod(script.c_str(), 0700);
    auto spawned = Connection::spawn({script, {}, "/usr/bin:/bin", false});
    if (spawned) connection.emplace(std::move(*spawned));
  }

  std::expected<base::json::Value, AcpError> ask(std::chrono::milliseconds limit = 30s) {
    return connection->request("initialize", base::json::Value::object(), std::chrono::steady_clock::now() + limit,
                               nullptr, {});
  }
};

TEST(AcpConnection, AResponseWithTheIdAsAStringIsNotTheAnswer) {
  ScriptedAgent agent(R"(echo '{"jsonrpc":"2.0","id":"1","result":"string id"}'
echo '{"jsonrpc":"2.0","id":1,"result":"number id"}'
)");
  ASSERT_TRUE(agent.connection);
  const auto answer = agent.ask();
  ASSERT_TRUE(answer.has_value()) << answer.error().text();
  EXPECT_EQ(*answer, "number id");

  // With the string id alone, the request goes on waiting until its deadline.
  ScriptedAgent only_string(R"(echo '{"jsonrpc":"2.0","id":"1","result":"string id"}'
)");
  ASSERT_TRUE(only_string.connection);
  const auto waited = only_string.ask(500ms);
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().kind, AcpError::Kind::TimedOut);
}

TEST(AcpConnection, LinesOverEightMebibytesAreDroppedWithOneWarning) {
  // The prefix and suffix of {"id":1,"jsonrpc":"2.0","result":"xx…x"} and its line feed.
  const std::string prefix = R"({"id":1,"jsonrpc":"2.0","result":")";
  const std::string suffix = "\"}";
  struct Case {
    std::size_t line_bytes;  // the line feed counted
    bool kept;
  };
  const Case cases[] = {{8'388'608, true}, {8'388'609, false}, {9'000'000, false}};
  for (const auto& c : cases) {
    const std::size_t padding = c.line_bytes - prefix.size() - suffix.size() - 1;
    base::log::Capture logs("warn");
    ScriptedAgent agent("printf '%s' '" + prefix + "'; head -c " + std::to_string(padding) +
                        " /dev/zero | tr '\\0' x; printf '%s\\n' '" + suffix + "'\n" +
                        R"(echo '{"jsonrpc":"2.0","id":1,"result":"next line"}')" + "\n");
    ASSERT_TRUE(agent.connection);
    const auto answer = agent.ask();
    ASSERT_TRUE(answer.has_value()) << c.line_bytes << ": " << answer.error().text();
    if (c.kept) {
      ASSERT_TRUE(answer->is_string());
      EXPECT_EQ(answer->get<std::string>().size(), padding) << c.line_bytes;
      EXPECT_TRUE(logs.find("dropped an oversized ACP message").empty()) << c.line_bytes;
    } else {
      EXPECT_EQ(*answer, "next line") << c.line_bytes;
      EXPECT_EQ(logs.find("dropped an oversized ACP message").size(), 1u) << c.line_bytes;
    }
  }
}

TEST(AcpConnection, QueuedLinesAreBoundedInBytesAndNoneIsLost) {
  support::TempDir temp;
  support::ScopedEnv data{"TAVRIN_APPLICATION_SUPPORT_DIR", (temp / "data").string()};
  const auto progress = temp / "progress";
  const auto script = temp / "agent.py";
  // 80 notifications of 1 MiB each, the count written after each, then the answer to request 1.
  support::write_file(script, "#!/usr/bin/python3\nimport sys\nfor i in range(80):\n"
                              "    sys.stdout.write('{\"jsonrpc\":\"2.0\",\"method\":\"n\",\"params\":\"' + 'x' * 1048500 + '\"}\\n')\n"
                              "    sys.stdout.flush()\n"
                              "    open('" + progress.string() + "', 'w').write(str(i + 1))\n"
                              "sys.stdin.readline()\n"
                              "print('{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"done\"}', flush=True)\n"
                              "sys.stdin.readline()\n");
  ::chmod(script.c_str(), 0700);
  auto connection = Connection::spawn({script, {}, "/usr/bin:/bin", false});
  ASSERT_TRUE(connection.has_value());
  auto written = [&] {
    std::ifstream in(progress);
    int count = 0;
    in >> count;
    return count;
  };
  // With nobody taking messages, the reader stops once about 64 MiB are queued.
  for (int i = 0; i < 600 && written() < 60; ++i) std::this_thread::sleep_for(100ms);
  std::this_thread::sleep_for(1s);
  EXPECT_GE(written(), 60);
  EXPECT_LE(written(), 66);
  int notifications = 0;
  const auto answer = connection->request("initialize", base::json::Value::object(), std::chrono::steady_clock::now() + 60s,
                                          nullptr, [&](std::string_view method, const base::json::Value& params) {
                                            if (method == "n" && params.is_string()) ++notifications;
                                          });
  ASSERT_TRUE(answer.has_value()) << answer.error().text();
  EXPECT_EQ(*answer, "done");
  EXPECT_EQ(notifications, 80);
}

TEST(AcpConnection, TheStderrTailKeepsTwelveTrimmedLines) {
  ScriptedAgent agent(R"(i=1; while [ $i -le 20 ]; do echo "  line $i  " >&2; echo "   " >&2; i=$((i+1)); done
head -c 1000 /dev/zero | tr '\0' y >&2; echo >&2
exit 0
)");
  ASSERT_TRUE(agent.connection);
  const auto answer = agent.ask();
  ASSERT_FALSE(answer.has_value());
  ASSERT_EQ(answer.error().kind, AcpError::Kind::Exited);
  std::string expected;
  for (int i = 10; i <= 20; ++i) expected += "line " + std::to_string(i) + "\n";
  expected += std::string(400, 'y');
  EXPECT_EQ(answer.error().detail, expected);
}

}  // namespace
}  // namespace tavrin::desktop::acp
