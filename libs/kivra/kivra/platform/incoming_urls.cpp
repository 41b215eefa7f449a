#include "kivra/platform/incoming_urls.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "kivra/gpu/process_state.hpp"

namespace kivra::open_url::incoming {

std::atomic<bool> socket_is_open{false};

std::atomic<bool> taking_links{false};

bool Native::install() {
  if (!socket_is_open.load(std::memory_order_acquire)) return false;
  taking_links.store(true, std::memory_order_release);
  return true;
}

void Native::remove() { taking_links.store(false, std::memory_order_release); }

void Native::socket_open(bool open) {
  socket_is_open.store(open, std::memory_order_release);
  if (!open) taking_links.store(false, std::memory_order_release);
}

bool Native::taking() { return taking_links.load(std::memory_order_acquire); }

struct Inbox::Shared {
  explicit Shared(Glue& g) : glue(g) {}
  Glue& glue;
  mutable std::mutex mutex;
  std::vector<std::pair<std::uint64_t, UrlListener>> listeners;
  std::optional<std::vector<std::string>> early;
  bool installed = false;
  std::uint64_t next_id = 0;
};

Inbox::Listening::~Listening() {
  const auto shared = shared_.lock();
  if (!shared) return;
  const std::lock_guard lock(shared->mutex);
  std::erase_if(shared->listeners, [&](const auto& entry) { return entry.first == id_; });
}

Inbox::Inbox(Glue& glue) : shared_(std::make_shared<Shared>(glue)) {}

void Inbox::prepare() {
  const std::lock_guard lock(shared_->mutex);
  if (shared_->installed) return;
  if (!shared_->glue.install()) return;
  shared_->installed = true;
  shared_->early.emplace();
}

std::optional<Inbox::Listening> Inbox::listen(UrlListener listener) {
  if (!listener) return std::nullopt;
  std::vector<std::string> held;
  std::uint64_t id = 0;
  {
    const std::lock_guard lock(shared_->mutex);
    if (!shared_->installed) {
      if (!shared_->glue.install()) return std::nullopt;
      shared_->installed = true;
    }
    id = shared_->next_id++;
    shared_->listeners.emplace_back(id, listener);
    if (shared_->early) held = std::move(*std::exchange(shared_->early, std::nullopt));
  }
  for (auto& link : held) listener(std::move(link));
  return Listening(shared_, id);
}

void Inbox::settle() {
  const std::lock_guard lock(shared_->mutex);
  shared_->early.reset();
  if (shared_->installed && shared_->listeners.empty()) {
    shared_->glue.remove();
    shared_->installed = false;
  }
}

void Inbox::deliver(std::string link) {
  UrlListener first;
  {
    const std::lock_guard lock(shared_->mutex);
    if (!shared_->listeners.empty()) {
      first = shared_->listeners.front().second;
    } else if (shared_->early) {
      shared_->early->push_back(std::move(link));
      return;
    } else {
      return;
    }
  }
  first(std::move(link));
}

bool Inbox::installed() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->installed;
}

bool Inbox::holding() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->early.has_value();
}

Inbox& inbox() {
  static Native native;
  static Inbox process(native);
  return process;
}

}  // namespace kivra::open_url::incoming
