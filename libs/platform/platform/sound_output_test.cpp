#include "platform/sound_output.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <thread>

#include "base/file.hpp"
#include "base/process.hpp"

namespace platform::sound_output {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool installed(const char* program) {
  for (const char* folder : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
    if (::access((std::string(folder) + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// A PulseAudio server of the test's own with one null sink, on a private socket.
class PrivateServer {
 public:
  PrivateServer() {
    folder_ = fs::temp_directory_path() / ("tavrin-pulse-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "run");
    ::chmod((folder_ / "run").c_str(), 0700);
    socket_ = folder_ / "native";
    auto child = base::process::start(
        {"/usr/bin/env", "HOME=" + folder_.string(), "XDG_RUNTIME_DIR=" + (folder_ / "run").string(), "pulseaudio",
         "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
         "--load=module-null-sink sink_name=tavrin_null rate=48000 channels=1",
         "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_.string()});
    if (child) server_ = std::move(*child);
    for (int i = 0; i < 250 && !fs::exists(socket_); ++i) std::this_thread::sleep_for(20ms);
    if (const char* old = std::getenv("PULSE_SERVER")) saved_ = old;
    ::setenv("PULSE_SERVER", ("unix:" + socket_.string()).c_str(), 1);
  }
  ~PrivateServer() {
    if (saved_) {
      ::setenv("PULSE_SERVER", saved_->c_str(), 1);
    } else {
      ::unsetenv("PULSE_SERVER");
    }
    server_.kill();
    server_.wait();
    fs::remove_all(folder_);
  }
  bool ready() const { return fs::exists(socket_); }
  const fs::path& folder() const { return folder_; }
  std::string server() const { return "unix:" + socket_.string(); }

 private:
  fs::path folder_;
  fs::path socket_;
  base::process::Child server_;
  std::optional<std::string> saved_;
};

TEST(SoundOutput, PlaysIntoTheDefaultSink) {
  if (!installed("pulseaudio") || !installed("parec")) GTEST_SKIP() << "pulseaudio or parec is not installed";
  PrivateServer server;
  ASSERT_TRUE(server.ready());

  const auto recording = server.folder() / "monitor.raw";
  auto recorder = base::process::start({"/usr/bin/parec", "--server=" + server.server(), "--device=tavrin_null.monitor",
                                        "--raw", "--format=s16le", "--channels=1", "--rate=48000", recording.string()});
  ASSERT_TRUE(recorder.has_value());

  std::atomic<std::uint64_t> rendered{0};
  double phase = 0;
  auto stream = Stream::open("tavrin test tone", std::nullopt, [&](std::span<float> out, unsigned channels) {
    for (std::size_t i = 0; i < out.size(); i += channels) {
      const auto v = static_cast<float>(0.5 * std::sin(phase));
      phase += 2 * std::numbers::pi * 1000.0 / 48000.0;
      for (unsigned c = 0; c < channels; ++c) out[i + c] = v;
    }
    rendered += out.size();
  });
  ASSERT_TRUE(stream.has_value()) << stream.error().alternate();
  // The null sink's own format: one channel at 48 kHz.
  EXPECT_EQ((*stream)->format().channels, 1u);
  EXPECT_EQ((*stream)->format().rate, 48000u);

  double energy = 0;
  for (int i = 0; i < 200 && energy < 0.05; ++i) {
    std::this_thread::sleep_for(25ms);
    const std::string bytes = base::file::read_file(recording).value_or(std::string());
    double sum = 0;
    std::size_t n = 0;
    for (; n < bytes.size() / 2; ++n) {
      std::int16_t s = 0;
      std::memcpy(&s, bytes.data() + 2 * n, sizeof s);
      sum += (s / 32768.0) * (s / 32768.0);
    }
    if (n > 4800) energy = std::sqrt(sum / static_cast<double>(n));
  }
  stream->reset();
  recorder->kill();
  recorder->wait();
  EXPECT_GT(rendered.load(), 0u);
  EXPECT_GT(energy, 0.05);  // the tone came back through the monitor (a 0.5 sine has 0.35)
}

TEST(SoundOutput, NoServerIsAClearError) {
  const char* old = std::getenv("PULSE_SERVER");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("PULSE_SERVER", "unix:/nonexistent/tavrin/native", 1);
  auto stream = Stream::open("tavrin test", Format{2, 48000}, [](std::span<float> out, unsigned) {
    std::ranges::fill(out, 0.0F);
  });
  if (saved) {
    ::setenv("PULSE_SERVER", saved->c_str(), 1);
  } else {
    ::unsetenv("PULSE_SERVER");
  }
  ASSERT_FALSE(stream.has_value());
  EXPECT_EQ(stream.error().message(), "could not connect to the sound server");
}

}  // namespace
}  // namespace platform::sound_output
