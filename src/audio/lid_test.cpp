#include "audio/lid.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tavrin::audio::lid {
namespace {

TEST(Lid, ReadsTheAcpiLidState) {
  support::TempDir dir;
  EXPECT_FALSE(is_lid_closed_in(dir / "none"));  // no lid: open
  std::filesystem::create_directories(dir / "LID0");
  support::write_file(dir / "LID0" / "state", "state:      open\n");
  EXPECT_FALSE(is_lid_closed_in(dir.path()));
  support::write_file(dir / "LID0" / "state", "state:      closed\n");
  EXPECT_TRUE(is_lid_closed_in(dir.path()));
}

}  // namespace
}  // namespace tavrin::audio::lid
