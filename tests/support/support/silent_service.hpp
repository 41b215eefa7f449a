#pragma once
// A service on a test's bus that takes a well-known name and never answers a call made to it, as
// a locked keyring does while its unlock prompt waits for a user who never comes. Calls left
// waiting get the bus's "no reply" error once it goes.

#include <string>

struct sd_bus;

namespace support {

class SilentService {
 public:
  SilentService(const std::string& address, const std::string& name);
  ~SilentService();
  SilentService(const SilentService&) = delete;
  SilentService& operator=(const SilentService&) = delete;

 private:
  sd_bus* bus_ = nullptr;
};

}  // namespace support
