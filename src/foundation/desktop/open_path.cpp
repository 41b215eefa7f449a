#include "desktop/open_path.hpp"

#include <mutex>
#include <string>

#include "base/process.hpp"
#include "platform/opener.hpp"

namespace tavrin::desktop {

namespace {

std::mutex opener_mutex;
ScopedOpener::Opener opener_override;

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
  if (const int status = child->wait(); status != 0) {
    return failed(program + " ended with status " + std::to_string(status));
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
