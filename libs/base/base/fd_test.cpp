#include "base/fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A fresh descriptor of our own to watch.
int open_null() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(Fd, ClosesOnceWhenTheLastOwnerGoes) {
  const int raw = open_null();
  ASSERT_GE(raw, 0);
  {
    base::Fd first(raw);
    base::Fd second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), raw);
    base::Fd third;
    third = std::move(second);
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));
}

TEST(Fd, AssigningClosesTheOldDescriptor) {
  const int old_fd = open_null();
  const int new_fd = open_null();
  base::Fd held(old_fd);
  held = base::Fd(new_fd);
  EXPECT_FALSE(is_open(old_fd));
  EXPECT_TRUE(is_open(new_fd));
  auto& alias = held;
  held = std::move(alias);  // a self-move keeps the descriptor
  EXPECT_TRUE(is_open(new_fd));
  held.reset(new_fd);  // the same descriptor again is not closed
  EXPECT_TRUE(is_open(new_fd));
}

TEST(Fd, ReleaseHandsTheDescriptorOnOpen) {
  const int raw = open_null();
  int released = -1;
  {
    base::Fd held(raw);
    released = held.release();
  }
  EXPECT_EQ(released, raw);
  EXPECT_TRUE(is_open(raw));
  ::close(raw);
}

TEST(Fd, CloseReportsItsOwnFailure) {
  base::Fd held(open_null());
  EXPECT_FALSE(held.close());
  EXPECT_FALSE(held.valid());
  EXPECT_FALSE(held.close());  // owns nothing: nothing to fail
  // A descriptor that was never open fails as the platform says.
  base::Fd bogus(100'000);
  EXPECT_EQ(bogus.close(), std::error_code(EBADF, std::system_category()));
}

}  // namespace
