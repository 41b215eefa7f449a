#pragma once
// A stand-in for the desktop portal's RemoteDesktop on a test's bus, as the portal documents it:
// CreateSession, SelectDevices and Start answered through request objects, Start granting the
// keyboard (and a fresh restore token) or refusing as the test scripts it, and every
// NotifyKeyboardKeysym recorded in order. A Start whose selection brought the token last issued
// restores the consent without the dialog; any other shows the dialog, which is counted.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct sd_bus;
struct sd_bus_slot;

namespace support {

class FakeRemoteDesktop {
 public:
  struct Key {
    std::int32_t keysym = 0;
    std::uint32_t state = 0;  // 1 pressed, 0 released
    bool operator==(const Key&) const = default;
  };
  // What one SelectDevices asked for.
  struct Selection {
    std::uint32_t types = 0;
    std::uint32_t persist_mode = 0;
    std::string restore_token;
  };

  // Takes the portal's name on the bus at `address`; `version` is the interface's version
  // property (the restore token came with 2).
  explicit FakeRemoteDesktop(const std::string& address, std::uint32_t version = 2);
  ~FakeRemoteDesktop();
  FakeRemoteDesktop(const FakeRemoteDesktop&) = delete;
  FakeRemoteDesktop& operator=(const FakeRemoteDesktop&) = delete;

  // The user's answer in the dialogs from now on.
  void refuse(bool refused);
  // With `held`, a dialog stays open (Start's Response waits) until `answer_dialog`, which answers
  // it as `refuse` says then.
  void hold_dialog(bool held);
  void answer_dialog();
  // Whether a dialog is open and waits for its answer.
  bool dialog_open();
  // The desktop ends the open session (the user stopped the sharing): Session::Closed.
  void close_session();

  int sessions();
  int dialogs();  // the consent dialogs shown
  std::vector<Selection> selections();
  std::vector<Key> keys();
  std::string issued_token();  // the restore token of the last granted Start

  struct Access;

 private:
  sd_bus* bus_ = nullptr;
  std::uint32_t version_ = 2;
  std::mutex bus_mutex_;
  std::mutex mutex_;
  bool refused_ = false;
  bool held_ = false;
  // The held dialog's Start: its request object, and what a grant gives.
  struct HeldStart {
    std::string handle;
    std::string session;
    std::uint32_t types = 0;
    std::uint32_t persist_mode = 0;
  };
  std::optional<HeldStart> held_start_;
  int sessions_ = 0;
  int dialogs_ = 0;
  std::string session_;
  std::string issued_;
  std::vector<Selection> selections_;
  std::vector<Key> keys_;
  std::vector<sd_bus_slot*> slots_;
  std::jthread thread_;
};

}  // namespace support
