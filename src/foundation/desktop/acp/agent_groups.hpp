#pragma once
// The process groups of the agent adapters this app runs. An adapter and whatever it starts
// (npx, the agent under it, the agent's own children) live in a group of the adapter's own, and
// none of them outlives the app: its exit ends every group, and a start after a crash ends what
// the crashed run left, found by a record of each group in the agents folder.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>

namespace tavrin::desktop::acp {

// How long an adapter's group has between SIGTERM and SIGKILL.
inline constexpr std::chrono::milliseconds AGENT_GRACE{2000};

// Notes an adapter's group as running and, with a folder (the agents folder), leaves a record of
// it there for a later start to find.
void track_group(pid_t group, const std::optional<std::filesystem::path>& folder);
// The group has ended (its connection killed and reaped it): the note and its record go.
void untrack_group(pid_t group);

// Ends every running adapter's group, SIGTERM first and SIGKILL after `grace`: for the app's exit.
void end_agent_groups(std::chrono::milliseconds grace = AGENT_GRACE);

// Ends the groups that the records in `folder` name and that still run: adapters an earlier run
// left when it was killed. A record whose group is gone, or whose leader's id now names another
// process, is removed and nothing is signalled.
void end_orphaned_agents(const std::filesystem::path& folder, std::chrono::milliseconds grace = AGENT_GRACE);
// The same for the agents folder of this app's data folder, when there is one.
void end_orphaned_agents();

}  // namespace tavrin::desktop::acp
