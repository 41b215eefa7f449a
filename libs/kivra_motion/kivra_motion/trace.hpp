#pragma once
// The motion trace: what a scene presented, frame by frame, as newline-delimited JSON. Each
// line carries only what changed since the previous one: nodes declared anew, samples that
// moved, removed nodes, store events, intents and named value channels.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/fd.hpp"
#include "base/file.hpp"
#include "kivra_motion/presented.hpp"
#include "kivra_motion/store.hpp"

namespace kivra_motion::trace {

using props::NodeId;

// The text as a JSON string literal; bytes that are not UTF-8 become U+FFFD.
std::string json_str(std::string_view text);

struct Channel {
  std::optional<double> current;
  std::optional<double> previous;
  std::string name;
  std::string kind;  // "level", "phase" or "position"
  std::uint32_t owner = 0;
  std::optional<std::string> unit;
  bool declared = false;
};

class TraceChannels {
 public:
  void sample(std::string_view name, std::string_view kind, float value);
  void owner(std::string_view name, std::uint32_t owner, std::string_view unit);
  void remove(std::string_view name);
  // Appends the "cm", "c" and "cg" keys that have entries.
  void write_json(std::string& out);

 private:
  std::vector<Channel> channels_;
  std::unordered_map<std::string, std::size_t> index_;
  // Some channel was sampled, owned or removed since the last `write_json`: without that, every
  // channel's previous sample is its current one and the write has nothing to say.
  bool touched_ = false;
};

struct Launch {
  std::string name;
  float width = 0.0F;
  float height = 0.0F;
  float hz = 60.0F;
  float scale = 1.0F;
};

class MotionTrace {
 public:
  // Opens (creating or truncating) the file and writes the header line.
  static base::file::Result<MotionTrace> create(const std::filesystem::path& path, const Launch& launch);
  MotionTrace(MotionTrace&&) noexcept;
  MotionTrace& operator=(MotionTrace&&) noexcept;
  ~MotionTrace();

  void frame(std::span<const scene::Presented> presented, std::span<const NodeId> removed,
             std::span<const store::MotionEvent> events, std::span<const scene::Intent> intents, double now);
  void channel(std::string_view name, std::string_view kind, float value) { channels.sample(name, kind, value); }
  // True when the node's name or namespace changed.
  bool set_name(NodeId node, std::optional<std::string> name);
  bool set_namespace(NodeId node, std::optional<std::pair<std::string, std::string>> space);
  // Write errors are ignored: a lost line never stops the window.
  void flush();

  std::string cls = "kivra";
  std::string host = "scene";
  TraceChannels channels;
  std::vector<std::string> notes;  // queued by the runtime, written with the next line
  float sc = 1.0F;

 private:
  using Sample = std::array<float, 12>;
  struct Declared {
    std::optional<std::string> name;
    std::optional<std::pair<std::string, std::string>> space;
  };

  MotionTrace(base::Fd fd, double fps);
  std::uint32_t id_of(NodeId node);
  void write(std::string_view bytes);

  std::optional<double> last_ms_;
  // The line being built and its "m" and "e" lists, reused from line to line.
  std::string line_;
  std::string m_;
  std::string e_;
  base::Fd out_;
  std::string buffer_;
  std::unordered_map<std::uint64_t, std::uint32_t> ids_;
  std::unordered_map<std::uint32_t, Sample> last_sample_;
  std::unordered_map<std::uint64_t, std::string> names_;
  std::unordered_map<std::uint64_t, Declared> declared_;
  std::unordered_map<std::uint64_t, std::pair<std::string, std::string>> namespaces_;
  double fps_ = 60.0;
};

}  // namespace kivra_motion::trace
