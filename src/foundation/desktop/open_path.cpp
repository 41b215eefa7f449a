#include "desktop/open_path.hpp"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "base/process.hpp"
#include "base/thread.hpp"
#include "platform/opener.hpp"

namespace tavrin::desktop {

namespace {

std::mutex opener_mutex;
ScopedOpener::Opener opener_override;

// How long the opener has to fail before it counts as showing the target.
constexpr auto kOpenerAnswer = std::chrono::seconds(1);

}  // namespace

base::Result<void> open_path(std::string_view target) {
  ScopedOpener::Opener opener;
  {
    const std::scoped_lock lock(opener_mutex);
    opener = opener_override;
  }
  if (opener) return opener(target);
  const auto failed = [&](const std::string& why) {
    return std::unexpected(base::Report("open failed for " + std::string(target) + ": " + why));
  };
  // The opener would read a leading "-" as one of its options.
  if (target.empty() || target.starts_with('-')) return failed("not a path or address");
  const auto program = ::platform::opener::program();
  auto child = base::process::start({program, std::string(target)});
  if (!child) return failed(child.error().alternate());
  // An opener that fails does so at once (no handler, no such file). One that is still running
  // after a moment is showing the target, and on a desktop without its own opener it may be the
  // browser itself, running until the user closes it: a thread of its own waits for it then, so
  // that the window that asked never stops with it.
  const auto deadline = std::chrono::steady_clock::now() + kOpenerAnswer;
  while (std::chrono::steady_clock::now() < deadline) {
    if (const auto status = child->try_wait()) {
      if (*status != 0) return failed(program + " ended with status " + std::to_string(*status));
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto reaper = base::try_spawn("tavrin-opener", [child = std::move(*child)]() mutable { (void)child.wait(); });
  if (reaper) {
    reaper->detach();
  } else {
    (void)child->wait();
  }
  return {};
}

ScopedOpener::ScopedOpener(Opener opener) {
  const std::scoped_lock lock(opener_mutex);
  previous_ = std::exchange(opener_override, std::move(opener));
}

ScopedOpener::~ScopedOpener() {
  const std::scoped_lock lock(opener_mutex);
  opener_override = std::move(previous_);
}

}  // namespace tavrin::desktop
