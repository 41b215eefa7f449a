#pragma once
// An owned file descriptor: move-only, closed exactly once, when its owner lets go of it. Every
// descriptor the app opens is close-on-exec (see base/file.hpp and base/loopback.hpp), so that a
// child started later inherits none of them.

#include <system_error>
#include <utility>

namespace base {

class Fd {
 public:
  Fd() = default;
  // Takes ownership of `fd`; -1 owns nothing.
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }

  // Gives the descriptor up without closing it: the caller (or the API it is handed to) now
  // owns it.
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the held descriptor (its error ignored) and takes `fd` instead.
  void reset(int fd = -1) noexcept;
  // Closes now and says whether the close failed: a file system may report a write's failure
  // only here (NFS, a full quota). Never retried, as Linux frees the descriptor even when close
  // fails. Owns nothing afterwards.
  std::error_code close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace base
