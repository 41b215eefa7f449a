#include "desktop/acp/acp_connection.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace tavrin::desktop::acp
