#pragma once
// A stand-in for the desktop portal's FileChooser on a test's bus: OpenFile and SaveFile are
// recorded and answered with a request object, which the test then answers with a Response, or
// whose Close it counts.

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct sd_bus;
struct sd_bus_slot;

namespace support {

class FakeFileChooser {
 public:
  struct Call {
    std::string method;  // "OpenFile" or "SaveFile"
    std::string parent;
    std::string title;
    bool directory = false;
    std::string current_name;
    std::string handle;  // the request's object path
  };

  // Takes the portal's name on the bus at `address` (DBUS_SESSION_BUS_ADDRESS).
  explicit FakeFileChooser(const std::string& address);
  ~FakeFileChooser();
  FakeFileChooser(const FakeFileChooser&) = delete;
  FakeFileChooser& operator=(const FakeFileChooser&) = delete;

  std::vector<Call> calls();
  int closes();
  // Answers the last request: 0 with the URI chosen, 1 cancelled.
  void respond(std::uint32_t response, const std::string& uri = "");

  struct Access;

 private:
  sd_bus* bus_ = nullptr;
  std::mutex bus_mutex_;
  std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<sd_bus_slot*> requests_;
  int closes_ = 0;
  std::jthread thread_;
};

}  // namespace support
