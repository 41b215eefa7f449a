// The device tests' rule, seen from outside: this executable run again with the loader pointed at
// an empty driver folder.

#include <gtest/gtest.h>

#include <filesystem>

#include "kivra/gpu/testing/vulkan_fixture.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace kivra::gpu::testing {
namespace {

TEST(VulkanTestRule, NoDriverSkipsWithTheReasonAndFailsWhereVulkanIsRequired) {
  support::TempDir empty;
  support::Launch launch;
  launch.program = std::filesystem::read_symlink("/proc/self/exe");
  launch.args = {"--gtest_filter=Render.*"};
  launch.env = {{"VK_ICD_FILENAMES", empty.path().string()}, {"VK_DRIVER_FILES", empty.path().string()}};
  launch.unset_env = {"KIVRA_REQUIRE_VULKAN"};
  launch.timeout = std::chrono::seconds(60);
  const auto skipped = support::run(launch);
  EXPECT_EQ(skipped.status, 0) << skipped.out << skipped.err;
  EXPECT_NE(skipped.out.find("no Vulkan driver: install mesa-vulkan-drivers (lavapipe)"), std::string::npos)
      << skipped.out;
  EXPECT_NE(skipped.out.find("[  SKIPPED ]"), std::string::npos) << skipped.out;

  launch.env["KIVRA_REQUIRE_VULKAN"] = "1";
  launch.unset_env.clear();
  const auto required = support::run(launch);
  EXPECT_NE(required.status, 0) << required.out;
  EXPECT_NE(required.out.find("no Vulkan driver: install mesa-vulkan-drivers (lavapipe)"), std::string::npos)
      << required.out;
}

}  // namespace
}  // namespace kivra::gpu::testing
