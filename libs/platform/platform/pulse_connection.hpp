#pragma once
// One connection to the PulseAudio server (or PipeWire's pulse server): a threaded main loop and
// a context, with the introspection the audio layer needs. Every call blocks the caller until the
// server has answered or the connection has gone.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/report.hpp"

namespace platform::pulse {

enum class SampleFormat : unsigned char { u8, s16, s24, s24_32, s32, float32, other };

struct SampleSpec {
  SampleFormat format = SampleFormat::s16;
  std::uint32_t rate = 0;
  std::uint8_t channels = 0;
};

// A capture device as the server lists it.
struct Source {
  std::uint32_t index = 0;
  std::string name;         // the server's identifier ("alsa_input.usb-…")
  std::string description;  // what people see ("USB Microphone")
  bool monitor = false;     // the monitor of an output, not a microphone
  SampleSpec spec;
  std::string active_port;  // empty when the source has no ports
  std::string module;       // the owning module ("module-null-sink"), empty when none
  std::map<std::string, std::string> properties;
};

struct Sink {
  std::uint32_t index = 0;
  std::string name;
  std::string description;
  std::string module;
  std::vector<double> volumes;  // one linear volume per channel, 0 to 1 (above 1 is amplified)
};

struct ServerInfo {
  std::string default_source;
  std::string default_sink;
};

// A recording (source output) or playback (sink input) of some application.
struct ClientStream {
  std::uint32_t index = 0;
  std::uint32_t device = 0;  // the source or sink index
  std::optional<std::uint32_t> pid;
  std::string binary;       // "application.process.binary"
  std::string application;  // "application.name"
  bool corked = false;
};

class Connection {
 public:
  // Connects without ever starting a server of its own. Fails when no server answers.
  static base::Result<std::unique_ptr<Connection>> open(const std::string& client_name);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Whether the server is still connected.
  bool alive() const;

  base::Result<ServerInfo> server_info();
  base::Result<std::vector<Source>> sources();
  base::Result<std::vector<Sink>> sinks();
  base::Result<std::vector<ClientStream>> source_outputs();
  base::Result<std::vector<ClientStream>> sink_inputs();
  // Sets one linear volume per channel of the sink.
  base::Result<void> set_sink_volumes(std::uint32_t sink, std::span<const double> volumes);

  struct State;
  State& state() { return *state_; }

 private:
  explicit Connection(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform::pulse
