#include "support/pulse_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <numbers>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "base/file.hpp"
#include "base/process.hpp"
#include "base/unicode_text.hpp"
#include "platform/pulse_connection.hpp"
#include "support/process.hpp"

namespace support {

namespace {

std::map<std::string, std::string> client_env(const std::filesystem::path& dir) {
  return {{"PULSE_SERVER", "unix:" + (dir / "runtime" / "pulse" / "native").string()},
          {"PULSE_RUNTIME_PATH", (dir / "runtime" / "pulse").string()},
          {"XDG_RUNTIME_DIR", (dir / "runtime").string()},
          {"HOME", dir.string()}};
}

}  // namespace

bool PulseServer::available() { return find_program("pulseaudio") && find_program("pactl"); }

PulseServer::PulseServer(Config config) {
  std::filesystem::create_directories(dir_ / "runtime");
  ::chmod((dir_ / "runtime").c_str(), 0700);
  for (const auto& [name, value] : client_env(dir_.path())) client_env_.push_back(std::make_unique<ScopedEnv>(name, value));
  write_file(dir_ / "default.pa", config == Config::stock ? ".include /etc/pulse/default.pa\n"
                                                         : "load-module module-native-protocol-unix\n");
  start();
}

PulseServer::~PulseServer() { kill(); }

void PulseServer::start() {
  if (pid_ > 0) return;
  const std::vector<std::string> args = {"pulseaudio", "--system=false", "--daemonize=no", "--exit-idle-time=-1", "-n",
                                         "--disable-shm=yes", "--log-target=stderr", "-F", (dir_ / "default.pa").string()};
  auto log = base::file::open(dir_ / "pulseaudio.log", O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (!log) throw std::runtime_error("could not start pulseaudio: " + log.error().message());
  base::process::StartOptions options;
  options.error_to = log->get();
  auto started = base::process::start(args, options);
  if (!started) throw std::runtime_error("could not start pulseaudio");
  pid_ = started->pid();
  const bool up = eventually(
      [&] {
        Launch launch;
        launch.program = find_program("pactl").value_or("pactl");
        launch.args = {"info"};
        launch.env = client_env(dir_.path());
        launch.timeout = std::chrono::milliseconds(3000);
        return run(launch).status == 0;
      },
      kReadyWait);
  if (!up) throw std::runtime_error("pulseaudio did not come up: " + read_file(dir_ / "pulseaudio.log"));
  // A restarted server starts empty but for its output, as a real one with no microphones would.
  modules_.clear();
  pactl({"load-module", "module-null-sink", "sink_name=speakers", "sink_properties=device.description=Speakers"});
  // This process's shared connection goes to this server at once, not after its back-off.
  if (auto* shared = platform::pulse::Connection::started()) shared->reconnect_now();
}

void PulseServer::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  std::error_code ignored;
  std::filesystem::remove(dir_ / "runtime" / "pulse" / "native", ignored);
  std::filesystem::remove(dir_ / "runtime" / "pulse" / "pid", ignored);
}

void PulseServer::stall(std::chrono::milliseconds how_long) {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGSTOP);
  std::this_thread::sleep_for(how_long);
  ::kill(pid_, SIGCONT);
}

std::string PulseServer::pactl(const std::vector<std::string>& args) {
  Launch launch;
  launch.program = find_program("pactl").value_or("pactl");
  launch.args = args;
  launch.env = client_env(dir_.path());
  auto outcome = run(launch);
  if (outcome.status != 0) {
    std::string line = "pactl";
    for (const auto& arg : args) line += " " + arg;
    throw std::runtime_error(line + " failed: " + outcome.err);
  }
  // What pactl changed is in the shared connection's state before the test reads it.
  if (auto* shared = platform::pulse::Connection::started()) (void)shared->sync();
  return std::string(base::unicode::trim_ascii_end(outcome.out, "\n "));
}

std::filesystem::path PulseServer::add_pipe_source(const std::string& name, const std::string& description,
                                                   const std::string& properties, const std::string& format,
                                                   unsigned rate, unsigned channels) {
  const auto fifo = dir_ / (name + ".fifo");
  std::string props = "device.description='" + description + "'";
  if (!properties.empty()) props += " " + properties;
  const auto index = pactl({"load-module", "module-pipe-source", "source_name=" + name, "file=" + fifo.string(),
                            "format=" + format, "rate=" + std::to_string(rate), "channels=" + std::to_string(channels),
                            "source_properties=\"" + props + "\""});
  modules_.emplace_back(name, index);
  return fifo;
}

void PulseServer::add_null_sink(const std::string& name, const std::string& description) {
  const auto index = pactl({"load-module", "module-null-sink", "sink_name=" + name,
                            "sink_properties=\"device.description='" + description + "'\""});
  modules_.emplace_back(name, index);
}

void PulseServer::remove(const std::string& name) {
  for (auto it = modules_.begin(); it != modules_.end(); ++it) {
    if (it->first != name) continue;
    pactl({"unload-module", it->second});
    modules_.erase(it);
    return;
  }
  throw std::runtime_error("no test device named " + name);
}

void PulseServer::set_default_source(const std::string& name) { pactl({"set-default-source", name}); }
void PulseServer::set_default_sink(const std::string& name) { pactl({"set-default-sink", name}); }

PipeWriter::PipeWriter(const std::filesystem::path& fifo) {
  // Read-write keeps the open from waiting for the server's reading end. Writes never wait
  // either: a pipe source nobody records from is idle and reads nothing, so a waiting write
  // would hold its thread (and the test joining it) for good once the pipe's buffer is full.
  auto opened = base::file::open(fifo, O_RDWR | O_NONBLOCK);
  if (!opened) throw std::runtime_error("could not open " + fifo.string());
  fd_ = std::move(*opened);
}

bool PipeWriter::write_bytes(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t sent = ::write(fd_.get(), bytes, size);
    if (sent < 0 && errno == EINTR) continue;
    // Full: the sound is lost, as a microphone's is while nothing listens.
    if (sent < 0 && errno == EAGAIN) return true;
    if (sent < 0) return false;
    bytes += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool PipeWriter::write(const std::vector<std::int16_t>& samples) {
  return write_bytes(samples.data(), samples.size() * sizeof(std::int16_t));
}

bool PipeWriter::write_floats(const std::vector<float>& samples) {
  return write_bytes(samples.data(), samples.size() * sizeof(float));
}

std::jthread speak_tone(std::filesystem::path fifo) {
  return std::jthread([fifo = std::move(fifo)](std::stop_token stop) {
    PipeWriter writer(fifo);
    std::vector<float> block(160);
    std::uint64_t n = 0;
    auto next = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
      for (auto& sample : block) sample = float(0.3 * std::sin(2 * std::numbers::pi * 440 * double(n++) / 16'000));
      if (!writer.write_floats(block)) return;
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
  });
}

}  // namespace support
