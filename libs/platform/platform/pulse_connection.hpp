#pragma once
// The connection to the PulseAudio server (or PipeWire's pulse server) that the whole process
// shares, with the introspection the audio layer needs.

#include <cstdint>
#include <functional>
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

// What the server tells a listener of the shared connection. The callbacks run on the
// connection's loop thread with its lock held: they should only count or hand on.
struct WatchEvents {
  std::function<void()> sources_changed;  // a source came or went
  std::function<void()> sinks_changed;    // a sink came or went
  std::function<void()> default_source_changed;
  std::function<void()> default_sink_changed;
  std::function<void()> server_restarted;  // connected again after the server had gone
  // A recording or playback came, went or changed, once the lists the reads answer from hold it.
  std::function<void()> streams_changed;
  std::function<void(const std::string& status)> subscribe_failed;  // connected, but no events will come
};

// The process's one connection to the server: a threaded main loop started on first use, a
// context subscribed to the server's device, stream and server events, and the server's state
// as those events last left it. Reads answer from that state without asking the server. A
// lost or missing server is tried again after 1 s, then after twice the last wait, up to 30 s.
class Connection {
 public:
  static Connection& shared();
  // The shared connection when something has started it; none before.
  static Connection* started();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Whether the server is connected now.
  bool alive() const;
  // Drops the connection and connects again at once, to whichever server PULSE_SERVER names now.
  void reconnect_now();
  // Waits until every change the server made before this call is in the state the reads answer
  // from: for a read that follows a change this process asked another program for.
  base::Result<void> sync();

  base::Result<ServerInfo> server_info() const;
  base::Result<std::vector<Source>> sources() const;
  base::Result<std::vector<Sink>> sinks() const;
  base::Result<std::vector<ClientStream>> source_outputs() const;
  base::Result<std::vector<ClientStream>> sink_inputs() const;
  // Sets one linear volume per channel of the sink.
  base::Result<void> set_sink_volumes(std::uint32_t sink, std::span<const double> volumes);

  // Adds a listener; its number takes it away again.
  std::uint64_t listen(WatchEvents events);
  void unlisten(std::uint64_t listener);

  struct State;
  State& state() { return *state_; }

 private:
  Connection();
  ~Connection();
  std::unique_ptr<State> state_;
};

}  // namespace platform::pulse
