#pragma once
// What the benchmarks that start the built `tavrin` give it: a private data folder with its run
// folder, a signed-in account when asked, and a launch that reaches nothing beyond the machine.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"

namespace bench {

// The run folder the app's sockets go in, readable by its owner alone.
inline void make_run_folder(const std::filesystem::path& data) {
  std::filesystem::create_directories(data / "run");
  std::filesystem::permissions(data / "run", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
}

// A signed-in account with tokens no server takes, readable by its owner alone.
inline void write_signed_in_account(const std::filesystem::path& data) {
  const auto file = data / "tavrin-account.json";
  support::write_file(file, R"({"client_id":"client-0","access_token":"access-0","refresh_token":"refresh-0",)"
                            R"("expires_at_ms":0,"email":"user@example.com","name":"Test User"})");
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace);
}

// Four seconds of silence as a 16-bit 48 kHz mono WAV file: a microphone of a file's own
// (TAVRIN_AUDIO_FIXTURE), so that the sound server plays no part in what a figure costs.
inline void write_silent_wav(const std::filesystem::path& file) {
  std::vector<char> wav(44 + 48000 * 2 * 4, 0);
  const auto put = [&](std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) wav[at + i] = char(v >> (8 * i));
  };
  std::memcpy(wav.data(), "RIFF", 4);
  put(4, std::uint32_t(wav.size() - 8), 4);
  std::memcpy(wav.data() + 8, "WAVEfmt ", 8);
  put(16, 16, 4), put(20, 1, 2), put(22, 1, 2), put(24, 48000, 4), put(28, 96000, 4), put(32, 2, 2), put(34, 16, 2);
  std::memcpy(wav.data() + 36, "data", 4);
  put(40, std::uint32_t(wav.size() - 44), 4);
  std::ofstream(file, std::ios::binary).write(wav.data(), std::streamsize(wav.size()));
}

// `tavrin args…` on the data folder `data`, with no session bus and the cloud at a port that
// answers nothing.
inline support::Launch app_launch(const std::filesystem::path& data, std::vector<std::string> args) {
  support::Launch l;
  l.program = support::built(TAVRIN_EXE);
  l.args = std::move(args);
  l.env["TAVRIN_APPLICATION_SUPPORT_DIR"] = data.string();
  l.env["XDG_RUNTIME_DIR"] = (data / "run").string();
  l.env["XDG_CONFIG_HOME"] = (data / "config").string();
  l.env["XDG_CACHE_HOME"] = (data / "cache").string();
  l.env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
  l.env["TAVRIN_URL"] = "http://127.0.0.1:9";  // nothing leaves the machine
  // The renderer's switches, for figures with its savings off: passed on when the bench has them.
  for (const char* name : {"KIVRA_OCCLUSION", "KIVRA_KIND_PIPELINES", "KIVRA_SOFT_PRESENT", "KIVRA_SCROLL_MOVES"}) {
    if (const char* value = std::getenv(name)) l.env[name] = value;
  }
  l.timeout = std::chrono::minutes(5);
  return l;
}

// `count` finished meetings of 360 lines, 5 s each (about 60 kB, so 1,000 hold 60 MB), of words
// drawn by a fixed pseudo-random walk, in the folder `meetings`, each an hour older than the one before.
inline void write_meetings(const std::filesystem::path& meetings, int count) {
  static const char* const kWords[] = {"budget", "team",   "launch", "customer", "plan",   "week",  "design",
                                       "review", "number", "sales",  "hiring",   "office", "update", "issue",
                                       "quarter", "road",  "map",    "data",     "report", "call",  "next",
                                       "time",   "idea",   "price",  "we",       "should", "think", "about"};
  std::filesystem::create_directories(meetings);
  std::uint32_t state = 7;
  for (int m = 0; m < count; ++m) {
    const std::string id = "meeting-" + std::to_string(100000 + m);
    const std::filesystem::path folder = meetings / id;
    std::filesystem::create_directories(folder);
    std::string lines;
    for (int l = 0; l < 360; ++l) {
      std::string text;
      for (int w = 0; w < 14; ++w) {
        state = state * 1'103'515'245U + 12'345U;
        text += std::string(w == 0 ? "" : " ") + kWords[(state >> 16) % std::size(kWords)];
      }
      lines += R"({"source":")" + std::string(l % 2 == 0 ? "microphone" : "system") + R"(","start_ms":)" +
               std::to_string(l * 5000) + R"(,"end_ms":)" + std::to_string(l * 5000 + 4500) + R"(,"text":")" + text +
               "\"}\n";
    }
    support::write_file(folder / "transcript.ndjson", lines);
    support::write_file(folder / "manifest.json",
                        R"({"schema_version":1,"id":")" + id + R"(","title":"Meeting )" + std::to_string(m) +
                            R"(","status":"complete","created_at_ms":)" + std::to_string(1'767'621'900'000ULL - m * 3'600'000ULL) +
                            R"(,"duration_ms":1800000,"system":{"file":"system.wav","samples":0,"dropped_packets":0},)"
                            R"("microphone":{"file":"microphone.wav","samples":0,"dropped_packets":0}})");
  }
}

}  // namespace bench
