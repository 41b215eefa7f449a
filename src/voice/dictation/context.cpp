#include "dictation/context.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/file.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "microphone_activity/names.hpp"
#include "platform/desktop_entries.hpp"
#include "platform/x11_windows.hpp"

namespace tavrin::dictation::context {
namespace {
constexpr const char* kTarget = "tavrin::dictation::context";

// The name a browser is warned under: the one people know it by, else its window's class.
std::string browser_name(const ForegroundContext& context) {
  const auto id = microphone_activity::canonical_app_id(*context.app_id);
  if (id) {
    if (auto known = microphone_activity::known_app_name(*id)) return *known;
  }
  return context.app_name.value_or(*context.app_id);
}
}  // namespace

namespace {

base::Result<ForegroundContext> context_of(const std::function<std::optional<platform::x11::ActiveWindow>()>& read) {
  if (const char* display = std::getenv("DISPLAY"); !display || !*display) {
    return std::unexpected(base::Report("no X display: DISPLAY is not set"));
  }
  ForegroundContext context;
  if (auto window = read()) {
    context.app_id = window->app_class;
    // The name people know the application by, from its desktop entry: a window's class is
    // often its program's file name ("tavrin", "Gtk.py").
    if (window->app_class) context.app_name = platform::desktop_entries::application_name(*window->app_class);
    context.window_title = window->title;
    context.pid = window->pid;
  }
  return context;
}

}  // namespace

base::Result<ForegroundContext> capture_foreground() { return context_of(platform::x11::active_window); }

namespace {

// What `watching_capture` returns inside its Capture, so that the monitor can wait on its watch.
struct WatchingCapture {
  std::shared_ptr<platform::x11::ActiveWindowWatch> watch;
  base::Result<ForegroundContext> operator()() const { return context_of([&] { return watch->current(); }); }
};

// Until `stop` rings or `wait` passed.
void wait_for_stop(const StopBell& stop, std::chrono::milliseconds wait) {
  pollfd fd{stop.fd(), POLLIN, 0};
  (void)base::file::poll_restarting(std::span(&fd, 1), static_cast<int>(std::min<std::int64_t>(wait.count(), INT_MAX)));
}

}  // namespace

Capture watching_capture() { return WatchingCapture{std::make_shared<platform::x11::ActiveWindowWatch>()}; }

StopBell::StopBell() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void StopBell::ring() {
  rung_.store(true);
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t put = ::write(fd_.get(), &one, sizeof one);
}

void monitor_foreground(base::Sender<ForegroundContext> sender, std::shared_ptr<StopBell> stop,
                        std::chrono::milliseconds interval, const Capture& capture) {
  std::optional<ForegroundContext> last_sent;
  std::optional<std::string> last_failure;
  const auto* watching = capture.target<WatchingCapture>();
  while (!stop->rung()) {
    bool look_again = false;  // something to offer again after `interval`, with no change heard of
    auto context = capture();
    if (!context) {
      const std::string text = context.error().alternate();
      if (text != last_failure) {
        BASE_WARN(kTarget, "could not capture foreground context", {"error", text});
        last_failure = text;
      }
    } else if (*context != last_sent) {
      auto offered = sender.try_send(*context);
      if (offered) {
        last_sent = std::move(*context);
      } else if (offered.error().is_closed()) {
        return;
      } else {
        look_again = true;
      }
    }
    if (stop->rung()) return;
    if (watching != nullptr) {
      (void)watching->watch->wait(stop->fd(), look_again || !context ? std::optional(interval) : std::nullopt);
    } else {
      wait_for_stop(*stop, interval);
    }
  }
}

ForegroundMonitor start_foreground_monitor(Capture capture) {
  auto [sender, receiver] = base::channel<ForegroundContext>(1);
  auto stop = std::make_shared<StopBell>();
  auto thread = base::try_spawn("foreground-context", [sender = std::move(sender), stop, capture = std::move(capture)]() mutable {
    monitor_foreground(std::move(sender), stop, std::chrono::milliseconds(500), capture);
  });
  if (!thread) {
    BASE_WARN(kTarget, "could not start the foreground context monitor", {"error", thread.error().alternate()});
  } else {
    thread->detach();
  }
  return {std::move(receiver), std::move(stop)};
}

std::optional<BrowserPage> browser_page(const ForegroundContext& context, const accessibility::TreeSource& source) {
  if (!context.pid || !context.app_id) return std::nullopt;
  if (!microphone_activity::is_browser(microphone_activity::canonical_app_id(*context.app_id))) return std::nullopt;
  auto read = accessibility::focused_web_url(*context.pid, source);
  if (!read) {
    note_browser_tab_failure(browser_name(context), read.error());
    return std::nullopt;
  }
  auto& url = *read;
  // A page of the browser's own ("about:", "chrome:") or a local file says nothing worth keeping.
  if (!url || !(url->starts_with("https://") || url->starts_with("http://"))) return std::nullopt;
  return BrowserPage{std::move(*url), context.window_title};
}

void note_browser_tab_failure(std::string_view browser, const base::Report& error) {
  static std::mutex lock;
  static std::vector<std::string> warned;  // guarded by lock; only ever grows
  std::lock_guard guard(lock);
  if (std::ranges::find(warned, browser) != warned.end()) return;
  warned.emplace_back(browser);
  BASE_WARN(kTarget, "could not read the browser tab", {"browser", std::string(browser)}, {"error", error.alternate()});
}

}  // namespace tavrin::dictation::context
