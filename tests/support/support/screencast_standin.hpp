#pragma once
// A stand-in for the desktop portal's ScreenCast on a test's bus, as the portal documents it
// (CreateSession, SelectSources, Start and OpenPipeWireRemote through request objects), whose
// consent the test scripts. A granted Start casts mutter's screen through mutter's own ScreenCast
// interface on the same bus (RecordMonitor of its monitor), so the PipeWire node and its pixels
// are real; only the user's answer is not.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct sd_bus;
struct sd_bus_slot;

namespace support {

class FakeScreenCast {
 public:
  // Takes the portal's name on the bus at `address`; `pipewire_socket` is the PipeWire daemon's
  // socket that mutter streams to, which OpenPipeWireRemote connects to.
  FakeScreenCast(const std::string& address, std::filesystem::path pipewire_socket);
  ~FakeScreenCast();
  FakeScreenCast(const FakeScreenCast&) = delete;
  FakeScreenCast& operator=(const FakeScreenCast&) = delete;

  // Whether the next Starts are granted (the default) or refused by the user.
  void set_granting(bool grant);
  // What each SelectSources asked.
  struct Selected {
    std::uint32_t types = 0;
    std::optional<std::uint32_t> cursor_mode;
    std::optional<std::uint32_t> persist_mode;
    std::string restore_token;
  };
  std::vector<Selected> selected();
  // How many CreateSession and Start calls came.
  int sessions();
  int starts();
  // Ends every cast mutter streams for the stand-in, as a desktop that revokes them does.
  void revoke();
  // Why the last granted Start could not cast mutter's screen, empty when it could.
  std::string why_not();
  // The Screenshot interface beside it answers with this picture file (the user's refusal while
  // none is set) and counts its calls.
  void set_screenshot(std::filesystem::path picture);
  int screenshots();

  struct Access;

 private:
  sd_bus* bus_ = nullptr;
  sd_bus* mutter_ = nullptr;  // mutter's casts belong to this connection
  std::filesystem::path pipewire_socket_;
  std::mutex bus_mutex_;
  std::mutex mutex_;
  bool grant_ = true;
  int sessions_ = 0;
  int starts_ = 0;
  std::vector<Selected> selected_;
  std::vector<std::string> mutter_sessions_;
  std::vector<sd_bus_slot*> slots_;
  std::string why_not_;
  std::filesystem::path screenshot_;
  int screenshots_ = 0;
  std::jthread thread_;
};

}  // namespace support
