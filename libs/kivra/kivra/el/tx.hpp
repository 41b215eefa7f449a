#pragma once
// The transaction a closure over a scene's state runs in: what the closure asks of its window
// beyond changing the state. The host that ran the closure serves these requests afterwards.

#include <chrono>
#include <cstdint>
#include <vector>

namespace kivra::el::tx {

// What the transaction asked of its window when it closes: the window, the whole app, or nothing.
enum class CloseRequest : std::uint8_t { none, close_window, quit_app };

class Tx {
 public:
  void close_window() { close_ = CloseRequest::close_window; }
  void quit_app() { close_ = CloseRequest::quit_app; }
  // Asks for a turn of the window's runtime after `delay`.
  void wake_after(std::chrono::nanoseconds delay) { wakes_.push_back(delay); }
  void open_file_dialog() { file_dialog_ = true; }

  CloseRequest close_request() const { return close_; }
  bool file_dialog_pending() const { return file_dialog_; }
  const std::vector<std::chrono::nanoseconds>& wake_list() const { return wakes_; }
  // Whether the transaction asked for any work beyond the state change.
  bool asked_for_work() const { return close_ != CloseRequest::none || file_dialog_ || !wakes_.empty(); }

 private:
  CloseRequest close_ = CloseRequest::none;
  bool file_dialog_ = false;
  std::vector<std::chrono::nanoseconds> wakes_;
};

}  // namespace kivra::el::tx
