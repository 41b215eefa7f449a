#pragma once
// Opening an address or a file in the user's default application.

#include <functional>
#include <string_view>

#include "base/report.hpp"

namespace tavrin::desktop {

// Hands `target` to the platform's opener ("/usr/bin/xdg-open", an argument vector, never a
// shell). A target that is empty or begins with "-" is refused with "open failed for {target}: not
// a path or address"; a failed start or a non-zero status is "open failed for {target}: …". An
// opener still running after a second counts as opened, and is waited for on a thread of its own.
base::Result<void> open_path(std::string_view target);

// Replaces what `open_path` does while it lives: a test's fake browser.
class ScopedOpener {
 public:
  using Opener = std::function<base::Result<void>(std::string_view target)>;
  explicit ScopedOpener(Opener opener);
  ~ScopedOpener();
  ScopedOpener(const ScopedOpener&) = delete;
  ScopedOpener& operator=(const ScopedOpener&) = delete;

 private:
  Opener previous_;
};

}  // namespace tavrin::desktop
