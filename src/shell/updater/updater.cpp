#include "updater/updater.hpp"

#include <filesystem>
#include <utility>

#include "base/log.hpp"
#include "desktop/open_path.hpp"
#include "net/http.hpp"
#include "updater/platform.hpp"

namespace tavrin::updater {

namespace {

constexpr std::string_view kTarget = "tavrin::updater";
constexpr auto kDevRecheck = std::chrono::seconds(60);

template <class S>
bool is(const UpdateState& state) {
  return std::holds_alternative<S>(state);
}

struct SharedSlot {
  std::mutex mutex;
  std::shared_ptr<Updater> updater;
};
SharedSlot& slot() {
  static SharedSlot shared;
  return shared;
}

}  // namespace

base::Result<void> open_https_link(std::string_view link) {
  const auto parts = net::parse_url(link);
  if (!parts || parts->scheme != "https" || parts->host.empty()) {
    return std::unexpected(base::Report("open failed for " + std::string(link) + ": not a web address"));
  }
  return desktop::open_path(link);
}

base::Result<void> open_download(std::string_view target) {
  if (target.starts_with("https:")) return open_https_link(target);
  std::error_code error;
  if (!target.starts_with('/') || !std::filesystem::exists(target, error)) {
    return std::unexpected(base::Report("only https addresses and existing files can be opened"));
  }
  return desktop::open_path(target);
}

Updater::Updater(std::string channel, Opener opener, std::function<Clock::time_point()> now)
    : opener_(std::move(opener)), now_(std::move(now)), channel_(std::move(channel)) {}

base::Result<void> Updater::perform(UpdaterAction action) {
  switch (action) {
    case UpdaterAction::CheckNow:
      start_check();
      return {};
    case UpdaterAction::OpenDownload: {
      std::optional<std::string> target;
      {
        std::lock_guard lock(state_mutex_);
        if (const auto* manual = std::get_if<state::ManualDownload>(&state_)) target = manual->target;
      }
      if (target) {
        if (auto opened = opener_(*target); !opened) {
          BASE_WARN(kTarget, "could not open the Tavrin download", {"error", opened.error().alternate()});
        }
      }
      return {};
    }
    case UpdaterAction::Install: {
      std::unique_lock state_lock(state_mutex_);
      {
        std::lock_guard restart_lock(restart_mutex_);
        if (restart_ && restart_->kind == RestartKind::InstallRequested) return {};
      }
      if (is<state::Installed>(state_)) return {};
      if (!is<state::ReadyToRestart>(state_)) return std::unexpected(base::Report("no update is ready"));
      {
        std::lock_guard restart_lock(restart_mutex_);
        restart_ = RestartSlot{RestartKind::InstallRequested, std::nullopt};
      }
      state_ = state::Requested{};
      state_lock.unlock();
      changed();
      wake_check();
      return {};
    }
    case UpdaterAction::AcceptOffer: {
      std::optional<std::string> choice;
      {
        std::lock_guard lock(state_mutex_);
        if (const auto* offer = std::get_if<state::Offer>(&state_)) choice = offer->choice;
      }
      if (choice) {
        {
          std::lock_guard lock(offer_mutex_);
          chosen_offer_ = std::move(choice);
        }
        start_check();
      }
      return {};
    }
    case UpdaterAction::CheckIfDue: {
      bool due = false;
      {
        std::lock_guard lock(state_mutex_);
        due = !last_check_ || (channel_ == "dev" && now_() - *last_check_ >= kDevRecheck);
      }
      if (due) start_check(false);
      return {};
    }
    case UpdaterAction::None:
      return {};
  }
  return {};
}

void Updater::start_check(bool asked) {
  {
    std::lock_guard lock(state_mutex_);
    if (is<state::Checking>(state_) || is<state::Downloading>(state_) || is<state::Installed>(state_)) return;
    if (!is<state::ReadyToRestart>(state_)) state_ = state::Requested{};
    last_check_ = now_();
    asked_ = asked_ || asked;
  }
  changed();
  wake_check();
}

bool Updater::take_asked() {
  std::lock_guard lock(state_mutex_);
  return std::exchange(asked_, false);
}

void Updater::changed() const {
  if (on_change_) on_change_();
}

void Updater::wake_check() {
  {
    std::lock_guard lock(wake_mutex_);
    check_requested_ = true;
  }
  wake_.notify_all();
}

void Updater::request_quit() {
  {
    std::lock_guard lock(wake_mutex_);
    quit_requested_ = true;
  }
  wake_.notify_all();
}

Wake Updater::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(wake_mutex_);
  wake_.wait_for(lock, timeout, [&] { return check_requested_ || quit_requested_; });
  Wake woke{check_requested_, quit_requested_};
  check_requested_ = false;
  return woke;
}

std::optional<base::Result<void>> Updater::take_restart() {
  std::lock_guard lock(restart_mutex_);
  if (!restart_ || restart_->kind != RestartKind::RestartNow) return std::nullopt;
  auto failure = std::move(restart_->failure);
  restart_.reset();
  if (failure) return base::Result<void>(std::unexpected(base::Report(std::move(*failure))));
  return base::Result<void>();
}

void Updater::install_at_quit() {
  std::lock_guard state_lock(state_mutex_);
  if (is<state::Installed>(state_)) return;
  std::lock_guard install_lock(install_mutex_);
  if (!install_) return;
  if (auto swapped = platform::swap_in(install_->staged, install_->installed); !swapped) {
    BASE_WARN(kTarget, "could not install the update at quit", {"error", swapped.error().alternate()});
  }
  state_ = state::Installed{};
}

UpdateState Updater::state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

std::string Updater::channel() const {
  std::lock_guard lock(state_mutex_);
  return channel_;
}

std::optional<Updater::Clock::time_point> Updater::last_check() const {
  std::lock_guard lock(state_mutex_);
  return last_check_;
}

void Updater::set_state(UpdateState next) {
  {
    std::lock_guard lock(state_mutex_);
    state_ = std::move(next);
  }
  changed();
}

void Updater::set_channel(std::string channel) {
  std::lock_guard lock(state_mutex_);
  channel_ = std::move(channel);
}

void Updater::set_install(std::optional<InstallSlot> slot) {
  std::lock_guard lock(install_mutex_);
  install_ = std::move(slot);
}

std::optional<InstallSlot> Updater::install_slot() const {
  std::lock_guard lock(install_mutex_);
  return install_;
}

std::optional<RestartSlot> Updater::restart_slot() const {
  std::lock_guard lock(restart_mutex_);
  return restart_;
}

void Updater::set_restart(std::optional<RestartSlot> slot) {
  std::lock_guard lock(restart_mutex_);
  restart_ = std::move(slot);
}

std::optional<std::string> Updater::chosen_offer() const {
  std::lock_guard lock(offer_mutex_);
  return chosen_offer_;
}

void set_shared(std::shared_ptr<Updater> updater) {
  std::lock_guard lock(slot().mutex);
  slot().updater = std::move(updater);
}

std::shared_ptr<Updater> shared() {
  std::lock_guard lock(slot().mutex);
  return slot().updater;
}

base::Result<void> perform(UpdaterAction action) {
  const auto updater = shared();
  if (!updater) return std::unexpected(base::Report("the updater is not running"));
  return updater->perform(action);
}

void start_check() {
  if (const auto updater = shared()) updater->start_check();
}

std::optional<base::Result<void>> take_restart() {
  const auto updater = shared();
  if (!updater) return std::nullopt;
  return updater->take_restart();
}

void install_at_quit() {
  if (const auto updater = shared()) updater->install_at_quit();
}

}  // namespace tavrin::updater
