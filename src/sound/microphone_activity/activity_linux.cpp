// The sound server's recordings and playbacks stand for the processes that have audio open; the
// process table gives their binaries and parents.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>

#include "base/file.hpp"
#include "microphone_activity/activity.hpp"
#include "platform/pulse_connection.hpp"

namespace tavrin::microphone_activity {

namespace {

// The first line of a /proc file; none when it cannot be read.
std::optional<std::string> first_line(const std::filesystem::path& path) {
  auto text = base::file::read_file(path);
  if (!text) return std::nullopt;
  text->resize(std::min(text->find('\n'), text->size()));
  return std::move(*text);
}

std::optional<std::string> binary_of(std::uint32_t pid) {
  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  std::error_code error;
  const auto exe = std::filesystem::read_symlink(proc / "exe", error);
  if (!error && !exe.filename().empty()) return exe.filename().string();
  auto name = first_line(proc / "comm");
  if (name && !name->empty()) return name;
  return std::nullopt;
}

class LinuxSystem final : public System {
 public:
  base::Result<std::vector<AudioProcess>> processes() override {
    // The shared connection's state as the server's last events left it: no question to the server.
    const auto& connection = platform::pulse::Connection::shared();
    const auto sources = BASE_TRY(connection.sources());
    const auto recordings = BASE_TRY(connection.source_outputs());
    const auto playbacks = BASE_TRY(connection.sink_inputs());
    std::map<std::uint32_t, std::string> source_names;
    for (const auto& source : sources) source_names[source.index] = source.name;
    // One entry per process, in the order its first stream appears.
    std::vector<AudioProcess> out;
    const auto entry = [&](const platform::pulse::ClientStream& stream) -> AudioProcess& {
      for (auto& process : out)
        if (stream.pid && process.pid == stream.pid) return process;
      AudioProcess process;
      process.id = stream.index;
      process.pid = stream.pid;
      if (!stream.binary.empty()) process.reported_id = stream.binary;
      process.running_output = false;
      out.push_back(std::move(process));
      return out.back();
    };
    for (const auto& playback : playbacks) {
      auto& process = entry(playback);
      if (!playback.corked) process.running_output = true;
    }
    for (const auto& recording : recordings) {
      auto& process = entry(recording);
      if (recording.corked) continue;
      process.running_input = true;
      if (auto name = source_names.find(recording.device); name != source_names.end()) process.input_devices.push_back(name->second);
    }
    return out;
  }

  std::optional<RunningApp> running_app(std::uint32_t pid) override {
    auto binary = binary_of(pid);
    if (!binary) return std::nullopt;
    return RunningApp{*binary, std::nullopt};
  }

  std::optional<std::uint32_t> parent_pid(std::uint32_t pid) override {
    const auto stat = first_line("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    const std::string& line = *stat;
    // "pid (comm) state ppid …": the name may hold spaces and parentheses, so read after the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    std::uint32_t parent = 0;
    if (!(rest >> state >> parent)) return std::nullopt;
    return parent;
  }

  std::vector<std::pair<std::uint32_t, RunningApp>> running_apps() override {
    std::vector<std::pair<std::uint32_t, RunningApp>> out;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
      const auto name = it->path().filename().string();
      if (name.empty() || !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); })) continue;
      const auto pid = static_cast<std::uint32_t>(std::stoul(name));
      if (auto app = running_app(pid)) out.emplace_back(pid, std::move(*app));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
  }

  std::uint32_t own_pid() override { return static_cast<std::uint32_t>(::getpid()); }

  // The shared connection follows the server's stream events; a new connection after a restart
  // of the server starts with new lists too.
  bool ring_on_change(const std::shared_ptr<base::Doorbell>& bell) override {
    if (!bell) return false;
    const std::weak_ptr<base::Doorbell> weak = bell;
    const auto ring = [weak] {
      if (auto held = weak.lock()) held->ring();
    };
    platform::pulse::WatchEvents events;
    events.streams_changed = ring;
    events.server_restarted = ring;
    auto& connection = platform::pulse::Connection::shared();
    std::lock_guard lock(bells_mutex_);
    // The listeners of bells nobody holds any more go first.
    std::erase_if(bells_, [&](const auto& entry) {
      if (!entry.second.expired()) return false;
      connection.unlisten(entry.first);
      return true;
    });
    bells_.emplace_back(connection.listen(std::move(events)), weak);
    return true;
  }

 private:
  std::mutex bells_mutex_;
  std::vector<std::pair<std::uint64_t, std::weak_ptr<base::Doorbell>>> bells_;
};

}  // namespace

System& linux_system() {
  static LinuxSystem system;
  return system;
}

}  // namespace tavrin::microphone_activity
