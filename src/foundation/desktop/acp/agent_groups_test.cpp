#include "desktop/acp/agent_groups.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "base/process.hpp"
#include "desktop/acp/acp_connection.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::desktop::acp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A shell that ignores SIGTERM and leaves a child of its own that ignores it too, as an agent's
// helper might: only SIGKILL to the whole group ends both.
const std::string kStubborn = "trap '' TERM; sleep 600 & echo $! > \"$0.child\"; ";

bool eventually_gone(pid_t group) {
  for (int i = 0; i < 300 && base::process::group_exists(group); ++i) std::this_thread::sleep_for(10ms);
  return !base::process::group_exists(group);
}

TEST(AgentGroups, TheExitEndsEveryAdapterGroupAndItsRecord) {
  support::TempDir temp;
  support::ScopedEnv data{"TAVRIN_APPLICATION_SUPPORT_DIR", (temp / "data").string()};
  const fs::path script = temp / "agent.sh";
  support::write_file(script, "#!/bin/sh\n" + kStubborn + "read -r line\nread -r line\n");
  ::chmod(script.c_str(), 0700);
  auto connection = Connection::spawn({script, {}, "/usr/bin:/bin", false});
  ASSERT_TRUE(connection) << connection.error().alternate();
  const pid_t group = connection->process_group();
  const fs::path record = temp / "data" / "agents" / ".groups" / std::to_string(group);
  EXPECT_TRUE(fs::exists(record));
  for (int i = 0; i < 300 && !fs::exists(fs::path(script.string() + ".child")); ++i) std::this_thread::sleep_for(10ms);

  const auto began = std::chrono::steady_clock::now();
  end_agent_groups(300ms);
  EXPECT_TRUE(eventually_gone(group)) << "the adapter's group " << group;
  EXPECT_GE(std::chrono::steady_clock::now() - began, 300ms);  // SIGTERM was refused: the grace ran out
  EXPECT_FALSE(fs::exists(record));
}

// A group a killed app left behind, one whose leader's id another process has taken since, and a
// record of a group long gone.
TEST(AgentGroups, AStartEndsOnlyTheOrphansOfItsOwnRecords) {
  support::TempDir temp;
  const fs::path records = temp / "agents" / ".groups";
  fs::create_directories(records);
  const auto start_group = [&] {
    base::process::StartOptions options;
    options.new_session = true;  // a group of its own, whose id is the leader's
    return base::process::start({"/bin/sh", "-c", kStubborn + "sleep 600", (temp / "g").string()}, options).value();
  };
  base::process::Child orphan = start_group();
  base::process::Child stranger = start_group();
  for (int i = 0; i < 300 && !base::process::start_ticks(stranger.pid()); ++i) std::this_thread::sleep_for(10ms);
  support::write_file(records / std::to_string(orphan.pid()), std::to_string(*base::process::start_ticks(orphan.pid())) + "\n");
  support::write_file(records / std::to_string(stranger.pid()), std::to_string(*base::process::start_ticks(stranger.pid()) + 1) + "\n");
  support::write_file(records / "999999999", "12\n");

  end_orphaned_agents(temp / "agents", 200ms);
  EXPECT_TRUE(eventually_gone(orphan.pid()));
  EXPECT_TRUE(base::process::group_exists(stranger.pid()));
  EXPECT_TRUE(fs::is_empty(records));

  ::kill(-stranger.pid(), SIGKILL);
  (void)stranger.wait();
  (void)orphan.try_wait();
}

}  // namespace
}  // namespace tavrin::desktop::acp
