#include "kivra_ui/onboarding/missing_permissions.hpp"

#include <gtest/gtest.h>

namespace {

using ::tavrin::kivra_ui::onboarding::retain_missing_permissions;

TEST(ViewOperations, MissingPermissionsKeepTheirOrder) {
  struct Row {
    const char* name;
    bool first, second, third, screen;
    std::vector<std::uint8_t> kept;
  } rows[] = {
      {"all missing", true, true, false, false, {3, 0, 1, 2, 5}},
      {"all granted", false, false, true, true, {}},
      {"only the screen granted", true, false, false, true, {0, 2}},
  };
  for (const auto& row : rows) {
    std::vector<std::uint8_t> kinds{3, 0, 1, 2, 5};
    int asked = 0;
    retain_missing_permissions(kinds, row.first, row.second, row.third, [&] { ++asked; return row.screen; });
    EXPECT_EQ(kinds, row.kept) << row.name;
    EXPECT_EQ(asked, 1) << row.name;
  }
  std::vector<std::uint8_t> none{0, 1};
  int asked = 0;
  retain_missing_permissions(none, true, true, false, [&] { ++asked; return false; });
  EXPECT_EQ(asked, 0);  // no screen kind listed: the status is not asked
}

}  // namespace
