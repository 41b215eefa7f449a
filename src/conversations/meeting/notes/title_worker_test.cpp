#include "meeting/notes/title_worker.hpp"

#include <gtest/gtest.h>

#include <future>

#include "base/log.hpp"
#include "desktop/acp/acp.hpp"
#include "support/process.hpp"

namespace tavrin::meeting::notes {
namespace {

using namespace std::chrono_literals;

TEST(TitleWorker, TitlesReachTheSlotUntilTheHandleIsDropped) {
  std::promise<void> ended;
  auto ended_future = ended.get_future();
  std::atomic<bool> saw_cancel{false};
  std::optional<TitleWorker> worker;
  worker.emplace(spawn_title_worker("m-1", [&](const std::string& id, const std::shared_ptr<std::atomic<bool>>& cancel,
                                                const std::shared_ptr<TitleSlot>& slot) {
    EXPECT_EQ(id, "m-1");
    slot->put("Weekly planning");
    while (!cancel->load()) std::this_thread::sleep_for(5ms);  // waiting between attempts
    saw_cancel = true;
    ended.set_value();
  }));
  const auto slot = worker->slot();
  ASSERT_TRUE(support::eventually([&] {
    std::lock_guard lock(slot->mutex);
    return slot->title.has_value();
  }));
  EXPECT_EQ(slot->take(), "Weekly planning");
  EXPECT_FALSE(slot->take().has_value());
  worker.reset();  // the recording ended
  ASSERT_EQ(ended_future.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(saw_cancel.load());
  EXPECT_FALSE(slot->take().has_value());
}

TEST(TitleWorker, RefusedThreadIsLoggedAndTheHandleStillWorks) {
  base::log::Capture capture;
  bool ran = false;
  auto worker = spawn_title_worker(
      "m-2", [&](const std::string&, const auto&, const auto&) { ran = true; },
      [](std::function<void()>) -> base::Result<std::jthread> {
        return std::unexpected(base::Report("could not start a thread").caused_by("Resource temporarily unavailable"));
      });
  const auto lines = capture.find("could not start provisional meeting titles");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, "tavrin::meeting::notes");
  EXPECT_EQ(lines[0].field("error"), "could not start a thread: Resource temporarily unavailable");
  EXPECT_FALSE(ran);
  EXPECT_FALSE(worker.slot()->take().has_value());
}

TEST(AgentReply, CollectsOnlyTheBoundSessionsTextChunks) {
  using base::json::Value;
  const auto chunk = [](Value session, Value content) {
    Value params = {{"update", {{"sessionUpdate", "agent_message_chunk"}, {"content", std::move(content)}}}};
    params["sessionId"] = std::move(session);
    return params;
  };
  struct Case {
    const char* name;
    std::string method;
    Value params;
    std::string reply;
  };
  const Case cases[] = {
      {"a chunk", "session/update", chunk("s1", {{"type", "text"}, {"text", "Hello"}}), "Hello"},
      {"another session", "session/update", chunk("s2", {{"text", "x"}}), ""},
      {"a numeric session id", "session/update", chunk(1, {{"text", "x"}}), ""},
      {"a session id differing in case", "session/update", chunk("S1", {{"text", "x"}}), ""},
      {"no text in the content", "session/update", chunk("s1", {{"type", "image"}}), ""},
      {"text that is not a text", "session/update", chunk("s1", {{"text", 5}}), ""},
      {"another kind of update", "session/update",
       Value{{"sessionId", "s1"}, {"update", {{"sessionUpdate", "tool_call"}, {"content", {{"text", "x"}}}}}}, ""},
      {"another method", "session/request_permission", chunk("s1", {{"text", "x"}}), ""},
      {"no params", "session/update", Value(nullptr), ""},
      {"no update", "session/update", Value{{"sessionId", "s1"}}, ""},
  };
  for (const auto& c : cases) {
    std::string reply;
    desktop::acp::collect_message_chunk("s1", reply, c.method, c.params);
    EXPECT_EQ(reply, c.reply) << c.name;
  }
  std::string reply = "I";
  desktop::acp::collect_message_chunk("s1", reply, "session/update", chunk("s1", {{"text", " think"}}));
  desktop::acp::collect_message_chunk("s1", reply, "session/update", chunk("s1", {{"text", " so"}}));
  EXPECT_EQ(reply, "I think so");
}

}  // namespace
}  // namespace tavrin::meeting::notes
