#pragma once
// The foreground context a dictation is spoken into: which application is in front and its
// window. A monitor thread watches it and offers every change to the dictation listener.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/channel.hpp"
#include "base/fd.hpp"
#include "base/report.hpp"
#include "accessibility/browser_windows.hpp"
#include "capture_host/foreground_context.hpp"

namespace tavrin::dictation::context {

using ForegroundContext = capture_host::ForegroundContext;

using Capture = std::function<base::Result<ForegroundContext>()>;

// The frontmost window of the X session; fails without a display.
base::Result<ForegroundContext> capture_foreground();

// The same for a caller that captures again and again (the monitor): each capture it returns
// keeps one X connection that hears of changes, so that a capture while nothing changed asks
// the server nothing, and the monitor sleeps until the connection has news.
Capture watching_capture();

// The stop of a monitor: a flag, and a descriptor that ringing makes readable, so that a monitor
// asleep until its next look hears it at once.
class StopBell {
 public:
  StopBell();
  void ring();
  bool rung() const { return rung_.load(); }
  int fd() const { return fd_.get(); }

 private:
  std::atomic<bool> rung_{false};
  base::Fd fd_;
};

// The monitor thread's body: until `stop` rings, offers a context that differs from the last one
// sent (a full channel drops it, to be offered again `interval` later; a closed one ends the
// thread). A failed capture is logged when its text is new. It looks again when the capture of
// `watching_capture` hears of a change, and every `interval` with any other capture.
void monitor_foreground(base::Sender<ForegroundContext> sender, std::shared_ptr<StopBell> stop,
                        std::chrono::milliseconds interval, const Capture& capture = capture_foreground);

struct ForegroundMonitor {
  base::Receiver<ForegroundContext> contexts;
  std::shared_ptr<StopBell> stop;
};

// The page of the browser in front, read through the accessibility tree: the address of the page
// that holds the keyboard focus, kept only when it is an "http" or "https" address, and the
// title of the browser's window. None when the application is not a browser or shows no page.
struct BrowserPage {
  std::string url;
  std::optional<std::string> window_title;
  friend bool operator==(const BrowserPage&, const BrowserPage&) = default;
};
std::optional<BrowserPage> browser_page(const ForegroundContext& context,
                                        const accessibility::TreeSource& source = accessibility::platform_source());

// Logs "could not read the browser tab" the first time a tab of `browser` cannot be read in this
// process; later failures of that browser stay silent, since a browser that cannot be asked fails
// at every dictation.
void note_browser_tab_failure(std::string_view browser, const base::Report& error);

// Starts "foreground-context" (not joined). A thread that cannot start is logged; the receiver
// then reports a closed channel.
ForegroundMonitor start_foreground_monitor(Capture capture = watching_capture());

}  // namespace tavrin::dictation::context
