#pragma once
// A stand-in for logind's Inhibit on a test's bus: it hands out the writing end of a pipe and
// keeps the reading end, which reports hang-up once the lock is given back.

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.hpp"

struct sd_bus;

namespace support {

class FakeLogind {
 public:
  explicit FakeLogind(const std::string& address);
  ~FakeLogind();
  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;

  // "what|who|why|mode" for each Inhibit call.
  std::vector<std::string> calls();
  // Whether the lock handed out by call `lock` has been given back.
  bool released(std::size_t lock);

  struct Access;

 private:
  sd_bus* bus_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<base::Fd> kept_;
  std::jthread thread_;
};

}  // namespace support
