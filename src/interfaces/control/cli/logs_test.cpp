#include "control/cli/logs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace tavrin::control::cli {
namespace {

namespace fs = std::filesystem;

void append(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
}

std::string numbered(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "{\"line\":" + std::to_string(i) + "}\n";
  return out;
}

// Runs the viewer with an output that collects what it writes, and between rounds of following
// the given steps, one per round; it ends after the last.
struct Run {
  int code = -1;
  std::string out;
};
Run view(const fs::path& path, std::uint64_t lines, bool follow, std::vector<std::function<void()>> rounds = {},
         std::size_t fail_after_writes = SIZE_MAX) {
  Run run;
  std::size_t round = 0;
  std::size_t writes = 0;
  LogOutput output;
  output.write = [&](std::string_view bytes) {
    if (writes++ >= fail_after_writes) return false;
    run.out.append(bytes);
    return true;
  };
  output.next_round = [&] {
    if (round == rounds.size()) return false;
    rounds[round++]();
    return true;
  };
  run.code = show_log_file(path, lines, follow, output);
  return run;
}

TEST(LogViewer, PrintsTheLastLinesAsTheyAre) {
  support::TempDir dir;
  const auto log = dir / "live.ndjson";
  const std::string ten = numbered(1, 10);
  support::write_file(log, ten);
  EXPECT_EQ(view(log, 50, false).out, ten);
  EXPECT_EQ(view(log, 0, false).out, "");
  EXPECT_EQ(view(log, 2, false).out, numbered(9, 10));

  // Bytes that are not UTF-8 are a line like any other, and an unfinished last line is shown.
  const std::string odd = "before\n\xFF\xFE not text\nafter";
  support::write_file(log, odd);
  EXPECT_EQ(view(log, 50, false).out, odd);
  EXPECT_EQ(view(log, 1, false).out, "after");
}

TEST(LogViewer, ReadsOnlyTheLastFourMebibytes) {
  support::TempDir dir;
  const auto log = dir / "live.ndjson";
  // 5 MiB of 1 KiB lines: the 4 MiB window starts inside line 1024 (counting from 0), which
  // is cut and dropped; line 1025 onwards lie wholly inside it.
  std::string big;
  for (int i = 0; i < 5 * 1024; ++i) {
    std::string line = std::to_string(i) + ":";
    line.resize(1023, 'x');
    big += line + "\n";
  }
  support::write_file(log, big);
  const auto shown = view(log, 100'000, false).out;
  EXPECT_EQ(shown.size(), (4 * 1024 - 1) * 1024U);
  EXPECT_TRUE(shown.starts_with("1025:")) << shown.substr(0, 20);
  EXPECT_TRUE(big.ends_with(shown));
  // A window cut inside a multi-byte character is no reason to stop either.
  std::string cut_char = "\xC3\xB5";
  std::string filler(LOG_WINDOW_BYTES - 1, 'y');
  support::write_file(log, "a" + cut_char + filler.substr(0, filler.size() - 1) + "\nlast\n");
  EXPECT_EQ(view(log, 5, false).out, "last\n");
}

TEST(LogViewer, FollowsAppendedLinesAndStartsOverAfterTruncation) {
  support::TempDir dir;
  const auto log = dir / "live.ndjson";
  support::write_file(log, numbered(1, 3));
  const auto run = view(log, 1, true,
                        {
                            [&] { append(log, "{\"line\":4}\n"); },
                            [&] { append(log, "{\"part"); },  // not printed until its line end
                            [&] { append(log, "ial\":5}\n\xFF\xFE\n"); },
                            [] {},
                            [&] { support::write_file(log, ""); },
                            [&] { append(log, "new\n"); },
                            [&] { support::write_file(log, "x\n"); },  // shorter: starts over again
                            [&] { append(log, "y\n"); },
                        });
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "{\"line\":3}\n{\"line\":4}\n{\"partial\":5}\n\xFF\xFE\nnew\nx\ny\n");

  // With no lines asked for, only what comes later is printed.
  support::write_file(log, numbered(1, 3));
  EXPECT_EQ(view(log, 0, true, {[&] { append(log, "later\n"); }}).out, "later\n");
}

TEST(LogViewer, AFailedWriteEndsFollowingWithZero) {
  support::TempDir dir;
  const auto log = dir / "live.ndjson";
  support::write_file(log, numbered(1, 2));
  std::size_t rounds_run = 0;
  std::vector<std::function<void()>> rounds(5, [&] {
    ++rounds_run;
    append(log, "more\n");
  });
  // The first write (the initial lines) works, the next one fails.
  const auto run = view(log, 50, true, rounds, 1);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, numbered(1, 2));
  EXPECT_EQ(rounds_run, 1U);
}

TEST(LogViewer, AMissingFileNamesItsPath) {
  support::TempDir dir;
  testing::internal::CaptureStderr();
  EXPECT_EQ(view(dir / "process.log", 50, false).code, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tavrin: couldn't read " + (dir / "process.log").string() + ": No such file or directory\n");
}

}  // namespace
}  // namespace tavrin::control::cli
