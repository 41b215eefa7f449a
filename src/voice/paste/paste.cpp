#include "paste/paste.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <utility>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "keyboard/keyboard.hpp"
#include "labs/labs.hpp"
#include "base/unicode_text.hpp"
#include "desktop/capabilities.hpp"
#include "desktop/runtime_handle.hpp"
#include "marvex_capture/capture/targets.hpp"
#include "paste/caret.hpp"
#include "paste/join.hpp"
#include "platform/secret_store.hpp"
#include "platform/wayland_clipboard.hpp"
#include "platform/wayland_virtual_keyboard.hpp"
#include "platform/x11_windows.hpp"

namespace tavrin::paste {
namespace {

constexpr const char* kPasteTarget = "tavrin::paste";

std::uint64_t ms_since(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count());
}

base::Report cancelled() { return base::Report("paste was cancelled"); }

bool is_version_of_155_or_156(std::string_view name) {
  std::uint32_t parts[4];
  std::size_t count = 0;
  while (true) {
    const std::size_t dot = name.find('.');
    const std::string_view part = name.substr(0, dot);
    if (count == 4 || part.empty()) return false;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), parts[count]);
    if (ec != std::errc() || end != part.data() + part.size()) return false;
    ++count;
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
  }
  return count == 4 && (parts[0] == 155 || parts[0] == 156);
}

void start_restore_task(const std::shared_ptr<SharedRestore>& restore, std::uint64_t generation) {
  auto thread = base::try_spawn_unnamed([restore, generation] { restore_after_paste(restore, generation); });
  if (thread) {
    thread->detach();
    return;
  }
  // Without a thread the restore runs here: the caller waits, the user's clipboard survives.
  BASE_WARN(kPasteTarget, "could not start the clipboard restore task", {"error", thread.error().alternate()});
  restore_after_paste(restore, generation);
}

// Whether the text before the caret of the frontmost application shows that the previous paste
// no longer stands there: the user emptied the field, deleted or moved away since. Joining to it
// would then add a space or a capital where none belongs. Its last characters are compared, which
// is all the joining rules read; where the accessibility interface cannot say, the previous text
// is trusted.
bool previous_gone(const PasteSystem& system, std::string_view previous) {
  constexpr std::size_t kCompared = 16;
  auto front = system.frontmost ? system.frontmost() : std::nullopt;
  if (!front || previous.empty()) return false;
  std::size_t start = previous.size();
  std::size_t chars = 0;
  while (start > 0 && chars < kCompared) {
    start = base::unicode::floor_char_boundary(previous, start - 1);
    ++chars;
  }
  const auto before = text_before_caret(front->pid, static_cast<std::int64_t>(chars));
  return before && !before->ends_with(previous.substr(start));
}

// Cancels a scheduled restore: the clipboard now holds what this system means to leave there.
void give_up_restore(SharedRestore& restore) {
  std::lock_guard lock(restore.mutex);
  ++restore.state.generation;
  restore.state.snapshot.reset();
  restore.state.pending = false;
}

// With the focus outside X the chord would reach no one and the X clipboard only XWayland's
// windows (XWayland hands it to a native window only while an X window has the focus): the text
// goes on both clipboards as it is (the user pastes it where they like), unmarked and never
// restored. Fails only when neither clipboard takes it.
base::Result<void> leave_on_clipboards(const PasteSystem& system, std::string_view text) {
  auto written = write_transcript(*system.pasteboard, text, false);
  if (!written) {
    BASE_WARN(kPasteTarget, "could not leave the dictation on the X clipboard", {"error", written.error().alternate()});
  }
  auto offered = system.offer_outside_x ? system.offer_outside_x(text) : base::Result<void>{};
  if (!offered) {
    BASE_WARN(kPasteTarget, "could not leave the dictation on the Wayland clipboard",
              {"error", offered.error().alternate()});
  }
  if (!written && !offered) return std::unexpected(std::move(written).error());
  BASE_INFO(kPasteTarget, "left the dictation on the clipboard: the focused window is not an X window");
  return {};
}

// Where the desktop has not allowed the keys outside X yet (its dialog is open) or refused them:
// nothing is pasted now, and the text stays on the clipboard, where the user may paste it before
// the desktop answers, or after a refusal. It waits in the consent queue until the answer comes;
// after a refusal the paste fails with the keyboard's reason.
base::Result<Delivery> wait_for_consent(const PasteSystem& system, std::string_view text,
                                        const ConsentQueue::Answered& answered) {
  (void)leave_on_clipboards(system, text);
  if (system.consent->await(std::chrono::milliseconds(0)) == ConsentAnswer::refused) {
    return std::unexpected(base::Report(system.consent->refusal()).context("could not create keyboard event"));
  }
  BASE_INFO(kPasteTarget, "the dictation waits for the desktop's consent to the keyboard");
  system.consent->queue(std::string(text), answered);
  return Delivery::awaiting_consent;
}

// A text that waited for the consent, on XWayland's clipboard and Wayland's own, as a paste outside
// X puts it; fails only when neither takes it.
base::Result<void> leave_on_both_clipboards(std::string_view text) {
  PasteSystem both;
  both.pasteboard = x_selection_pasteboard();
  both.offer_outside_x = [](std::string_view t) { return platform::wayland_clipboard::offer_text(t); };
  return leave_on_clipboards(both, text);
}

// The remote desktop consent's restore token, kept in the secret store under this name. It lets
// the desktop skip its dialog on the next run, so it is a credential: never in a file or a log.
constexpr std::string_view kConsentToken = "tavrin-remote-desktop";

platform::remote_desktop::TokenStore consent_tokens() {
  platform::remote_desktop::TokenStore tokens;
  tokens.load = []() -> std::optional<std::string> {
    auto found = platform::secret_store::lookup(kConsentToken);
    if (!found) {
      BASE_DEBUG(kPasteTarget, "no keyboard consent token from the secret store", {"error", found.error()});
      return std::nullopt;
    }
    return *found;
  };
  tokens.keep = [](const std::string& token) {
    auto stored = platform::secret_store::store(kConsentToken, "Tavrin keyboard consent", token);
    if (!stored) {
      BASE_WARN(kPasteTarget, "could not keep the keyboard consent in the secret store: the desktop asks again next time",
                {"error", stored.error()});
    }
  };
  return tokens;
}

// Sends keys through the portal's keyboard and publishes the consent as it now stands. A key
// that could not be sent is the keyboard module's own failure, with the portal's reason beneath.
base::Result<void> send_keys(platform::remote_desktop::Keyboard& keyboard,
                             const std::vector<platform::remote_desktop::Key>& keys, std::uint32_t pause_ms) {
  const auto failed = keyboard.send(keys, pause_ms);
  desktop::publish_paste_consent(keyboard.consent());
  if (!failed) return {};
  BASE_WARN(kPasteTarget, "the desktop portal took no keys", {"error", failed->text});
  return std::unexpected(base::Report(failed->text).context("could not create keyboard event"));
}

// Posts the paste chord by the road the focus needs. Outside X the desktop's own clipboard gets
// the text too: XWayland's bridge alone may not hand it to a native window (sway's does not).
base::Result<void> post_chord(const PasteSystem& system, std::string_view text, bool outside_x) {
  if (!outside_x) return system.post_paste_chord();
  if (system.offer_outside_x) {
    if (auto offered = system.offer_outside_x(text); !offered) {
      BASE_WARN(kPasteTarget, "could not offer the dictation on the Wayland clipboard", {"error", offered.error().alternate()});
    }
  }
  return system.post_chord_outside_x();
}

namespace vk = platform::wayland_virtual_keyboard;

// The seat's keyboard of this process, made on first use and again after a failure. One for the
// process: each keyboard is a device on the seat, and sway hands the focused window the keymap of
// whichever device typed last.
base::Result<void> with_seat_keyboard(const std::function<base::Result<void>(vk::Keyboard&)>& use) {
  static std::mutex mutex;
  static std::shared_ptr<vk::Keyboard> keyboard;
  std::lock_guard lock(mutex);
  if (!keyboard) keyboard = BASE_TRY(vk::Keyboard::open());
  auto used = use(*keyboard);
  if (!used) keyboard.reset();
  return used;
}

// Ctrl+V, or Ctrl+Shift+V where the focused application is a terminal, as the X11 road decides
// it; the foreign-toplevel list names the application where the compositor offers it.
base::Result<void> press_paste_chord(vk::Keyboard& keyboard) {
  const auto app = keyboard.focused_app_id();
  const bool terminal = app && marvex_capture::capture::names_terminal(*app);
  return keyboard.press(terminal ? vk::Chord::terminal_paste : vk::Chord::paste);
}

// The compositor's own clipboard and a keyboard on its seat: every window is in reach, native or
// XWayland (XWayland's windows read that clipboard through its bridge), so no text is left on the
// clipboard for want of a road.
void take_wayland_road(PasteSystem& system) {
  system.pasteboard = wayland_pasteboard();
  system.post_paste_chord = [] { return with_seat_keyboard(press_paste_chord); };
  // A keyboard made for the paste itself sent its first chord a moment after the seat had it: on a
  // busy machine the focused window did not always take that chord, and the text stayed unpasted.
  // Made when the dictation starts, the keyboard is the seat's seconds before its first chord.
  system.ready_chord = [] { (void)with_seat_keyboard([](vk::Keyboard&) { return base::Result<void>(); }); };
  system.type_text = [](std::string_view text) {
    return with_seat_keyboard([text](vk::Keyboard& keyboard) { return keyboard.type_text(text); });
  };
  system.focus_outside_x = nullptr;
  system.offer_outside_x = nullptr;
}

}  // namespace

OutsideXRoad road_outside_x(const platform::desktop_session::Probe& probe, platform::remote_desktop::Consent consent) {
  namespace ds = platform::desktop_session;
  const ds::Session& session = probe.session;
  // mutter and KWin serve the portal's keyboard; the text goes through XWayland's clipboard,
  // which both hand on to their native windows.
  const bool family = session.family == ds::Family::gnome || session.family == ds::Family::kde;
  if (session.kind != ds::Kind::wayland || !family || !session.x_display) return OutsideXRoad::clipboard;
  if (!probe.portal_version("org.freedesktop.portal.RemoteDesktop")) return OutsideXRoad::clipboard;
  return consent == platform::remote_desktop::Consent::refused ? OutsideXRoad::clipboard : OutsideXRoad::remote_desktop;
}

std::shared_ptr<Pasteboard> wayland_pasteboard() {
  static const auto pasteboard = new_wayland_pasteboard();
  return pasteboard;
}

bool focus_outside_x(const platform::desktop_session::Session& session,
                     const std::optional<platform::x11::KeyboardFocus>& focus) {
  if (session.kind != platform::desktop_session::Kind::wayland) return false;
  return !focus || (!focus->on_window && !focus->active_window);
}

PasteSystem PasteSystem::platform() {
  PasteSystem system;
  system.pasteboard = x_selection_pasteboard();
  system.frontmost = []() -> std::optional<FrontmostApp> {
    // X11 windows carry no application bundle, so the typing path never applies here.
    auto window = platform::x11::active_window();
    if (!window || !window->pid) return std::nullopt;
    return FrontmostApp{*window->pid, std::nullopt};
  };
  system.post_paste_chord = [] { return keyboard::paste_keystroke(); };
  system.type_text = [](std::string_view text) { return keyboard::type_text(text); };
  system.smart_spacing = [] { return labs::smart_spacing_enabled(); };
  system.keep_on_clipboard = [] { return labs::keep_on_clipboard_enabled(); };
  system.focus_outside_x = [] {
    const auto session = platform::desktop_session::current();
    const auto focus = session.kind == platform::desktop_session::Kind::wayland && session.x_display
                           ? platform::x11::keyboard_focus()
                           : std::nullopt;
    return paste::focus_outside_x(session, focus);
  };
  system.offer_outside_x = [](std::string_view text) { return platform::wayland_clipboard::offer_text(text); };
  // One keyboard for the process, never destroyed: the desktop asks its consent once per run, not
  // once per paster, and the portal ends the session when the process's bus connection goes.
  static auto* const keyboard = new platform::remote_desktop::Keyboard(consent_tokens());
  system.road_outside_x = [] { return paste::road_outside_x(desktop::session_probe(), keyboard->consent()); };
  // Outside X no front application is known (mutter offers no foreign-toplevel protocol), so the
  // chord is the plain one.
  system.post_chord_outside_x = [] {
    return send_keys(*keyboard, platform::remote_desktop::paste_chord(false), platform::remote_desktop::kKeyPauseMs);
  };
  system.type_outside_x = [](std::string_view text) {
    return send_keys(*keyboard, platform::remote_desktop::typed_keys(text), 0);
  };
  // The consent is asked once for the process, as the keyboard is; a text that waited for it goes
  // through the X clipboard, which mutter and KWin hand on to their native windows, and the chord.
  static const auto consent = std::make_shared<ConsentQueue>(ConsentQueue::Seams{
      []() -> std::optional<std::string> {
        const auto failed = keyboard->send({}, 0);
        desktop::publish_paste_consent(keyboard->consent());
        if (failed) return failed->text;
        return std::nullopt;
      },
      [](std::string_view text) -> base::Result<void> {
        BASE_TRY(leave_on_both_clipboards(text));
        return send_keys(*keyboard, platform::remote_desktop::paste_chord(false), platform::remote_desktop::kKeyPauseMs);
      },
      leave_on_both_clipboards});
  system.consent = consent;
  // The road on a Wayland desktop; where it offers none of its own, the X road above reaches
  // XWayland's windows and leaves a native window's text on the clipboard.
  if (platform::desktop_session::current().kind == platform::desktop_session::Kind::wayland &&
      desktop::wayland_paste_road_offered(desktop::session_probe())) {
    take_wayland_road(system);
  }
  return system;
}

Paster::Paster(std::shared_ptr<std::atomic<std::uint64_t>> context_generation, PasteSystem system)
    : system_(std::move(system)),
      context_generation_(std::move(context_generation)),
      restore_(std::make_shared<SharedRestore>()) {
  restore_->pasteboard = system_.pasteboard;
  restore_->delay = system_.restore_delay;
  restore_->fetch_settle = system_.fetch_settle;
  restore_->fetch_limit = system_.fetch_limit;
  restore_->clock = system_.clock;
}

RestoreState Paster::restore_state() const {
  std::lock_guard lock(restore_->mutex);
  return restore_->state;
}

bool is_chromium_155_or_156(const std::filesystem::path& bundle) {
  std::error_code ec;
  std::filesystem::directory_iterator frameworks(bundle / "Contents" / "Frameworks", ec);
  if (ec) return false;
  for (const auto& entry : frameworks) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with("Framework.framework")) continue;
    std::error_code versions_ec;
    std::filesystem::directory_iterator versions(entry.path() / "Versions", versions_ec);
    if (versions_ec) continue;
    for (const auto& version : versions) {
      if (is_version_of_155_or_156(version.path().filename().string())) return true;
    }
  }
  return false;
}

void restore_after_paste(const std::shared_ptr<SharedRestore>& restore, std::uint64_t generation) {
  const base::Clock& clock = *restore->clock;
  const auto start = clock.now();
  std::optional<std::uint64_t> seen;
  {
    std::lock_guard lock(restore->mutex);
    if (restore->state.generation == generation) seen = restore->state.fetches_before_chord;
  }
  auto due = start + restore->delay;
  if (seen) {
    // The target fetches the text when it handles the chord, which a busy machine can put off
    // past the restore delay: putting the old content back before then would paste that.
    if (restore->pasteboard->wait_for_text_fetch(clock, *seen, start + restore->fetch_limit)) {
      due = std::max(due, clock.now() + restore->fetch_settle);
      std::lock_guard lock(restore->mutex);
      if (restore->state.generation == generation) restore->state.target_fetched = true;
    } else {
      BASE_DEBUG(kPasteTarget, "no application fetched the pasted text",
                 {"waited_ms", static_cast<std::uint64_t>(restore->fetch_limit.count())});
      due = start + restore->fetch_limit;
    }
  }
  clock.sleep_until(due);
  std::lock_guard lock(restore->mutex);
  RestoreState& state = restore->state;
  --state.tasks;
  if (state.generation != generation) return;  // a later paste owns the state
  const std::int64_t now = restore->pasteboard->change_count();
  if (state.pending && now == state.expected_change_count && state.snapshot) {
    auto snapshot = std::move(*state.snapshot);
    state.snapshot.reset();
    if (auto put = restore_clipboard(*restore->pasteboard, snapshot); !put) {
      BASE_WARN(kPasteTarget, "could not restore clipboard after paste", {"error", put.error().alternate()});
    }
  } else {
    state.snapshot.reset();
  }
  state.pending = false;
}

void Paster::capture_eagerly() {
  const std::int64_t cc = system_.pasteboard->change_count();
  if (eager_ && eager_change_count_ == cc) return;
  eager_.reset();
  std::lock_guard lock(restore_->mutex);
  const auto start = std::chrono::steady_clock::now();
  auto snapshot = snapshot_clipboard(*system_.pasteboard);
  if (!snapshot) {
    BASE_DEBUG(kPasteTarget, "eager clipboard capture failed", {"error", snapshot.error().alternate()});
    return;
  }
  eager_ = std::move(*snapshot);
  eager_capture_ms_ = ms_since(start);
  eager_change_count_ = cc;
}

void capture_clipboard_early(Paster& paster) {
  paster.capture_eagerly();
  paster.ready_chord();
}

void Paster::ready_chord() {
  if (system_.ready_chord) system_.ready_chord();
}

void Paster::start_afresh() {
  previous_.reset();
  eager_.reset();
  give_up_restore(*restore_);
}

base::Result<Delivery> paste_text(Paster& p, std::string_view text, PasteMode mode,
                                  const std::function<bool()>& allowed) {
  PasteSystem& system = p.system_;
  Pasteboard& pasteboard = *system.pasteboard;
  SharedRestore& restore = *p.restore_;

  const bool outside_x = system.focus_outside_x && system.focus_outside_x();
  const bool keys_outside_x =
      outside_x && system.road_outside_x && system.road_outside_x() == OutsideXRoad::remote_desktop;
  if (mode == PasteMode::CopyOnly || (outside_x && !keys_outside_x)) {
    if (!allowed()) return std::unexpected(cancelled());
    // CopyOnly clears the previous text as always; with the focus outside X nothing was pasted
    // that the next text could join.
    p.start_afresh();
    if (!outside_x) {
      BASE_TRY(write_transcript(pasteboard, text, false));
      return Delivery::pasted;
    }
    BASE_TRY(leave_on_clipboards(system, text));
    return mode == PasteMode::CopyOnly ? Delivery::pasted : Delivery::left_on_clipboard;
  }
  if (keys_outside_x && system.consent && system.consent->await(system.consent_wait) != ConsentAnswer::granted) {
    if (!allowed()) return std::unexpected(cancelled());
    p.start_afresh();
    return wait_for_consent(system, text, p.consent_answered_);
  }

  const std::uint64_t gen_now = p.context_generation_->load(std::memory_order_acquire);
  std::string final_text;
  if (mode == PasteMode::Continue && p.previous_ && gen_now == p.previous_generation_ &&
      !previous_gone(system, *p.previous_)) {
    final_text = join_to_previous(text, *p.previous_);
  } else if (system.smart_spacing()) {
    auto front = system.frontmost();
    final_text = front ? smart_space(text, front->pid) : std::string(text);
  } else {
    final_text = std::string(text);
  }

  auto finish = [&] {
    if (mode == PasteMode::Continue) {
      p.previous_ = final_text;
    } else {
      p.previous_.reset();
    }
    p.previous_generation_ = gen_now;
  };

  auto front = system.frontmost();
  if (front && front->bundle && is_chromium_155_or_156(*front->bundle)) {
    if (!allowed()) return std::unexpected(cancelled());
    if (mode == PasteMode::Standalone) p.previous_.reset();
    BASE_DEBUG(kPasteTarget, "typing instead of pasting into Chromium 155 or 156");
    BASE_TRY(keys_outside_x ? system.type_outside_x(final_text) : system.type_text(final_text));
    if (system.keep_on_clipboard()) {
      give_up_restore(restore);
      if (auto written = write_transcript(pasteboard, final_text, false); !written) {
        BASE_WARN(kPasteTarget, "could not leave the dictation on the clipboard",
                  {"error", written.error().alternate()});
      }
    }
    finish();
    return Delivery::pasted;
  }

  std::optional<std::uint64_t> scheduled;
  {
    std::unique_lock lock(restore.mutex);
    RestoreState& state = restore.state;
    const std::int64_t cc0 = pasteboard.change_count();
    std::optional<ClipboardSnapshot> snapshot;
    auto eager = std::exchange(p.eager_, std::nullopt);
    if (eager && p.eager_change_count_ == cc0) {
      snapshot = std::move(eager);
      BASE_DEBUG(kPasteTarget, "used eagerly captured clipboard", {"clipboard_capture_ms", p.eager_capture_ms_});
    } else {
      const auto start = std::chrono::steady_clock::now();
      snapshot = BASE_TRY(snapshot_clipboard(pasteboard));
      BASE_DEBUG(kPasteTarget, "captured clipboard at paste time", {"clipboard_capture_ms", ms_since(start)});
    }
    if (snapshot->withheld) {
      // An owner that will not be read (XWayland's, while no X window has the focus) must not
      // cost the user the dictation: it is pasted, and the clipboard keeps it afterwards.
      BASE_WARN(kPasteTarget, "pasting without restoring the clipboard: its owner would not show what it holds");
      snapshot.reset();
    }
    if (pasteboard.change_count() != cc0) {
      return std::unexpected(base::Report("clipboard changed while Tavrin was preserving it"));
    }
    if (!allowed()) return std::unexpected(cancelled());
    if (mode == PasteMode::Standalone) p.previous_.reset();

    // An earlier paste's restore still due keeps the user's older content to put back.
    const bool earlier_kept = state.pending && state.expected_change_count == cc0 && state.snapshot;
    const bool keep = system.keep_on_clipboard() || (!snapshot && !earlier_kept);
    if (auto written = write_transcript(pasteboard, final_text, !keep); !written) {
      // The user's clipboard is put back at once. When it still held this system's text from
      // an earlier paste, the snapshot just taken is that text: the user's own content is the
      // one the earlier paste kept, so that one goes back and its restore is done with.
      const ClipboardSnapshot* original = snapshot ? &*snapshot : nullptr;
      std::optional<ClipboardSnapshot> kept;
      if (earlier_kept) {
        kept = std::exchange(state.snapshot, std::nullopt);
        original = &*kept;
        state.pending = false;
        ++state.generation;
      }
      if (!original) return std::unexpected(std::move(written).error());
      if (auto put = restore_clipboard(pasteboard, *original); !put) {
        BASE_ERROR(kPasteTarget, "could not recover the clipboard after a failed write",
                   {"restore_error", put.error().alternate()});
      }
      return std::unexpected(std::move(written).error());
    }
    if (keep) {
      ++state.generation;
      state.snapshot.reset();
      state.pending = false;
    } else {
      const std::int64_t cc2 = pasteboard.change_count();
      ++state.generation;
      if (state.pending && state.expected_change_count == cc0) {
        // The clipboard still held this system's text from an earlier paste: the user's older
        // content is the one to put back.
        state.expected_change_count = cc2;
      } else {
        state.snapshot = std::move(snapshot);
        state.pending = true;
        state.expected_change_count = cc2;
      }
      scheduled = state.generation;
      ++state.tasks;
      state.fetches_before_chord.reset();
      state.target_fetched = false;
      if (pasteboard.sees_fetches()) state.fetches_before_chord = pasteboard.text_fetches();
    }
  }

  auto posted = post_chord(system, final_text, keys_outside_x);
  if (scheduled && !posted) {
    // Without the chord no application will fetch the text: the plain delay applies.
    std::lock_guard lock(restore.mutex);
    if (restore.state.generation == *scheduled) restore.state.fetches_before_chord.reset();
  }
  if (scheduled) start_restore_task(p.restore_, *scheduled);
  if (!posted) return std::unexpected(std::move(posted).error());
  system.clock->sleep_for(system.settle_delay);
  finish();
  return Delivery::pasted;
}

}  // namespace tavrin::paste
