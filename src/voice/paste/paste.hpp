#pragma once
// Putting a finished dictation (or another text) at the cursor of the frontmost application:
// the clipboard is saved, the text written and pasted with the paste chord, and the saved
// content put back 500 ms later unless someone changed the clipboard meanwhile. Where the
// clipboard shows who fetches from it, the saved content waits until the target has fetched the
// text, so that a target slowed by a busy machine still pastes the text and not the old content.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/report.hpp"
#include "paste/clipboard.hpp"
#include "paste/consent_queue.hpp"
#include "platform/desktop_session.hpp"
#include "platform/remote_desktop.hpp"
#include "platform/x11_windows.hpp"

namespace tavrin::paste {

enum class PasteMode : std::uint8_t { Continue = 0, Standalone = 1, CopyOnly = 2 };

// What became of a text: pasted (or, in CopyOnly, copied as asked), left on the clipboard for
// the user to paste because the focused window is out of the paste chord's reach, or waiting
// (on the clipboard meanwhile) for the desktop's consent to the keyboard, pasted once it comes.
enum class Delivery : std::uint8_t { pasted, left_on_clipboard, awaiting_consent };

// How the paste chord reaches a focused window outside X's reach: through the desktop portal's
// remote desktop keyboard, or not at all (the text is left on the clipboard for the user).
enum class OutsideXRoad : std::uint8_t { clipboard, remote_desktop };

struct FrontmostApp {
  std::int32_t pid = 0;
  std::optional<std::filesystem::path> bundle;  // an application bundle; none on Linux
};

// What a paste reaches outside itself; tests replace each part.
struct PasteSystem {
  std::shared_ptr<Pasteboard> pasteboard;
  std::function<std::optional<FrontmostApp>()> frontmost;
  std::function<base::Result<void>()> post_paste_chord;
  // Makes ready ahead of a paste what its chord is sent through (a dictation's start calls it);
  // none where nothing needs it.
  std::function<void()> ready_chord;
  std::function<base::Result<void>(std::string_view)> type_text;
  std::function<bool()> smart_spacing;
  std::function<bool()> keep_on_clipboard;
  // Whether the focused window is out of the X server's reach (a native Wayland window): neither
  // the paste chord nor the X clipboard gets to it. None: always within reach.
  std::function<bool()> focus_outside_x;
  // Offers a text on the desktop's own clipboard where that is not the X one (Wayland's).
  std::function<base::Result<void>(std::string_view)> offer_outside_x;
  // How keys reach the focus outside X now; none: they do not (the text waits on the clipboard).
  std::function<OutsideXRoad()> road_outside_x;
  // The paste chord and typed text on that road.
  std::function<base::Result<void>()> post_chord_outside_x;
  std::function<base::Result<void>(std::string_view)> type_outside_x;
  // Where the keys outside X wait for the desktop's consent; none: they never wait for it. A
  // paste waits `consent_wait` for the answer, then leaves its text in the queue.
  std::shared_ptr<ConsentQueue> consent;
  std::chrono::milliseconds consent_wait{2000};
  std::chrono::milliseconds restore_delay{500};
  std::chrono::milliseconds settle_delay{100};
  // Where the clipboard sees fetches: the restore comes no sooner than this after the target's
  // fetch of the text (it may ask for further formats), and this long after the chord at the
  // latest when no fetch comes.
  std::chrono::milliseconds fetch_settle{200};
  std::chrono::milliseconds fetch_limit{5000};
  // The clock of the delays; a restore task holds it while it waits.
  std::shared_ptr<const base::Clock> clock = base::shared_steady_clock();

  // The system clipboard, the X11 frontmost window, the keyboard module and the Labs gates.
  static PasteSystem platform();
};

struct RestoreState {
  bool pending = false;
  std::int64_t expected_change_count = 0;
  std::optional<ClipboardSnapshot> snapshot;
  std::uint64_t generation = 0;
  std::size_t tasks = 0;  // restore tasks scheduled that have not ended yet
  // The pasteboard's count of text fetches when the chord went out; none when the restore does
  // not wait for a fetch (the pasteboard cannot see them, or the chord failed).
  std::optional<std::uint64_t> fetches_before_chord;
  bool target_fetched = false;  // the restore task has seen the text fetched
};

struct SharedRestore {
  std::mutex mutex;
  RestoreState state;
  std::shared_ptr<Pasteboard> pasteboard;
  std::chrono::milliseconds delay{500};
  std::chrono::milliseconds fetch_settle{200};
  std::chrono::milliseconds fetch_limit{5000};
  std::shared_ptr<const base::Clock> clock = base::shared_steady_clock();
};

class Paster {
 public:
  explicit Paster(std::shared_ptr<std::atomic<std::uint64_t>> context_generation,
                  PasteSystem system = PasteSystem::platform());
  static Paster new_(std::shared_ptr<std::atomic<std::uint64_t>> context_generation) {
    return Paster(std::move(context_generation));
  }

  // Takes the clipboard snapshot ahead of the paste; a failure is only logged.
  void capture_eagerly();
  // Makes the paste chord's road ready (PasteSystem::ready_chord), ahead of the paste.
  void ready_chord();
  // Who hears how each text that waited for the desktop's consent went, in order.
  void on_consent_answer(ConsentQueue::Answered answered) { consent_answered_ = std::move(answered); }

  // For tests: the restore state as it is now.
  RestoreState restore_state() const;
  const std::optional<std::string>& previous() const { return previous_; }

 private:
  friend base::Result<Delivery> paste_text(Paster&, std::string_view, PasteMode,
                                           const std::function<bool()>&);
  // Forgets the previous text and the early snapshot and gives up a restore still due: what the
  // clipboard holds now stays.
  void start_afresh();
  PasteSystem system_;
  std::optional<std::string> previous_;
  std::uint64_t previous_generation_ = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> context_generation_;
  std::optional<ClipboardSnapshot> eager_;
  std::int64_t eager_change_count_ = 0;
  std::uint64_t eager_capture_ms_ = 0;
  std::shared_ptr<SharedRestore> restore_;
  ConsentQueue::Answered consent_answered_;
};

// Inserts `text` by `mode`; `allowed` is asked once, right before the first visible change. A
// clipboard whose owner will not show what it holds does not stop the paste: it goes out without
// the restore. With the focus outside X's reach the text goes on the desktop's clipboard too and
// the chord through the road outside X; without one it is left on the clipboards (the X one and
// the desktop's), unmarked and never restored, for the user to paste.
base::Result<Delivery> paste_text(Paster& paster, std::string_view text, PasteMode mode,
                                  const std::function<bool()>& allowed);

// The data-control clipboard of the Wayland road (desktop::wayland_paste_road_offered), one for
// the process.
std::shared_ptr<Pasteboard> wayland_pasteboard();

// Whether a paste through X cannot reach the focus: in a Wayland session, when there is no X
// display or XWayland's focus shows no window of its own (`focus` none: no display answered).
bool focus_outside_x(const platform::desktop_session::Session& session,
                     const std::optional<platform::x11::KeyboardFocus>& focus);

// The road of keys to a focus outside X: the remote desktop portal in a Wayland session of GNOME
// or KDE whose portal offers it, with XWayland for the clipboard, unless the user refused its
// consent in this run (then the text waits on the clipboard, without a dialog at every paste);
// the clipboard otherwise.
OutsideXRoad road_outside_x(const platform::desktop_session::Probe& probe, platform::remote_desktop::Consent consent);

// The body of a restore task: after the delay, puts the saved clipboard back when `generation`
// is still current and the clipboard still holds what this system wrote. Where it waits for the
// target's fetch, the delay runs to the later of the restore delay and the settle time after the
// fetch, or to the fetch limit when none comes.
void restore_after_paste(const std::shared_ptr<SharedRestore>& restore, std::uint64_t generation);

// Whether a bundle is built on the Chromium framework 155 or 156 (typed into, not pasted).
bool is_chromium_155_or_156(const std::filesystem::path& bundle);

// The early snapshot the dictation worker asks for ahead of its paste.
void capture_clipboard_early(Paster& paster);

}  // namespace tavrin::paste
