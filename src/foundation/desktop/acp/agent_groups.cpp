#include "desktop/acp/agent_groups.hpp"

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "app_paths/app_paths.hpp"
#include "base/file.hpp"
#include "base/log.hpp"
#include "base/process.hpp"

namespace tavrin::desktop::acp {

namespace {

namespace fs = std::filesystem;

constexpr const char* kGroupsTarget = "tavrin::desktop::acp::groups";

// The records' folder inside the agents folder.
fs::path records_in(const fs::path& agents) { return agents / ".groups"; }

struct LiveGroup {
  pid_t group = 0;
  std::optional<fs::path> record;
};

// The groups of the adapters running now. Warm adapters live in a process-wide pool that is never
// torn down, so the process's exit, whichever way it goes, ends the groups left here.
struct LiveGroups {
  std::mutex mutex;
  std::vector<LiveGroup> groups;
};

LiveGroups& live_groups() {
  static LiveGroups* groups = new LiveGroups();  // used from the exit handler
  return *groups;
}

void remove_record(const std::optional<fs::path>& record) {
  std::error_code ignored;
  if (record) fs::remove(*record, ignored);
}

// A record names the group and its leader's start, so that a reused id is never taken for it.
std::optional<fs::path> write_record(pid_t group, const fs::path& agents) {
  const auto started = base::process::start_ticks(group);
  if (!started) return std::nullopt;
  const fs::path folder = records_in(agents);
  if (auto made = base::file::create_folders(folder, 0700); !made) return std::nullopt;
  const fs::path record = folder / std::to_string(group);
  auto fd = base::file::create_new(record, 0600);
  if (!fd || !base::file::write_all(fd->get(), std::to_string(*started) + "\n")) {
    BASE_WARN(kGroupsTarget, "could not record an agent's process group", {"group", std::to_string(group)});
    remove_record(record);
    return std::nullopt;
  }
  return record;
}

std::optional<pid_t> group_of_name(const std::string& name) {
  pid_t group = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), group);
  if (ec != std::errc() || end != name.data() + name.size() || group <= 1) return std::nullopt;
  return group;
}

std::optional<std::uint64_t> recorded_start(const fs::path& record) {
  auto text = base::file::read_file(record, 64);
  if (!text) return std::nullopt;
  std::uint64_t ticks = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), ticks);
  if (ec != std::errc()) return std::nullopt;
  return ticks;
}

void end_at_exit() { end_agent_groups(); }

}  // namespace

void track_group(pid_t group, const std::optional<fs::path>& folder) {
  static const bool registered = (std::atexit(end_at_exit), true);
  (void)registered;
  LiveGroup live{group, folder ? write_record(group, *folder) : std::nullopt};
  LiveGroups& groups = live_groups();
  std::lock_guard lock(groups.mutex);
  groups.groups.push_back(std::move(live));
}

void untrack_group(pid_t group) {
  std::optional<fs::path> record;
  {
    LiveGroups& groups = live_groups();
    std::lock_guard lock(groups.mutex);
    for (auto it = groups.groups.begin(); it != groups.groups.end(); ++it) {
      if (it->group != group) continue;
      record = std::move(it->record);
      groups.groups.erase(it);
      break;
    }
  }
  remove_record(record);
}

void end_agent_groups(std::chrono::milliseconds grace) {
  std::vector<LiveGroup> ending;
  {
    LiveGroups& groups = live_groups();
    std::lock_guard lock(groups.mutex);
    ending.swap(groups.groups);
  }
  if (ending.empty()) return;
  std::vector<pid_t> ids;
  for (const LiveGroup& g : ending) ids.push_back(g.group);
  base::process::end_groups(ids, grace);
  for (const LiveGroup& g : ending) remove_record(g.record);
}

void end_orphaned_agents(const fs::path& folder, std::chrono::milliseconds grace) {
  std::error_code error;
  fs::directory_iterator it(records_in(folder), error);
  if (error) return;
  std::vector<pid_t> orphans;
  std::vector<fs::path> records;
  for (const auto& entry : it) {
    records.push_back(entry.path());
    const auto group = group_of_name(entry.path().filename().string());
    if (!group || !base::process::group_exists(*group)) continue;
    // The kernel gives out no id that a live group still bears, so a group found under the
    // record's id is the adapter's unless its leader's id is now another process's.
    const auto leader = base::process::start_ticks(*group);
    if (leader && leader != recorded_start(entry.path())) continue;
    orphans.push_back(*group);
  }
  if (!orphans.empty()) {
    BASE_INFO(kGroupsTarget, "ending agents an earlier run left", {"groups", std::to_string(orphans.size())});
    base::process::end_groups(orphans, grace);
  }
  for (const fs::path& record : records) {
    std::error_code ignored;
    fs::remove(record, ignored);
  }
}

void end_orphaned_agents() {
  auto data = app_paths::app_data_dir();
  if (data) end_orphaned_agents(*data / "agents");
}

}  // namespace tavrin::desktop::acp
