#include "capture_host/screen_access.hpp"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "base/json_tree.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/thread.hpp"
#include "desktop/capabilities.hpp"
#include "marvex_capture/helper.hpp"
#include "platform/desktop_session.hpp"
#include "platform/x11_display.hpp"
#include "platform/x11_screen.hpp"

namespace tavrin::capture_host::screen_access {
namespace {

constexpr const char* kTarget = "tavrin::capture_host::screen_access";
constexpr auto kFresh = std::chrono::seconds(2);
constexpr auto kHelperLimit = std::chrono::seconds(5);

struct Cache {
  std::mutex mutex;
  std::optional<Remembered> last;
  bool probing = false;
  std::optional<Checks> installed;
};
Cache& cache() {
  static Cache c;
  return c;
}
std::atomic<std::uint64_t> g_probes{0};

Checks checks() {
  std::lock_guard lock(cache().mutex);
  return cache().installed.value_or(Checks{});
}

std::chrono::steady_clock::time_point now(const Checks& c) { return c.now ? c.now() : std::chrono::steady_clock::now(); }

// Under Wayland the X screen shows only XWayland's windows, the native ones black: a compositor
// started from a console names itself only through WAYLAND_DISPLAY, which the session reads too.
// There the screen is read through the desktop portal's ScreenCast, which asks the user at the
// capture's start, so a desktop without it has no readable screen.
bool platform_preflight() {
  if (platform::desktop_session::current().kind == platform::desktop_session::Kind::wayland)
    return desktop::screencast_portal_offered(desktop::session_probe());
  return platform::x11::display_reachable();
}

// The helper's "permissions" report: {"screen-recording": "granted", …}. None when the helper
// cannot be run or its answer is not such an object.
std::optional<bool> helper_screen_recording() {
  auto helper = marvex_capture::helper::path();
  if (!helper) {
    BASE_DEBUG(kTarget, "could not read Screen Recording afresh", {"error", helper.error().message()});
    return std::nullopt;
  }
  base::process::ConnectOptions options;
  options.input = base::process::Stream::inherit;
  options.error = base::process::Stream::inherit;
  options.program = *helper;
  auto started = base::process::start_connected({helper->string(), "permissions"}, options);
  if (!started) {
    BASE_DEBUG(kTarget, "could not read Screen Recording afresh", {"error", "Could not start marvex-helper"});
    return std::nullopt;
  }
  const int output = started->output.get();
  // The report is read until the helper closes its output, for at most 5 s.
  std::string out;
  const auto until = std::chrono::steady_clock::now() + kHelperLimit;
  char buffer[512];
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < until) {
    pollfd pfd{output, POLLIN, 0};
    if (::poll(&pfd, 1, 50) <= 0) continue;
    const auto n = ::read(output, buffer, sizeof buffer);
    if (n <= 0) ended = true;
    else out.append(buffer, std::size_t(n));
  }
  started->output.reset();
  if (!ended) started->child.kill();
  (void)started->child.wait();
  if (!ended) {
    BASE_DEBUG(kTarget, "could not read Screen Recording afresh", {"error", "the helper did not answer in time"});
    return std::nullopt;
  }
  auto report = base::json::parse_tree(out);
  if (!report || !report->is_object()) {
    BASE_DEBUG(kTarget, "could not read Screen Recording afresh", {"error", "Invalid marvex-helper output"});
    return std::nullopt;
  }
  const auto* entry = report->find("screen-recording");
  return entry != nullptr && entry->is_string() && entry->string() == "granted";
}

bool platform_probe() {
  return platform::x11::grab_screen(platform::x11::ScreenRect{0, 0, 1, 1}, {}).has_value();
}

void remember(ScreenAccess access, std::chrono::steady_clock::time_point at) {
  std::lock_guard lock(cache().mutex);
  cache().last = Remembered{at, 0, access};
  cache().probing = false;
}

}  // namespace

bool preflight() {
  const auto c = checks();
  return c.preflight ? c.preflight() : platform_preflight();
}

ScreenAccess check_afresh() {
  const auto c = checks();
  if (c.check_afresh) return c.check_afresh();
  const auto granted = c.helper_granted ? c.helper_granted() : helper_screen_recording();
  if (!granted || !*granted) return ScreenAccess::Denied;
  if (c.probe ? c.probe() : platform_probe()) return ScreenAccess::Granted;
  BASE_INFO("tavrin::capture_host", "Screen Recording is granted but needs Tavrin to restart");
  return ScreenAccess::NeedsRestart;
}

ScreenAccess refresh_status() {
  if (preflight()) return ScreenAccess::Granted;
  const auto c = checks();
  const auto at = now(c);
  {
    std::lock_guard lock(cache().mutex);
    if (cache().last && at - cache().last->at < kFresh) return cache().last->access;
    if (cache().probing) return cache().last ? cache().last->access : ScreenAccess::Denied;
    cache().probing = true;
  }
  g_probes.fetch_add(1);
  auto started = base::try_spawn("screen-access", [c] { remember(check_afresh(), now(c)); });
  std::lock_guard lock(cache().mutex);
  if (started) {
    started->detach();
  } else {
    cache().probing = false;
  }
  return cache().last ? cache().last->access : ScreenAccess::Denied;
}

ScreenAccess status() {
  if (preflight()) return ScreenAccess::Granted;
  return recheck_and_remember();
}

ScreenAccess recheck_and_remember() {
  const auto access = check_afresh();
  remember(access, now(checks()));
  return access;
}

bool usable() {
  {
    std::lock_guard lock(cache().mutex);
    if (cache().last) return cache().last->access == ScreenAccess::Granted;
  }
  return preflight();
}

std::optional<Remembered> remembered() {
  std::lock_guard lock(cache().mutex);
  return cache().last;
}

Status permission_status() { return refresh_status() == ScreenAccess::Denied ? Status::missing : Status::granted; }

void install_checks_for_tests(std::optional<Checks> installed) {
  std::lock_guard lock(cache().mutex);
  cache().installed = std::move(installed);
  cache().last.reset();
  cache().probing = false;
}

std::uint64_t probes_started() { return g_probes.load(); }

}  // namespace tavrin::capture_host::screen_access
