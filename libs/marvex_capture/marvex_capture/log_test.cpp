// Each test runs in a process of its own (see CMakeLists.txt): the sink is the process's for good.

#include "marvex_capture/log.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <stdexcept>

#include "marvex_capture/test_sink.hpp"
#include "support/scoped_env.hpp"

namespace marvex_capture::log {
namespace {

TEST(CaptureLogSink, LinesBeforeTheSinkAreDroppedAndNotReplayed) {
  emit("early");
  record_metric("early_ms", 1);
  auto& sink = testing::recording_sink();
  emit("late");
  EXPECT_EQ(sink.take(), (std::vector<std::string>{"late"}));
}

TEST(CaptureLogSink, TheFirstSinkStays) {
  auto& first = testing::recording_sink();
  auto second = std::make_shared<testing::RecordingSink>();
  set_sink_if_unset(second);
  emit("line");
  record_metric("sck_ready_ms", 2);
  EXPECT_EQ(first.take(), (std::vector<std::string>{"line", "metric sck_ready_ms"}));
  EXPECT_TRUE(second->take().empty());
}

class EchoingSink : public testing::RecordingSink {
 public:
  void log(const std::string& line) override {
    RecordingSink::log(line);
    emit("inner of " + line);
    record_metric("inner_ms", 1);
  }
};

TEST(CaptureLogSink, ASinkThatLogsDoesNotRecurse) {
  auto sink = std::make_shared<EchoingSink>();
  set_sink_if_unset(sink);
  emit("outer");
  emit("next");
  EXPECT_EQ(sink->take(), (std::vector<std::string>{"outer", "next"}));
}

class ThrowingSink : public testing::RecordingSink {
 public:
  void log(const std::string& line) override {
    if (line == "throw") throw std::runtime_error("sink failed");
    RecordingSink::log(line);
  }
};

TEST(CaptureLogSink, ASinkThatThrowsDoesNotSilenceTheThread) {
  auto sink = std::make_shared<ThrowingSink>();
  set_sink_if_unset(sink);
  EXPECT_THROW(emit("throw"), std::runtime_error);
  emit("after");
  EXPECT_EQ(sink->take(), (std::vector<std::string>{"after"}));
}

TEST(CaptureLogSink, MetricsGoToStandardErrorWhenBenchmarking) {
  ::unsetenv("MARVEX_BENCH_START");
  for (const char* value : {"", "1"}) {
    support::ScopedEnv bench("MARVEX_BENCH_START", value);
    ::testing::internal::CaptureStderr();
    record_metric("sck_ready_ms", 12.5);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "START_METRIC sck_ready_ms=12.500000\n") << value;
  }
  ::testing::internal::CaptureStderr();
  record_metric("sck_ready_ms", 12.5);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace marvex_capture::log
