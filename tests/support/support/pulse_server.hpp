#pragma once
// A private, headless PulseAudio server for tests: its own runtime folder, a null sink for an
// output and pipe sources fed from FIFOs for microphones. While it lives, this process's
// PULSE_SERVER points at it, so every client in the test connects there and nowhere else.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace support {

class PulseServer {
 public:
  // Whether the pulseaudio program is installed (tests skip without it).
  static bool available();

  // `minimal` loads only the native protocol; `stock` runs the configuration the distribution's
  // package installs (/etc/pulse/default.pa, its daemon.conf defaults), as a user's server does.
  enum class Config { minimal, stock };

  explicit PulseServer(Config config = Config::minimal);  // starts the server and waits until it answers
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  bool running() const { return pid_ > 0; }
  void start();
  void kill();  // SIGKILL, as a crash would
  // Stops the server's process for a while and lets it go on (SIGSTOP, SIGCONT), as a machine too
  // busy to run it would: what it owes its clients comes late, in a burst.
  void stall(std::chrono::milliseconds how_long);

  // A microphone fed through a FIFO: `name` is the source name; `properties` are extra
  // PulseAudio properties such as "device.bus=bluetooth". Returns the FIFO's path.
  std::filesystem::path add_pipe_source(const std::string& name, const std::string& description,
                                        const std::string& properties = "", const std::string& format = "s16le",
                                        unsigned rate = 48000, unsigned channels = 1);
  void add_null_sink(const std::string& name, const std::string& description);
  void remove(const std::string& name);  // unloads the module that made this device
  void set_default_source(const std::string& name);
  void set_default_sink(const std::string& name);
  // Runs pactl with these arguments; returns its standard output. Fails the test on error.
  std::string pactl(const std::vector<std::string>& args);

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::vector<std::pair<std::string, std::string>> modules_;  // device name, module index
  // The client variables pointing into dir_, put back before dir_ goes: a PulseAudio client of a
  // later test would otherwise make its runtime folder again in the removed one.
  std::vector<std::unique_ptr<ScopedEnv>> client_env_;
};

// Keeps a FIFO's writing end open without writing (a stalled microphone) or writes samples into it.
class PipeWriter {
 public:
  explicit PipeWriter(const std::filesystem::path& fifo);
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;
  // Writes 16-bit samples, dropping what a full pipe has no room for (a source nobody records
  // from reads nothing); false when the pipe is broken.
  bool write(const std::vector<std::int16_t>& samples);
  bool write_floats(const std::vector<float>& samples);

 private:
  bool write_bytes(const void* data, std::size_t size);
  base::Fd fd_;
};

// A microphone that speaks a 440 Hz tone into a 16 kHz float pipe source in real time, 10 ms at
// a time, until the thread is stopped or the reader goes.
std::jthread speak_tone(std::filesystem::path fifo);

}  // namespace support
