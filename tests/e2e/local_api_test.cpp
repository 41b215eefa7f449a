// Other programs reaching `tavrin service` on loopback: the discovery file, the token, the
// answers of the headless routes, a second service, SIGTERM, and the embedded form with its lease.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "support/nlohmann_json.hpp"
#include "support/pattern.hpp"
#include "support/process.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"
#include "tavrin_launch.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Published {
  std::uint16_t port = 0;
  std::string token;
};

class LocalApiService : public ::testing::Test {
 protected:
  support::Launch tavrin(std::vector<std::string> args) const { return tavrin_launch(data_.path(), std::move(args)); }
  fs::path data() const { return data_.path(); }
  fs::path discovery() const { return data() / "local-api.json"; }

  // Waits for the discovery file and reads it.
  Published published() const {
    Published p;
    EXPECT_TRUE(support::eventually([&] {
      std::error_code error;
      if (!fs::exists(discovery(), error)) return false;
      auto value = nlohmann::json::parse(support::read_file(discovery()), nullptr, false);
      if (value.is_discarded()) return false;
      p.port = value["port"].get<std::uint16_t>();
      p.token = value["token"].get<std::string>();
      return true;
    }));
    return p;
  }

  std::vector<nlohmann::json> events() const {
    std::vector<nlohmann::json> records;
    std::istringstream lines(support::read_file(data() / "logs" / "live.ndjson"));
    for (std::string line; std::getline(lines, line);) records.push_back(nlohmann::json::parse(line));
    return records;
  }
  std::size_t count_kind(const std::string& kind) const {
    std::size_t n = 0;
    for (const auto& record : events()) n += record["kind"] == kind;
    return n;
  }

  support::TempDir data_;
};

using support::body_of;

TEST_F(LocalApiService, PublishesItselfAndAnswersTheHeadlessRoutes) {
  support::Child service(tavrin({"service"}));
  const auto started = std::chrono::steady_clock::now();
  const Published api = published();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

  struct stat info {};
  ASSERT_EQ(::stat(discovery().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  const auto document = nlohmann::json::parse(support::read_file(discovery()));
  EXPECT_TRUE(support::matches(api.token, "^tavrin_[0-9a-f]{64}$")) << api.token;
  EXPECT_EQ(document["apiVersion"], "2");
  EXPECT_EQ(document["pid"], service.pid());
  for (const auto& entry : fs::directory_iterator(data())) EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();

  const auto health = support::raw_exchange(api.port, support::get_request("/health", api.token));
  EXPECT_EQ(health.substr(0, health.find("\r\n\r\n") + 4),
            "HTTP/1.1 200 OK\r\nContent-Length: 36\r\nCache-Control: no-store\r\nConnection: close\r\n"
            "X-Content-Type-Options: nosniff\r\nContent-Type: application/json\r\n\r\n");
  EXPECT_EQ(body_of(health), R"({"version":"1.0.4","apiVersion":"2"})");

  EXPECT_EQ(body_of(support::raw_exchange(api.port, support::get_request("/capabilities", api.token))),
            R"({"audioFormats":["audio/wav"],"partialTranscripts":false,"serviceCapture":false,)"
            R"("developerControl":false,"control":false})");
  const std::string control = "POST /control HTTP/1.1\r\nAuthorization: Bearer " + api.token +
                              "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  const auto refused = support::raw_exchange(api.port, control);
  EXPECT_EQ(refused.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << refused;
  EXPECT_EQ(body_of(refused), R"({"code":"control-unavailable"})");
  // The headless service records nothing: dictations are the desktop app's.
  const auto dictation = support::raw_exchange(
      api.port, "POST /dictations HTTP/1.1\r\nAuthorization: Bearer " + api.token +
                    "\r\nContent-Type: application/json\r\nContent-Length: 16\r\n\r\n{\"source\":\"e2e\"}");
  EXPECT_EQ(body_of(dictation), R"({"code":"service-capture-unavailable"})");
  const auto post_health =
      support::raw_exchange(api.port, "POST /health HTTP/1.1\r\nAuthorization: Bearer " + api.token + "\r\n\r\n");
  EXPECT_EQ(body_of(post_health), R"({"code":"not_found"})");
  const auto vitals = support::raw_exchange(api.port, support::get_request("/profile/vitals", api.token));
  EXPECT_EQ(vitals.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << vitals;

  // Wrong tokens: each one refused, one audit record for the burst, the path without its query.
  const auto no_token = support::raw_exchange(api.port, support::get_request("/nowhere", ""));
  EXPECT_EQ(no_token.rfind("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n", 0), 0u) << no_token;
  for (int i = 0; i < 5; ++i) {
    const auto reply = support::raw_exchange(api.port, support::get_request("/health?x=1", "tavrin_wrong"));
    EXPECT_EQ(reply.rfind("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n", 0), 0u) << reply;
    EXPECT_EQ(reply.find("\r\nContent-Type:"), std::string::npos) << reply;
  }

  // A second service in the same folder is refused and leaves the first one's file alone.
  const std::string before = support::read_file(discovery());
  const auto second = support::run(tavrin({"service"}));
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("another local-api runtime is already running ("), std::string::npos) << second.err;
  EXPECT_EQ(support::read_file(discovery()), before);
  EXPECT_EQ(body_of(support::raw_exchange(api.port, support::get_request("/health", api.token))).size(), 36u);

  // The bound is how soon SIGTERM ends it, whatever the exchanges above took on a busy machine.
  service.time_from_now();
  service.signal(SIGTERM);
  const auto ended = service.wait(5s);
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_LT(ended.elapsed, 10s);
  EXPECT_FALSE(fs::exists(discovery()));
  EXPECT_EQ(count_kind("api_server_started"), 1u);
  EXPECT_EQ(count_kind("api_server_stopped"), 1u);
  ASSERT_EQ(count_kind("api_auth_failed"), 1u);
  for (const auto& record : events()) {
    if (record["kind"] == "api_auth_failed") {
      EXPECT_EQ(record["path"], "/nowhere");
      EXPECT_EQ(record["method"], "GET");
    }
  }
}

TEST_F(LocalApiService, ABusyServerAnswersTheTwentyFirstConnectionAtOnce) {
  support::Child service(tavrin({"service"}));
  const Published api = published();
  // The file is written before the workers run; one answer shows that they do.
  ASSERT_EQ(body_of(support::raw_exchange(api.port, support::get_request("/health", api.token))).size(), 36u);
  // Four workers wait on silent clients and sixteen more connections wait in the queue.
  // (In two steps: a burst faster than the workers wake would find the queue full sooner.)
  std::vector<base::Fd> silent;
  for (int i = 0; i < 4; ++i) silent.push_back(support::connect_loopback(api.port));
  std::this_thread::sleep_for(200ms);
  for (int i = 0; i < 16; ++i) silent.push_back(support::connect_loopback(api.port));
  std::this_thread::sleep_for(200ms);
  // The refusal comes before any request is read, so the client sends none.
  const auto asked = std::chrono::steady_clock::now();
  const auto reply = support::raw_exchange(api.port, "", 1s);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 500ms);
  EXPECT_EQ(reply.rfind("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n", 0), 0u) << reply;
  silent.clear();
  service.signal(SIGINT);
  EXPECT_EQ(service.wait(10s).status, 0);
}

TEST_F(LocalApiService, AStaleDiscoveryFileMeansNotRunning) {
  support::write_file(discovery(), R"({"port":9,"token":"tavrin_)" + std::string(64, 'a') +
                                       R"(","apiVersion":"2","pid":999999999})");
  const auto status = support::run(tavrin({"status"}));
  EXPECT_EQ(status.status, 3);
  EXPECT_EQ(status.err, "tavrin: Tavrin is not running; run `tavrin start`\n");
}

TEST_F(LocalApiService, EmbeddedPrintsOneReadyLineAndEndsWithItsLease) {
  auto launch = tavrin({"service", "--embedded"});
  launch.hold_stdin = true;
  support::Child embedded(launch);
  ASSERT_TRUE(support::eventually([&] { return embedded.out_so_far().find('\n') != std::string::npos; }))
      << embedded.err_so_far();
  std::string out = embedded.out_so_far();
  ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  const auto ready = nlohmann::json::parse(out);
  EXPECT_EQ(ready["type"], "ready");
  EXPECT_EQ(ready["apiVersion"], "2");
  EXPECT_EQ(ready["pid"], embedded.pid());
  const std::string url = ready["url"];
  ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
  const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(17)));
  const std::string token = ready["token"];
  EXPECT_EQ(body_of(support::raw_exchange(port, support::get_request("/health", token))),
            R"({"version":"1.0.4","apiVersion":"2"})");
  EXPECT_FALSE(fs::exists(discovery()));
  EXPECT_FALSE(fs::exists(data() / "local-api.lock"));
  const auto own_log = data() / ("embedded-" + std::to_string(embedded.pid()) + ".ndjson");
  EXPECT_TRUE(fs::exists(own_log));

  // A plain service runs beside it.
  support::Child plain(tavrin({"service"}));
  EXPECT_NE(published().port, 0);

  // Bytes on the lease change nothing; its end stops the service.
  embedded.write_stdin("hello\n");
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(embedded.running());
  // The bound is how soon the lease's end stops it, not how long the service beside it took to start.
  embedded.time_from_now();
  embedded.close_stdin();
  const auto ended = embedded.wait(5s);
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_LT(ended.elapsed, 10s);
  EXPECT_FALSE(fs::exists(own_log));
  EXPECT_EQ(std::count(ended.out.begin(), ended.out.end(), '\n'), 1) << ended.out;

  plain.signal(SIGINT);
  EXPECT_EQ(plain.wait(10s).status, 0);
}

}  // namespace
