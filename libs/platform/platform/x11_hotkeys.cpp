#include "platform/x11_hotkeys.hpp"

#include <X11/XKBlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/fd.hpp"
#include "platform/x11_connection.hpp"

namespace platform::x11 {
namespace {

static_assert(hot_mask::shift == ShiftMask && hot_mask::control == ControlMask && hot_mask::mod1 == Mod1Mask &&
              hot_mask::mod4 == Mod4Mask);

// The XKB key name at each USB HID usage's position, for the keys a shortcut may name.
std::optional<std::string_view> xkb_name_of_usage(std::uint8_t usage) {
  static constexpr std::string_view letters[] = {"AC01", "AB05", "AB03", "AC03", "AD03", "AC04", "AC05", "AC06", "AD08",
                                                 "AC07", "AC08", "AC09", "AB07", "AB06", "AD09", "AD10", "AD01", "AD04",
                                                 "AC02", "AD05", "AD07", "AB04", "AD02", "AB02", "AD06", "AB01"};
  static constexpr std::string_view row[] = {"AE01", "AE02", "AE03", "AE04", "AE05", "AE06", "AE07", "AE08", "AE09",
                                             "AE10", "RTRN", "ESC",  "BKSP", "TAB",  "SPCE", "AE11", "AE12", "AD11",
                                             "AD12", "BKSL", "",     "AC10", "AC11", "TLDE", "AB08", "AB09", "AB10"};
  static constexpr std::string_view fkeys[] = {"FK01", "FK02", "FK03", "FK04", "FK05", "FK06",
                                               "FK07", "FK08", "FK09", "FK10", "FK11", "FK12"};
  static constexpr std::string_view nav[] = {"INS", "HOME", "PGUP", "DELE", "END", "PGDN", "RGHT", "LEFT", "DOWN", "UP"};
  static constexpr std::string_view more_fkeys[] = {"FK13", "FK14", "FK15", "FK16", "FK17", "FK18",
                                                    "FK19", "FK20", "FK21", "FK22", "FK23", "FK24"};
  std::string_view name;
  if (usage >= 0x04 && usage <= 0x1D) name = letters[usage - 0x04];
  if (usage >= 0x1E && usage <= 0x38) name = row[usage - 0x1E];
  if (usage >= 0x3A && usage <= 0x45) name = fkeys[usage - 0x3A];
  if (usage >= 0x49 && usage <= 0x52) name = nav[usage - 0x49];
  if (usage >= 0x68 && usage <= 0x73) name = more_fkeys[usage - 0x68];
  if (name.empty()) return std::nullopt;
  return name;
}

struct Chord {
  std::uint8_t keycode = 0;
  unsigned modifiers = 0;
  friend auto operator<=>(const Chord&, const Chord&) = default;
};

}  // namespace

struct HotKeys::State {
  DisplayPtr display;
  base::Fd wake;
  std::atomic<bool> stop{false};
  std::unique_ptr<KeyNames> names;
  std::mutex lock;  // guards the maps and the grabs' error trap
  std::map<std::uint32_t, Chord> by_id;
  std::map<Chord, std::uint32_t> by_chord;
  bool down[256] = {};

  Window root() const { return DefaultRootWindow(display.get()); }
  void poke() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake.get(), &one, sizeof one);
  }
};

HotKeys::HotKeys(std::unique_ptr<State> state) : state_(std::move(state)) {}

HotKeys::~HotKeys() {
  ::Display* d = state_->display.get();
  for (const auto& [_, chord] : state_->by_id) ungrab_key_chord(d, state_->root(), chord.keycode, chord.modifiers);
  XSync(d, False);
}

base::Result<std::unique_ptr<HotKeys>> HotKeys::open() {
  auto display = BASE_TRY(open_display());
  auto state = std::make_unique<State>();
  // A held chord repeats as presses alone, so a press of a key already down is a repeat.
  Bool detectable = False;
  XkbSetDetectableAutoRepeat(display.get(), True, &detectable);
  state->names = std::make_unique<KeyNames>(display.get());
  state->wake.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  state->display = std::move(display);
  return std::unique_ptr<HotKeys>(new HotKeys(std::move(state)));
}

std::optional<std::uint16_t> virtual_key_of_usage(std::uint8_t usage) {
  const auto name = xkb_name_of_usage(usage);
  return name ? virtual_key_of(*name) : std::nullopt;
}

HotKeys::Grab HotKeys::grab(std::uint8_t usage, unsigned modifiers, std::uint32_t id) {
  State& s = *state_;
  const auto name = xkb_name_of_usage(usage);
  const auto keycode = name ? s.names->keycode_named(*name) : std::nullopt;
  if (!keycode) return Grab::no_key;
  std::lock_guard lock(s.lock);
  ::Display* d = s.display.get();
  ErrorTrap trap(d);
  if (grab_key_chord(d, trap, s.root(), *keycode, modifiers, false) != 0) return Grab::refused;
  const Chord chord{*keycode, modifiers};
  s.by_id[id] = chord;
  s.by_chord[chord] = id;
  // The round trip may have read events the loop has not seen: let it look.
  s.poke();
  return Grab::made;
}

void HotKeys::ungrab(std::uint32_t id) {
  State& s = *state_;
  std::lock_guard lock(s.lock);
  const auto found = s.by_id.find(id);
  if (found == s.by_id.end()) return;
  ungrab_key_chord(s.display.get(), s.root(), found->second.keycode, found->second.modifiers);
  XSync(s.display.get(), False);
  s.by_chord.erase(found->second);
  s.by_id.erase(found);
  s.poke();
}

void HotKeys::stop() {
  state_->stop.store(true);
  state_->poke();
}

void HotKeys::run(const std::function<void(std::uint32_t)>& on_press) {
  State& s = *state_;
  ::Display* d = s.display.get();
  while (!s.stop.load()) {
    std::vector<std::uint32_t> pressed;
    {
      std::lock_guard lock(s.lock);
      while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type != KeyPress && event.type != KeyRelease) continue;
        const auto kc = static_cast<std::uint8_t>(event.xkey.keycode);
        const bool was_down = std::exchange(s.down[kc], event.type == KeyPress);
        if (event.type != KeyPress || was_down) continue;
        const auto found = s.by_chord.find(Chord{kc, without_locks(event.xkey.state)});
        if (found != s.by_chord.end()) pressed.push_back(found->second);
      }
    }
    for (const std::uint32_t id : pressed) on_press(id);
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {s.wake.get(), POLLIN, 0}};
    ::poll(fds, 2, 1000);
    if ((fds[1].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] auto n = ::read(s.wake.get(), &count, sizeof count);
    }
  }
}

}  // namespace platform::x11
