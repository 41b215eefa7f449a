#pragma once
// The updater: one shared object that holds the update state and the slots through which the
// shell, the control command and the update worker meet. A new version is staged as a complete
// install folder beside the installed one; at quit the two are exchanged in one rename, and a
// restart opens the same path, which then holds the new version.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/report.hpp"

namespace tavrin::updater {

namespace state {
struct Requested {};
struct Checking {};
// The download under way: its partial file, whose length against `size` is the progress.
struct Downloading {
  std::filesystem::path partial;
  std::uint64_t size = 0;
};
struct ReadyToRestart {};
struct Installed {};
struct ManualDownload {
  std::string target;  // an https address or a local path, for the opener
};
struct Offer {
  std::string title;
  std::string detail;
  std::string choice;  // what `AcceptOffer` keeps for the worker
};
// No newer version is known: before the first check and after a check that found none.
struct Current {};
struct Failed {
  std::string message;
};
}  // namespace state

using UpdateState = std::variant<state::Current, state::Requested, state::Checking, state::Downloading,
                                 state::ReadyToRestart, state::Installed, state::ManualDownload, state::Offer,
                                 state::Failed>;

enum class UpdaterAction : unsigned char { CheckNow, OpenDownload, Install, AcceptOffer, CheckIfDue, None };

struct InstallSlot {
  std::filesystem::path staged;
  std::filesystem::path installed;
};

enum class RestartKind : unsigned char { InstallRequested, RestartNow };
struct RestartSlot {
  RestartKind kind;
  std::optional<std::string> failure;  // only with RestartNow
};

// Why the worker woke.
struct Wake {
  bool check = false;
  bool quit = false;
};

// Opens a download's address or path for the user.
using Opener = std::function<base::Result<void>(std::string_view target)>;

// Hands `target` to the opener when it is an https address or an existing local path; anything
// else is refused.
base::Result<void> open_download(std::string_view target);
// Opens an outside link (release notes, a download page) only when the URL parser reads it as an
// https address with a host: xdg-open would start a program for a local path or a ".desktop"
// file. Anything else is refused before the opener runs, with "open failed for {link}: not a web
// address".
base::Result<void> open_https_link(std::string_view link);

class Updater {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Updater(std::string channel, Opener opener = open_download,
                   std::function<Clock::time_point()> now = Clock::now);

  // Called after each change of the state, outside every lock, from whichever thread made it:
  // the window follows the updater by it. Set before the updater is shared.
  void set_on_change(std::function<void()> on_change) { on_change_ = std::move(on_change); }

  // Runs one action; only `Install` can fail ("no update is ready").
  base::Result<void> perform(UpdaterAction action);
  // `asked`: the user asked (a button, the command), and a newer version is then downloaded and
  // staged; a check that was only due offers it first.
  void start_check(bool asked = true);
  // Whether the check the worker starts now was asked by the user; clears the record.
  bool take_asked();
  // When the restart slot says RestartNow: empties it and answers yes, with the failure text as
  // the error when preparing failed. Otherwise none.
  std::optional<base::Result<void>> take_restart();
  // Exchanges a staged install folder with the installed one (at most once per process).
  void install_at_quit();

  UpdateState state() const;
  std::string channel() const;
  std::optional<Clock::time_point> last_check() const;

  // The worker's side.
  void set_state(UpdateState next);
  void set_channel(std::string channel);
  void set_install(std::optional<InstallSlot> slot);
  std::optional<InstallSlot> install_slot() const;
  std::optional<RestartSlot> restart_slot() const;
  void set_restart(std::optional<RestartSlot> slot);
  std::optional<std::string> chosen_offer() const;
  // Waits until a check or the quit is asked for (or `timeout` passes) and clears the check
  // request; the quit request stays.
  Wake wait(std::chrono::milliseconds timeout);
  void request_quit();

 private:
  void wake_check();
  void changed() const;

  Opener opener_;
  std::function<void()> on_change_;
  std::function<Clock::time_point()> now_;

  // Locked first whenever two are held.
  mutable std::mutex state_mutex_;
  UpdateState state_;
  std::string channel_;
  std::optional<Clock::time_point> last_check_;
  bool asked_ = false;

  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool check_requested_ = false;
  bool quit_requested_ = false;

  mutable std::mutex install_mutex_;
  std::optional<InstallSlot> install_;

  mutable std::mutex restart_mutex_;
  std::optional<RestartSlot> restart_;

  mutable std::mutex offer_mutex_;
  std::optional<std::string> chosen_offer_;
};

// The process-wide slot that desktop start-up fills. Process-wide because the updater is one
// object for the whole process, and whoever finds the slot empty answers that it is not running.
void set_shared(std::shared_ptr<Updater> updater);
std::shared_ptr<Updater> shared();

// The shared updater's actions; "the updater is not running" while the slot is empty.
base::Result<void> perform(UpdaterAction action);
void start_check();
std::optional<base::Result<void>> take_restart();
void install_at_quit();

}  // namespace tavrin::updater
