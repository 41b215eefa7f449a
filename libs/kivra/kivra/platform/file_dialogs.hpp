#pragma once
// The desktop's file dialogs for Kivra: the window's presenter, which shows the runtime's
// pending dialog and hands its answer back as an action, and the blocking form for worker
// threads, which scripted runs answer from a fixture. The dialogs are the desktop portal's
// FileChooser, or zenity where no portal answers.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "kivra/el/file_dialog.hpp"

namespace kivra::runtime {
class RuntimeCore;
}

namespace kivra::file_dialog {

// Scripted answers of the blocking form, in order; shared between threads.
struct Fixture {
  struct Entry {
    DialogKind kind = DialogKind::Open;
    std::optional<std::filesystem::path> path;  // none: cancelled
  };
  std::mutex mutex;
  std::deque<Entry> entries;  // under mutex
};

// Shows the dialog over the X window `parent` (none: without a parent) and waits for its answer
// on the calling thread; with a fixture, the fixture's front entry answers instead.
Answer pick_blocking(const DialogRequest& dialog, Fixture* fixture = nullptr, std::optional<std::uint64_t> parent = std::nullopt);

// A window's one dialog at a time. Main thread; the dialog runs on a thread of its own and
// wakes the window when it has answered.
class Presenter {
 public:
  explicit Presenter(std::function<void()> wake);
  ~Presenter();
  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;

  // Shows the runtime's pending dialog over the X window `window` when none is showing.
  void present(runtime::RuntimeCore& rt, std::uint64_t window);
  // Hands a finished answer to the runtime's action queue; whether one was handed.
  bool poll(runtime::RuntimeCore& rt);
  // Abandons the dialog being shown: it closes and its answer never comes.
  void stop();
  bool showing() const { return showing_ != nullptr; }

  struct Showing;

 private:
  std::function<void()> wake_;
  std::shared_ptr<Showing> showing_;
};

}  // namespace kivra::file_dialog
