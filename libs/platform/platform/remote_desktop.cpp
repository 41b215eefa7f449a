#include "platform/remote_desktop.hpp"

#include <systemd/sd-bus.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/unicode_text.hpp"
#include "platform/portal_request.hpp"
#include "platform/user_bus.hpp"

namespace platform::remote_desktop {

namespace {

using portal::kPath;
using portal::kService;
constexpr const char* kInterface = "org.freedesktop.portal.RemoteDesktop";
// The device types' bit of a keyboard, and the persist mode that keeps the consent until the
// user takes it back (the portal's "persistent").
constexpr std::uint32_t kKeyboardDevice = 1;
constexpr std::uint32_t kPersistUntilRevoked = 2;
// Start waits for the user's answer in the desktop's dialog; the other calls answer at once.
constexpr std::uint64_t kConsentLimitUs = 120'000'000;
constexpr std::uint64_t kAnswerLimitUs = 30'000'000;

constexpr std::uint32_t kControl = 0xffe3;  // XK_Control_L
constexpr std::uint32_t kShift = 0xffe1;    // XK_Shift_L
constexpr std::uint32_t kReturn = 0xff0d;   // XK_Return
constexpr std::uint32_t kLetterV = 0x0076;  // XK_v

}  // namespace

struct Keyboard::State {
  TokenStore tokens;
  std::unique_ptr<UserBus> bus;
  sd_bus_slot* closed_slot = nullptr;
  std::uint32_t version = 0;
  std::string session;  // the portal's session object while one is open
  bool closed = false;  // the desktop closed the session (Session::Closed)
  // Read without the keyboard's lock: a send holds it while the desktop's dialog is open.
  std::atomic<Consent> consent = Consent::unasked;
  std::uint64_t token = 0;

  ~State() {
    if (bus && !session.empty()) {
      sd_bus_call_method(bus->bus, kService, session.c_str(), portal::kSession, "Close", nullptr, nullptr, "");
    }
    sd_bus_slot_unref(closed_slot);
  }

  std::string next_token() { return "tavrin_rd_" + std::to_string(getpid()) + "_" + std::to_string(++token); }

  static int on_closed(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<State*>(data);
    const char* path = sd_bus_message_get_path(m);
    if (path != nullptr && path == self->session) self->closed = true;
    return 0;
  }

  std::optional<Failure> connect() {
    if (bus) return std::nullopt;
    auto opened = std::make_unique<UserBus>();
    if (opened->bus == nullptr) return Failure{Failure::Kind::unavailable, "no session bus answers"};
    if (sd_bus_get_property_trivial(opened->bus, kService, kPath, kInterface, "version", nullptr, 'u', &version) < 0) {
      return Failure{Failure::Kind::unavailable, "the desktop portal offers no remote desktop"};
    }
    sd_bus_match_signal(opened->bus, &closed_slot, kService, nullptr, portal::kSession, "Closed", on_closed, this);
    bus = std::move(opened);
    return std::nullopt;
  }

  // Takes in what the bus has brought since the last paste: a Closed of the session among it.
  void take_in_signals() {
    while (sd_bus_process(bus->bus, nullptr) > 0) {
    }
    if (closed) {
      session.clear();
      closed = false;
    }
  }

  // Sends `call` (whose options carry `token`) and waits for its Response.
  std::optional<Failure> request(sd_bus_message* call, const std::string& token, std::uint64_t limit_us,
                                 portal::Response& response, const char* what) {
    portal::Failure failure;
    response = portal::await_response(bus->bus, call, token, limit_us, {}, failure);
    sd_bus_message_unref(call);
    if (!response) return Failure{Failure::Kind::unavailable, failure.text};
    if (response.code() == 1) return Failure{Failure::Kind::refused, std::string("the user refused ") + what};
    if (!response.granted()) return Failure{Failure::Kind::unavailable, std::string("the desktop portal ended ") + what};
    return std::nullopt;
  }

  sd_bus_message* new_call(const char* method) {
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus->bus, &call, kService, kPath, kInterface, method) < 0) return nullptr;
    return call;
  }

  std::optional<Failure> create_session() {
    const std::string token = next_token();
    sd_bus_message* call = new_call("CreateSession");
    int r = call != nullptr ? sd_bus_message_open_container(call, 'a', "{sv}") : -1;
    if (r >= 0) r = portal::append_option(call, "handle_token", token);
    if (r >= 0) r = portal::append_option(call, "session_handle_token", std::string(kSessionToken));
    if (r >= 0) r = sd_bus_message_close_container(call);
    if (r < 0) {
      sd_bus_message_unref(call);
      return Failure{Failure::Kind::unavailable, "could not write the remote desktop session call"};
    }
    portal::Response response;
    if (auto failed = request(call, token, kAnswerLimitUs, response, "a remote desktop session")) return failed;
    std::string handle;
    response.read_results([&handle](const char* key, sd_bus_message* m) {
      return std::strcmp(key, "session_handle") == 0 && portal::read_string_or_path(m, handle);
    });
    if (handle.empty()) return Failure{Failure::Kind::unavailable, "the desktop portal gave no session"};
    session = handle;
    return std::nullopt;
  }

  std::optional<Failure> select_keyboard() {
    const std::string token = next_token();
    const std::optional<std::string> kept = version >= 2 && tokens.load ? tokens.load() : std::nullopt;
    sd_bus_message* call = new_call("SelectDevices");
    int r = call != nullptr ? sd_bus_message_append(call, "o", session.c_str()) : -1;
    if (r >= 0) r = sd_bus_message_open_container(call, 'a', "{sv}");
    if (r >= 0) r = portal::append_option(call, "handle_token", token);
    if (r >= 0) r = portal::append_option(call, "types", kKeyboardDevice);
    // The restore token and the persist mode came with version 2 of the interface.
    if (r >= 0 && version >= 2) r = portal::append_option(call, "persist_mode", kPersistUntilRevoked);
    if (r >= 0 && kept && !kept->empty()) r = portal::append_option(call, "restore_token", *kept);
    if (r >= 0) r = sd_bus_message_close_container(call);
    if (r < 0) {
      sd_bus_message_unref(call);
      return Failure{Failure::Kind::unavailable, "could not write the keyboard selection call"};
    }
    portal::Response response;
    return request(call, token, kAnswerLimitUs, response, "the keyboard device");
  }

  std::optional<Failure> start() {
    const std::string token = next_token();
    sd_bus_message* call = new_call("Start");
    int r = call != nullptr ? sd_bus_message_append(call, "os", session.c_str(), "") : -1;
    if (r >= 0) r = sd_bus_message_open_container(call, 'a', "{sv}");
    if (r >= 0) r = portal::append_option(call, "handle_token", token);
    if (r >= 0) r = sd_bus_message_close_container(call);
    if (r < 0) {
      sd_bus_message_unref(call);
      return Failure{Failure::Kind::unavailable, "could not write the remote desktop start call"};
    }
    portal::Response response;
    if (auto failed = request(call, token, kConsentLimitUs, response, "remote control of the keyboard")) return failed;
    std::uint32_t devices = 0;
    std::string restore_token;
    response.read_results([&](const char* key, sd_bus_message* m) {
      if (std::strcmp(key, "devices") == 0) return sd_bus_message_read(m, "v", "u", &devices) >= 0;
      if (std::strcmp(key, "restore_token") == 0) return portal::read_string_or_path(m, restore_token);
      return false;
    });
    if ((devices & kKeyboardDevice) == 0) {
      return Failure{Failure::Kind::refused, "the desktop granted no keyboard device"};
    }
    // Each token is good for one restore: the one that came with this start replaces the last.
    if (!restore_token.empty() && tokens.keep) tokens.keep(restore_token);
    return std::nullopt;
  }

  void close_session() {
    if (session.empty()) return;
    sd_bus_call_method(bus->bus, kService, session.c_str(), portal::kSession, "Close", nullptr, nullptr, "");
    session.clear();
  }

  std::optional<Failure> open() {
    if (auto failed = create_session()) return failed;
    std::optional<Failure> failed = select_keyboard();
    if (!failed) failed = start();
    if (failed) {
      close_session();
      if (failed->kind == Failure::Kind::refused) consent = Consent::refused;
      return failed;
    }
    consent = Consent::granted;
    return std::nullopt;
  }

  // NotifyKeyboardKeysym (o session, a{sv} options, i keysym, u state: 1 pressed, 0 released).
  bool notify(const Key& key, sd_bus_error* error) {
    return sd_bus_call_method(bus->bus, kService, kPath, kInterface, "NotifyKeyboardKeysym", error, nullptr, "oa{sv}iu",
                              session.c_str(), 0, static_cast<std::int32_t>(key.keysym), key.pressed ? 1U : 0U) >= 0;
  }
};

Keyboard::Keyboard(TokenStore tokens) : state_(std::make_shared<State>()) { state_->tokens = std::move(tokens); }

Keyboard::~Keyboard() = default;

std::optional<Failure> Keyboard::send(std::span<const Key> keys, std::uint32_t pause_ms) {
  std::lock_guard lock(mutex_);
  State& s = *state_;
  if (auto failed = s.connect()) return failed;
  s.take_in_signals();
  // A session the desktop ended without a Closed seen yet fails on the first key: it is made
  // again once, and the keys go out from the first.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (s.session.empty()) {
      if (auto failed = s.open()) return failed;
    }
    bool sent = true;
    for (std::size_t i = 0; i < keys.size() && sent; ++i) {
      if (i > 0 && pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
      sd_bus_error error = SD_BUS_ERROR_NULL;
      sent = s.notify(keys[i], &error);
      if (!sent && i > 0) {
        // Keys already went out: sending them again would type them twice.
        Failure failure{Failure::Kind::unavailable, error.message != nullptr ? error.message : "the portal refused a key"};
        sd_bus_error_free(&error);
        s.session.clear();
        return failure;
      }
      sd_bus_error_free(&error);
    }
    if (sent) return std::nullopt;
    s.session.clear();
  }
  return Failure{Failure::Kind::unavailable, "the desktop portal took no keys"};
}

Consent Keyboard::consent() const { return state_->consent.load(); }

std::vector<Key> paste_chord(bool terminal) {
  if (terminal) {
    return {{kControl, true}, {kShift, true}, {kLetterV, true}, {kLetterV, false}, {kShift, false}, {kControl, false}};
  }
  return {{kControl, true}, {kLetterV, true}, {kLetterV, false}, {kControl, false}};
}

std::vector<Key> typed_keys(std::string_view text) {
  std::vector<Key> keys;
  const auto line_break = [&keys] {
    keys.insert(keys.end(), {{kShift, true}, {kReturn, true}, {kReturn, false}, {kShift, false}});
  };
  bool after_cr = false;
  for (const auto& ch : base::unicode::chars(text)) {
    if (ch.c == U'\n') {
      if (!after_cr) line_break();
      after_cr = false;
      continue;
    }
    after_cr = ch.c == U'\r';
    if (after_cr) {
      line_break();
      continue;
    }
    const xkb_keysym_t keysym = ch.valid ? xkb_utf32_to_keysym(static_cast<std::uint32_t>(ch.c)) : XKB_KEY_NoSymbol;
    if (keysym == XKB_KEY_NoSymbol) continue;
    keys.push_back({keysym, true});
    keys.push_back({keysym, false});
  }
  return keys;
}

}  // namespace platform::remote_desktop
