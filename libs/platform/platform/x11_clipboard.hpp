#pragma once
// The X11 CLIPBOARD selection for the app's clipboard layer: reading every target its owner
// offers (with deadlines, so an owner that never answers cannot hang the reader), owning it with
// saved targets (served by a thread of this process, large ones incrementally), and a change
// count fed by XFixes selection notifications. Whoever opens it can learn when another client has
// fetched a served target, which tells a paste that its target has taken the text.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/report.hpp"

namespace platform::x11 {

struct ClipboardTarget {
  std::string name;  // the target atom's name: "UTF8_STRING", "text/html"
  std::vector<std::uint8_t> data;
};

struct ClipboardContent {
  std::vector<ClipboardTarget> targets;  // in the owner's order
  std::vector<std::string> refused;      // targets listed but not converted by the owner
  bool owned = false;                    // false: nobody owns the clipboard
  // The owner answers that it lists nothing: XWayland's window manager refuses X clients so while
  // no X window has the focus. Nothing of it can be read.
  bool withheld = false;
};

struct ReadLimits {
  std::chrono::milliseconds per_target{500};
  std::chrono::milliseconds total{2000};
};

class Clipboard {
 public:
  // Called on the owner thread with a target's name once another client has received that
  // target's data (after the last chunk of an incremental transfer); reads by this object's own
  // `read` are not reported. It must not wait for this object.
  using Served = std::function<void(const std::string& target)>;

  // Connects to DISPLAY and starts the owner thread. Fails with "could not open the clipboard".
  static base::Result<std::shared_ptr<Clipboard>> open(Served served = {});
  // Hands what it still serves to a running clipboard manager first (`hand_over`); failing that,
  // a clipboard told to `keep_after_exit` goes on serving it from a child process.
  ~Clipboard();
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;

  // Changes whenever the clipboard's owner changes, this process's own writes included; every
  // change the server made before the call is counted.
  std::int64_t change_count();
  // Every target of the current owner, except the ones the protocol itself defines (TARGETS,
  // TIMESTAMP, MULTIPLE and the like). An owner that misses a deadline fails the read; one that
  // refuses to list its targets gives none, `withheld`.
  base::Result<ClipboardContent> read(ReadLimits limits = {});
  // Only the named targets the owner lists, each under the per-target deadline and read to at
  // most its byte cap; one that misses its deadline, passes its cap or runs past the total
  // deadline is left out (in `refused`) and the read goes on, so a paste never hangs on an
  // owner and never buffers more than it can use.
  struct Wanted {
    std::string name;
    std::size_t cap = 0;
  };
  base::Result<ClipboardContent> read_targets(const std::vector<Wanted>& wanted, ReadLimits limits = {});
  // Takes the clipboard and serves `targets` until another client takes it; none gives it up.
  base::Result<void> own(std::vector<ClipboardTarget> targets);
  // When this process still owns the clipboard and a clipboard manager runs, asks the manager to
  // keep the offer (SAVE_TARGETS) and serves it until the manager is done, at most a second. An
  // offer marked concealed (a password manager's hint, a transient transcript) stays here.
  void hand_over();
  // For a short-lived process (a command-line tool): an offer that no clipboard manager took is
  // served by a child process of its own until another client takes the clipboard, as X11 drops
  // a selection with its owner. Not for the app, which serves its offers while it runs.
  void keep_after_exit();

  struct State;

 private:
  explicit Clipboard(std::unique_ptr<State> state);
  void serve_in_background();
  base::Result<ClipboardContent> read_some(ReadLimits limits, const std::vector<Wanted>* wanted);
  std::unique_ptr<State> state_;
};

}  // namespace platform::x11
