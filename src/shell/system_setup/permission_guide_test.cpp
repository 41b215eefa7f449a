#include "system_setup/permission_guide.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/log.hpp"
#include "desktop/open_path.hpp"

namespace tavrin::desktop::permission_guide {
namespace {

TEST(PermissionGuide, NamesLinksAndTheBundleIdentifierRule) {
  const std::pair<int, std::string> names[] = {
      {1, "Accessibility"}, {2, "Microphone"}, {3, "System Audio Recording Only"},
      {4, "Screen & System Audio Recording"}, {0, "Privacy & Security"}, {9, "Privacy & Security"}};
  for (const auto& [guide, name] : names) EXPECT_EQ(tavrin_permission_list_name(guide), name) << guide;
  EXPECT_EQ(std::string(settings_link(2)), "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_Microphone");

  std::uint8_t buffer[16] = {};
  const std::string id = "org.tavrin.app";
  EXPECT_EQ(copy_bundle_id(id.c_str(), buffer, id.size()), id.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), id.size()), id);
  EXPECT_EQ(copy_bundle_id(id.c_str(), buffer, id.size() - 1), 0U) << "one byte over the capacity";
  EXPECT_EQ(copy_bundle_id("", buffer, sizeof buffer), 0U);
  EXPECT_EQ(copy_bundle_id(id.c_str(), nullptr, sizeof buffer), 0U);
  EXPECT_EQ(tavrin_running_app_bundle_id(buffer, sizeof buffer), 0U) << "no bundle on Linux";
  EXPECT_EQ(tavrin_permission_settings_state() & 3U, 0U) << "no privacy settings app on Linux";
}

TEST(PermissionGuide, AShowOpensTheLinkAndLogsTheOpenersFailure) {
  std::vector<std::string> opened;
  ScopedOpener opener([&](std::string_view target) -> base::Result<void> {
    opened.emplace_back(target);
    return std::unexpected(base::Report("no handler"));
  });
  base::log::Capture log;
  tavrin_show_permission_guide(1);
  EXPECT_EQ(opened, (std::vector<std::string>{settings_link(1)}));
  EXPECT_EQ(log.find("could not open the privacy settings").size(), 1U);
}

TEST(PermissionGuideDeathTest, OffTheMainThreadAShowStops) {
  EXPECT_DEATH(std::thread([] { tavrin_show_permission_guide(1); }).join(), "permission guide must run on the main thread");
}

}  // namespace
}  // namespace tavrin::desktop::permission_guide
