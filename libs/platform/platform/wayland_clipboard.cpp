#include "platform/wayland_clipboard.hpp"

#include <chrono>
#include <thread>

#include "base/loopback.hpp"
#include "base/process.hpp"

namespace platform::wayland_clipboard {

base::Result<void> offer_text(std::string_view text) {
  const auto refused = [](std::string why) {
    return std::unexpected(base::Report("could not offer the text on the Wayland clipboard").caused_by(std::move(why)));
  };
  base::process::ConnectOptions options;
  // A socket, so that a wl-copy gone away is an error of the write and not a SIGPIPE.
  options.input = base::process::Stream::socket;
  options.output = base::process::Stream::null;
  options.error = base::process::Stream::null;
  // A group of its own: the serving process outlives a Ctrl-C at Tavrin's terminal, so that the
  // text stays after Tavrin ends.
  options.own_group = true;
  auto child = base::process::start_connected({"wl-copy", "--type", "text/plain;charset=utf-8"}, options);
  if (!child) return refused(child.error().message());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  auto written = base::loopback::write_all(child->input.get(), text, until);
  child->input.reset();
  // wl-copy returns once the offer stands, leaving a child of its own to serve it.
  std::optional<int> status;
  while (!(status = child->child.try_wait()) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!status) {
    child->child.kill();
    (void)child->child.wait();
    return refused("wl-copy did not answer within 2 s");
  }
  // A wl-copy that failed (no compositor) may end before the text is written: its status says why,
  // the broken write only that it went away.
  if (*status != 0) return refused("wl-copy exited with status " + std::to_string(*status));
  if (!written) return refused(written.error().message());
  return {};
}

}  // namespace platform::wayland_clipboard
