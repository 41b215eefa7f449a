// Another program dictating through the running app: `tavrin app --hidden` under an X server of
// the test's own runs its dictation controller on the audio fixture behind its local API, the
// cloud service is its stand-in, and the client speaks HTTP over raw sockets.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "support/cloud_standin.hpp"
#include "support/nlohmann_json.hpp"
#include "support/process.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"
#include "support/xvfb.hpp"
#include "tavrin_launch.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr int kRate = 48000;

// Two seconds of noise, different at every sample, so that any stretch of it is found in one place.
std::vector<std::int16_t> noise_fixture() {
  std::vector<std::int16_t> samples(kRate * 2);
  std::uint32_t state = 12345;
  for (auto& s : samples) {
    state = state * 1664525u + 1013904223u;
    s = std::int16_t((state >> 16) % 16000) - 8000;
  }
  return samples;
}

void write_pcm16_wav(const fs::path& path, const std::vector<std::int16_t>& samples) {
  auto put32 = [](std::ofstream& out, std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto put16 = [](std::ofstream& out, std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  std::ofstream out(path, std::ios::binary);
  const std::uint32_t data = std::uint32_t(samples.size() * 2);
  out.write("RIFF", 4);
  put32(out, 36 + data);
  out.write("WAVEfmt ", 8);
  put32(out, 16);
  put16(out, 1);
  put16(out, 1);
  put32(out, kRate);
  put32(out, kRate * 2);
  put16(out, 2);
  put16(out, 16);
  out.write("data", 4);
  put32(out, data);
  out.write(reinterpret_cast<const char*>(samples.data()), data);
}

using support::body_of;
using support::status_line;

// An open response stream: what arrived so far, read without blocking for longer than asked.
struct Stream {
  Stream(std::uint16_t port, const std::string& request) : socket(support::connect_loopback(port)), fd(socket.get()) {
    if (fd >= 0) (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  }
  // Reads until `enough` holds for what came after the head, the peer closes, or `limit` passes.
  template <class F>
  void read_until(F enough, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!closed && !enough(body()) && std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buffer[65536];
      const auto n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed = true;
        break;
      }
      bytes.append(buffer, std::size_t(n));
    }
  }
  std::string body() const {
    const auto end = bytes.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : bytes.substr(end + 4);
  }
  base::Fd socket;
  int fd;
  std::string bytes;
  bool closed = false;
};

class DictationHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.ok()) << display_.why();
    fs::create_directories(data_.path() / "run");
    fs::permissions(data_.path() / "run", fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(data_.path() / "onboarding-complete").flush();
    write_signed_in_account(data_.path());
    write_pcm16_wav(data_.path() / "noise.wav", fixture_);
    write_settings_without_language_detection(data_.path());
    standin_.script("POST", "/api/v1/speech-to-text",
                    {{{"status", 200}, {"json", {{"text", "dictated by another program"}}}}});

    support::Launch launch = tavrin_launch(data_.path(), {"app", "--hidden"});
    launch.env["XDG_RUNTIME_DIR"] = (data_.path() / "run").string();
    launch.env["TAVRIN_URL"] = standin_.url();
    launch.env["TAVRIN_AUDIO_FIXTURE"] = (data_.path() / "noise.wav").string();
    launch.env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
    launch.timeout = 60s;
    app_.emplace(launch);
    ASSERT_TRUE(support::eventually([&] { return fs::exists(data_.path() / "local-api.json"); }, 30s))
        << app_->err_so_far();
    const auto document = json::parse(support::read_file(data_.path() / "local-api.json"));
    port_ = document["port"].get<std::uint16_t>();
    token_ = document["token"].get<std::string>();
  }

  std::string start(const std::string& body) const {
    return support::raw_exchange(port_, "POST /dictations HTTP/1.1\r\nAuthorization: Bearer " + token_ +
                                            "\r\nContent-Type: application/json\r\nContent-Length: " +
                                            std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  std::string session(const std::string& method, std::uint64_t id, const std::string& action,
                      const std::string& owner) const {
    return method + " /dictations/" + std::to_string(id) + "/" + action + " HTTP/1.1\r\nAuthorization: Bearer " +
           token_ + "\r\nx-tavrin-dictation-token: " + owner + "\r\n\r\n";
  }

  x11test::Xvfb display_;
  std::vector<std::int16_t> fixture_ = noise_fixture();
  support::TempDir data_;
  support::CloudStandIn standin_;
  std::optional<support::Child> app_;
  std::uint16_t port_ = 0;
  std::string token_;
};

TEST_F(DictationHttp, StartFollowFinishAndRefuse) {
  // Give the microphone time to open; a start before that is refused by the controller.
  std::string started;
  ASSERT_TRUE(support::eventually([&] {
    started = start(R"({"source":"e2e"})");
    return status_line(started) == "HTTP/1.1 201 Created";
  })) << started << app_->err_so_far();
  const json answer = json::parse(body_of(started));
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "ownerToken", "sampleRate"}));
  EXPECT_EQ(answer["sampleRate"], kRate);
  const auto id = answer["id"].get<std::uint64_t>();
  const auto owner = answer["ownerToken"].get<std::string>();

  // One dictation at a time.
  const auto busy = start(R"({"source":"other"})");
  EXPECT_EQ(status_line(busy), "HTTP/1.1 409 Conflict");
  EXPECT_EQ(body_of(busy), R"({"code":"dictation-busy"})");

  Stream levels(port_, session("GET", id, "levels", owner));
  Stream audio(port_, session("GET", id, "audio", owner));
  levels.read_until([](const std::string& b) { return b.find("data: ") != std::string::npos; }, 5s);
  EXPECT_TRUE(levels.body().starts_with(R"(data: {"peak":)")) << levels.bytes;
  EXPECT_NE(levels.body().find(R"(,"rmsDb":)"), std::string::npos);

  audio.read_until([](const std::string& b) { return b.size() >= 4 * 9600; }, 5s);
  std::string floats = audio.body();
  floats.resize(floats.size() / 4 * 4);
  ASSERT_GE(floats.size(), 4U * 9600);
  std::vector<float> heard(floats.size() / 4);
  std::memcpy(heard.data(), floats.data(), floats.size());
  // The samples are the fixture's, in order, from wherever the subscription began. A controller that
  // falls behind finds the subscriber's channel full and drops whole blocks, so the stream may skip
  // ahead in the fixture, but every sample that arrives is one of its own and a stretch is never cut
  // into crumbs.
  const auto sample = [&](std::size_t i) { return float(fixture_[i % fixture_.size()]) / 32768.0f; };
  const auto locate = [&](std::size_t k) {
    for (std::size_t i = 0; i < fixture_.size(); ++i)
      if (sample(i) == heard[k] && (k + 1 == heard.size() || sample(i + 1) == heard[k + 1])) return i;
    return fixture_.size();
  };
  std::size_t position = locate(0);
  ASSERT_LT(position, fixture_.size());
  std::size_t mismatches = 0;
  std::vector<std::size_t> stretches{0};
  for (std::size_t k = 0; k < heard.size(); ++k, ++position) {
    if (heard[k] == sample(position)) {
      ++stretches.back();
      continue;
    }
    const auto found = locate(k);
    if (found == fixture_.size()) {
      ++mismatches;
      continue;
    }
    position = found;
    stretches.push_back(1);
  }
  EXPECT_EQ(mismatches, 0U);
  const auto shortest = *std::min_element(stretches.begin(), stretches.end() - 1 + (stretches.size() == 1));
  EXPECT_GE(shortest, std::size_t(kRate / 100)) << stretches.size() << " stretches";

  EXPECT_EQ(status_line(support::raw_exchange(port_, session("POST", id, "heartbeat", owner))), "HTTP/1.1 204 No Content");
  std::this_thread::sleep_for(1500ms);
  const auto finished = support::raw_exchange(port_, session("POST", id, "finish", owner), 20s);
  ASSERT_EQ(status_line(finished), "HTTP/1.1 200 OK") << finished;
  const json transcript = json::parse(body_of(finished));
  EXPECT_EQ(transcript["transcript"], "dictated by another program");
  EXPECT_GT(transcript["durationMs"].get<std::uint64_t>(), 1000U);
  levels.read_until([](const std::string&) { return false; }, 3s);
  EXPECT_TRUE(levels.closed);

  // A finished dictation answers from its outcome; another owner finds nothing.
  const auto again = support::raw_exchange(port_, session("POST", id, "finish", owner));
  EXPECT_EQ(json::parse(body_of(again))["transcript"], "dictated by another program");
  const auto stranger = support::raw_exchange(port_, session("POST", id, "cancel", token_));
  EXPECT_NE(status_line(stranger).find(" 40"), std::string::npos) << stranger;
}

TEST_F(DictationHttp, CancelAndBadSources) {
  std::string started;
  ASSERT_TRUE(support::eventually([&] {
    started = start(R"({"source":"e2e"})");
    return status_line(started) == "HTTP/1.1 201 Created";
  })) << started;
  const json answer = json::parse(body_of(started));
  const auto cancelled = support::raw_exchange(
      port_, session("POST", answer["id"].get<std::uint64_t>(), "cancel", answer["ownerToken"].get<std::string>()));
  EXPECT_EQ(status_line(cancelled), "HTTP/1.1 204 No Content");
  EXPECT_NE(cancelled.find("Content-Length: 0\r\n"), std::string::npos);

  EXPECT_EQ(body_of(start(R"({"source":"   "})")), R"({"code":"invalid-source"})");
  EXPECT_EQ(body_of(start(R"({"source":")" + std::string(129, 'a') + R"("})")), R"({"code":"invalid-source"})");
  EXPECT_EQ(status_line(start(R"({"source":")" + std::string(150, 'a') + R"("})")), "HTTP/1.1 413 Content Too Large");
  // The next dictation starts again once the cancelled one is gone.
  EXPECT_EQ(status_line(start(R"({"source":"e2e"})")), "HTTP/1.1 201 Created");
}

}  // namespace
