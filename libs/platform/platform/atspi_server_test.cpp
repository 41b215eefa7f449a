#include "platform/atspi_server.hpp"

#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <string>

namespace platform::atspi_server {
namespace {

// A client without a table of its own shows what GetRoleName answers: the same words as the
// AT-SPI library's for every role it numbers, and "unknown" past them.
TEST(AtspiRoleNames, AreTheLibrarysForEveryRole) {
  for (int role = 0; role < ATSPI_ROLE_LAST_DEFINED; ++role) {
    gchar* expected = atspi_role_get_name(static_cast<AtspiRole>(role));
    ASSERT_NE(expected, nullptr) << role;
    EXPECT_EQ(std::string(role_name(static_cast<std::uint32_t>(role))), expected) << role;
    g_free(expected);
  }
  EXPECT_STREQ(role_name(ATSPI_ROLE_LAST_DEFINED + 40), "unknown");
}

}  // namespace
}  // namespace platform::atspi_server
