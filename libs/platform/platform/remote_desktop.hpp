#pragma once
// The desktop portal's remote desktop (org.freedesktop.portal.RemoteDesktop), for the keys of a
// paste on a Wayland desktop: no client may send keys to another's window there, so the app asks
// the portal for a keyboard device (the desktop asks the user once) and sends keysyms through
// it. The session stays open between pastes; where the portal's version allows, the consent is
// kept by a restore token, so the next session needs no dialog.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::remote_desktop {

// What the user said to the keyboard device: nothing yet, yes, or no.
enum class Consent { unasked, granted, refused };

// One key of a sequence: the X keysym, pressed or released.
struct Key {
  std::uint32_t keysym = 0;
  bool pressed = true;
  bool operator==(const Key&) const = default;
};

// Why keys could not be sent: the user refused the consent, or the portal could not give a
// session (none on the bus, an error, no answer). The text says why in plain words, for the log.
struct Failure {
  enum class Kind { refused, unavailable } kind = Kind::unavailable;
  std::string text;
};

// Where the consent's restore token is kept between runs: `load` gives the last one (none when
// there is none), `keep` stores a new one. The token is a credential: it is never logged.
struct TokenStore {
  std::function<std::optional<std::string>()> load;
  std::function<void(const std::string& token)> keep;
};

// The session's handle token, the same on every run.
inline constexpr const char* kSessionToken = "tavrin_keyboard";
// The pause between two keys of a chord, as the X11 chord has it.
inline constexpr std::uint32_t kKeyPauseMs = 15;

class Keyboard {
 public:
  explicit Keyboard(TokenStore tokens);
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // Sends `keys` in order, `pause_ms` apart. Without an open session it makes one first, which
  // may wait for the user's answer in the desktop's dialog; a session the desktop closed since is
  // made again, with the kept token. Blocks the caller.
  std::optional<Failure> send(std::span<const Key> keys, std::uint32_t pause_ms = kKeyPauseMs);
  // The consent as it stands; answers at once, while a send waits for the dialog too.
  Consent consent() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  mutable std::mutex mutex_;
};

// The paste chord as keys: Control_L, v, then their releases in reverse; with `terminal`,
// Control_L, Shift_L, v (terminals paste with Ctrl+Shift+V).
std::vector<Key> paste_chord(bool terminal);
// The keys that type `text` (UTF-8): each character's keysym pressed and released, a line break
// (LF, CR or CR LF) as Shift+Return as the X11 typing has it. A character without a keysym is
// skipped.
std::vector<Key> typed_keys(std::string_view text);

}  // namespace platform::remote_desktop
