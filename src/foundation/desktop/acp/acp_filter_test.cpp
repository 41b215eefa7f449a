#include "desktop/acp/acp_filter.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

using tavrin::app_settings::Agent;
using tavrin::desktop::acp::accepts;

TEST(AgentExecutableFilter, OnlyCursorsOwnAgentCounts) {
  support::TempDir dir;
  std::filesystem::create_directories(dir / "Applications/Cursor.app/bin");
  support::write_file(dir / "Applications/Cursor.app/bin/agent", "");
  std::filesystem::create_directories(dir / "bin");
  std::filesystem::create_directories(dir / "other");
  support::write_file(dir / "other/agent", "");
  std::filesystem::create_symlink(dir / "Applications/Cursor.app/bin/agent", dir / "bin/agent");
  std::filesystem::create_symlink(dir / "nowhere/agent", dir / "bin/broken");
  std::filesystem::create_directories(dir / "broken");
  std::filesystem::create_symlink(dir / "nowhere/agent", dir / "broken/agent.exe");
  struct Row {
    const char* name;
    Agent kind;
    std::filesystem::path path;
    bool accepted;
  } rows[] = {
      {"a link into a Cursor installation", Agent::cursor, dir / "bin/agent", true},
      {"an agent elsewhere", Agent::cursor, dir / "other/agent", false},
      {"a broken link named agent", Agent::cursor, dir / "broken/agent.exe", false},
      {"another name is not looked at", Agent::cursor, dir / "missing/cursor-agent", true},
      {"other kinds take any agent", Agent::claude, dir / "other/agent", true},
  };
  for (const auto& row : rows) EXPECT_EQ(accepts(row.kind, row.path), row.accepted) << row.name;
}

}  // namespace
