// Downloads through a real proxy (tinyproxy on loopback) from an HTTPS file server, with the
// proxy chosen from the environment as the app chooses it.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/log.hpp"
#include "base/loopback.hpp"
#include "durable/durable.hpp"
#include "net/download.hpp"
#include "support/tree_paths.hpp"
#include "net/proxy.hpp"
#include "support/cloud_standin.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::net::download {
namespace {

namespace fs = std::filesystem;

// A loopback port nobody listens on at the moment.
std::uint16_t free_port() {
  auto listening = base::loopback::listen();
  return listening ? listening->port : 0;
}

bool listening(std::uint16_t port) { return base::loopback::connect(port, base::loopback::NEVER).has_value(); }

std::string read_text(const fs::path& path) { return support::read_file(path); }

class ProxiedDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"}) {
      cleared_.push_back(std::make_unique<support::ScopedEnv>(name, ""));
      ::unsetenv(name);
    }
    proxy::set_system_proxy_source([](std::string_view) { return std::vector<proxy::SystemProxyEntry>{}; });
  }
  void TearDown() override { proxy::set_system_proxy_source({}); }

  support::TempDir dir_;
  std::vector<std::unique_ptr<support::ScopedEnv>> cleared_;
};

TEST_F(ProxiedDownload, ThroughTinyproxyWithPercentEncodedCredentials) {
  const auto tinyproxy = support::find_program("tinyproxy");
  if (!tinyproxy) GTEST_SKIP() << "tinyproxy is not installed";
  ASSERT_TRUE(support::make_test_certificate(dir_ / "cert.pem", dir_ / "key.pem"));

  // Two pieces, so the proxy is chosen twice.
  std::string file(9 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>((i * 2654435761u) >> 13);
  fs::create_directories(dir_ / "root");
  std::ofstream(dir_ / "root" / "model.bin", std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));

  support::Launch server_launch;
  server_launch.program = "/usr/bin/python3";
  server_launch.args = {support::in_tree("tests/support/file_server.py").string(), "--root", (dir_ / "root").string(), "--tls-cert",
                        (dir_ / "cert.pem").string(), "--tls-key", (dir_ / "key.pem").string()};
  server_launch.timeout = std::chrono::minutes(2);
  support::Child server(server_launch);
  ASSERT_TRUE(support::eventually([&] { return server.out_so_far().find("READY") != std::string::npos; }))
      << server.err_so_far();
  std::istringstream announced(server.out_so_far());
  std::string word;
  unsigned server_port = 0;
  announced >> word >> server_port;
  ASSERT_EQ(word, "PORT");

  // tinyproxy's user names and passwords are letters, digits, "-", "." and "_": the URL below
  // escapes some of them, which only a decoded sign-in gets past.
  const std::uint16_t proxy_port = free_port();
  const fs::path log = dir_ / "tinyproxy.log";
  std::ofstream(dir_ / "tinyproxy.conf") << "Port " << proxy_port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 8\n"
                                         << "LogFile \"" << log.string() << "\"\nLogLevel Connect\n"
                                         << "Allow 127.0.0.1\nBasicAuth us.er pa-ss.9\n";
  support::Launch proxy_launch;
  proxy_launch.program = *tinyproxy;
  proxy_launch.args = {"-d", "-c", (dir_ / "tinyproxy.conf").string()};
  proxy_launch.timeout = std::chrono::minutes(2);
  support::Child proxy_process(proxy_launch);
  ASSERT_TRUE(support::eventually([&] { return listening(proxy_port) || !proxy_process.running(); }));
  ASSERT_TRUE(proxy_process.running()) << proxy_process.err_so_far();

  support::ScopedEnv https_proxy("HTTPS_PROXY", "http://us%2Eer:pa%2Dss%2E9@127.0.0.1:" + std::to_string(proxy_port));
  const std::string cert = (dir_ / "cert.pem").string();
  Attempts attempts{[cert](std::string_view url) {
                      ClientOptions options = download_client(url).options();
                      options.trusted_certificates = cert;
                      return Client(std::move(options));
                    },
                    std::chrono::milliseconds(1)};

  base::log::Capture capture;
  const std::string url = "https://localhost:" + std::to_string(server_port) + "/model.bin";
  const fs::path partial = dir_ / "model.bin.partial";
  const auto result = download_resumable(DownloadRequest{file.size(), url, "tavrin/1.0.4", nullptr}, partial, attempts);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*durable::sha256_file(partial), *durable::sha256_file(dir_ / "root" / "model.bin"));

  const auto using_proxy = capture.find("using a proxy");
  ASSERT_EQ(using_proxy.size(), 1u);
  EXPECT_EQ(using_proxy[0].field("host"), "localhost");
  EXPECT_EQ(using_proxy[0].field("proxy"), "http://127.0.0.1:" + std::to_string(proxy_port));
  for (const auto& event : capture.events()) {
    for (const auto& field : event.fields) {
      EXPECT_EQ(field.value.find("pa-ss"), std::string::npos) << field.value;
      EXPECT_EQ(field.value.find("pa%2D"), std::string::npos) << field.value;
    }
  }
  // Both pieces went through the proxy's tunnel.
  const std::string proxy_log = read_text(log);
  std::size_t tunnels = 0;
  for (auto at = proxy_log.find("CONNECT localhost:"); at != std::string::npos;
       at = proxy_log.find("CONNECT localhost:", at + 1)) {
    ++tunnels;
  }
  EXPECT_EQ(tunnels, 2u) << proxy_log;
}

TEST_F(ProxiedDownload, ClosedProxyPortNamesTheProxy) {
  const std::uint16_t closed = free_port();
  support::ScopedEnv https_proxy("HTTPS_PROXY", "127.0.0.1:" + std::to_string(closed));
  // The name is never looked up: the request goes no further than the proxy.
  const auto result = download_resumable(
      DownloadRequest{1000, "https://closed-proxy.example.test/model.bin", "tavrin/1.0.4", nullptr},
      dir_ / "model.bin.partial", Attempts{download_client, std::chrono::milliseconds(1)});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Couldn't reach closed-proxy.example.test through the proxy 127.0.0.1:" +
                                          std::to_string(closed) + ": the connection failed");
}

}  // namespace
}  // namespace tavrin::net::download
