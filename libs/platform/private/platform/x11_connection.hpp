#pragma once
// Inside the platform library only (its private include path): the Xlib connection and what its
// X11 files share (opening, error trapping, key names). Above it, platform/x11_display.hpp says
// whether a display is in reach.

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/report.hpp"

namespace platform::x11 {

struct DisplayClose {
  void operator()(::Display* display) const;
};
using DisplayPtr = std::unique_ptr<::Display, DisplayClose>;

// Opens the display that DISPLAY names. Fails when DISPLAY is unset or the server cannot be
// reached; Xlib's own error handler (which exits the process) is replaced first.
base::Result<DisplayPtr> open_display();

// Collects the protocol errors of one connection from its construction on, so that a refused
// request (a grab another client holds) is an answer rather than the end of the process.
class ErrorTrap {
 public:
  explicit ErrorTrap(::Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  // Round-trips to the server and returns the first error code seen since the last call, or 0.
  int sync();
  // Forgets the errors seen so far, without a round trip.
  void clear();

 private:
  ::Display* display_;
};

// The calling thread's own connection, kept from call to call for what one thread asks again and
// again (a capture's screenshot every 220 ms, with the screen's layout before it), where opening a
// connection would cost more than the call. DISPLAY naming another server opens a new one; one
// whose server went away is dropped and never used again. Its errors collect in `trap`, cleared
// for each caller; no other trap may be set on it. Fails as `open_display` does.
struct KeptDisplay {
  ::Display* display = nullptr;
  ErrorTrap* trap = nullptr;
  // Different for every connection the process opens: what a caller set up on the server for one
  // (an attached shared-memory segment) is to be set up again once this changes.
  std::uint64_t serial = 0;
};
base::Result<KeptDisplay> kept_display();

// Whether the server at the other end has closed the connection. No Xlib call may be made on
// such a connection, not even closing it: Xlib takes the broken socket as a fatal I/O error.
bool connection_lost(::Display* display);

// Takes the next queued event of a loop that owns its connection; with none queued, waits up to
// `wait_ms` for the server to send something and gives false, so the loop can check its stop.
bool next_event(::Display* display, XEvent& event, int wait_ms);

// One window property: a text of 8-bit items, or the first 32-bit item; none when the window
// lacks it or it has another form.
std::optional<std::string> text_property(::Display* d, Window w, Atom property, Atom type);
std::optional<long> cardinal(::Display* d, Window w, Atom property, Atom type);

// The XKB name of the key at a macOS virtual key code's position ("AC01" for code 0), and back.
std::optional<std::string_view> xkb_name_of(std::uint16_t virtual_key);
std::optional<std::uint16_t> virtual_key_of(std::string_view xkb_name);

// The X key codes of the server's current keymap for macOS key codes, both directions.
class KeyNames {
 public:
  explicit KeyNames(::Display* display);
  std::optional<std::uint8_t> keycode_of(std::uint16_t virtual_key) const;
  std::optional<std::uint16_t> virtual_key_of(std::uint8_t keycode) const;
  // The highest key codes that the keymap leaves without symbols: the first is where the neutral
  // key is posted (and grabbed), the second where typed characters without a key are mapped.
  std::optional<std::uint8_t> spare(int index) const;
  // The X key code at the position an XKB key name ("AC01", "FK13") names, whatever it types.
  std::optional<std::uint8_t> keycode_named(std::string_view xkb_name) const;

 private:
  char names_[256][4] = {};
  std::optional<std::uint8_t> by_virtual_key_[128];
  std::optional<std::uint16_t> by_keycode_[256];
  std::optional<std::uint8_t> spare_[2];
};

// Caps Lock and Num Lock (Mod2) must not stop a shortcut: every grab is made in each of these.
inline constexpr unsigned lock_variants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Grabs one key chord on `root` in its four lock variants (none, Caps Lock, Num Lock as Mod2,
// both), so that neither lock stops the shortcut. `sync_keyboard` holds the keyboard after a
// press until the grabber replays or releases it. All made, or none: a refused variant (another
// client holds it) ungrabs the ones already made, and the answer is the X error code.
int grab_key_chord(::Display* display, ErrorTrap& trap, Window root, std::uint8_t keycode, unsigned modifiers,
                   bool sync_keyboard);
void ungrab_key_chord(::Display* display, Window root, std::uint8_t keycode, unsigned modifiers);
// The modifier bits a grabbed press is matched on: its state without the lock bits.
unsigned without_locks(unsigned state);

// The event tap's flags of the core modifiers held in `state`: Shift 0x20000, Control 0x40000,
// Alt (Mod1) 0x80000, Super (Mod4) 0x100000.
inline std::uint32_t modifier_flags_of(unsigned state) {
  std::uint32_t flags = 0;
  if (state & ShiftMask) flags |= 0x20000;
  if (state & ControlMask) flags |= 0x40000;
  if (state & Mod1Mask) flags |= 0x80000;
  if (state & Mod4Mask) flags |= 0x100000;
  return flags;
}

// Key presses this process posted through XTest, so that the event tap can tell them from the
// user's. XTest events reach every listener from the same virtual device whoever posted them.
void note_synthetic(std::uint8_t keycode, bool down);
// True (and forgotten) when the press was one of ours; entries older than 2 s are dropped.
bool take_synthetic(std::uint8_t keycode, bool down);
// Whether this process's last post of the key was a press: a key it holds down, not the user.
bool posted_down(std::uint8_t keycode);

}  // namespace platform::x11
