#include "platform/screencast.hpp"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>

#include "platform/portal_request.hpp"
#include "platform/user_bus.hpp"

namespace platform::screencast {

namespace {

using portal::kPath;
using portal::kService;
constexpr const char* kInterface = "org.freedesktop.portal.ScreenCast";
// The desktop asks the user before Start answers: the wait is long, and a stop ends it.
constexpr std::uint64_t kResponseLimitUs = 300'000'000;
// cursor_mode values: hidden 1, embedded 2, metadata 4.
constexpr std::uint32_t kCursorEmbedded = 2;
constexpr std::uint32_t kCursorMetadata = 4;
// persist_mode 2: the grant holds until it is revoked, across restarts of the app.
constexpr std::uint32_t kPersistUntilRevoked = 2;

Failure failed(std::string text) { return {Failure::Kind::failed, std::move(text)}; }

// Reads one (ua{sv}) stream of Start's "streams" result: its node and its position and size.
bool read_stream(sd_bus_message* m, Granted& granted) {
  if (sd_bus_message_enter_container(m, 'r', "ua{sv}") <= 0) return false;
  bool read = sd_bus_message_read(m, "u", &granted.node) >= 0;
  if (read && sd_bus_message_enter_container(m, 'a', "{sv}") > 0) {
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* key = nullptr;
      if (sd_bus_message_read(m, "s", &key) < 0 || key == nullptr) break;
      const bool pair = std::strcmp(key, "position") == 0 || std::strcmp(key, "size") == 0;
      std::int32_t a = 0, b = 0;
      if (pair && sd_bus_message_enter_container(m, 'v', "(ii)") > 0) {
        if (sd_bus_message_read(m, "(ii)", &a, &b) >= 0) {
          if (std::strcmp(key, "position") == 0) granted.x = a, granted.y = b;
          else granted.width = a, granted.height = b;
        }
        sd_bus_message_exit_container(m);
      } else if (sd_bus_message_skip(m, "v") < 0) {
        break;
      }
      sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  return read;
}

}  // namespace

struct Session::State {
  UserBus bus;
  std::string session;  // the portal's session object
  Granted granted;
  std::uint32_t version = 0;
  std::uint32_t cursor_modes = 0;
  std::uint64_t token = 0;

  ~State() {
    if (bus.bus != nullptr && !session.empty())
      sd_bus_call_method(bus.bus, kService, session.c_str(), portal::kSession, "Close", nullptr, nullptr, "");
  }

  std::string next_token() { return "tavrin_sc_" + std::to_string(getpid()) + "_" + std::to_string(++token); }

  // Sends `call` and waits for its Response; a refusal and a portal that is missing are told apart.
  std::expected<portal::Response, Failure> await(sd_bus_message* call, const std::string& token, const Ask& ask,
                                                 const char* step) {
    portal::Failure failure;
    portal::Response response = portal::await_response(bus.bus, call, token, kResponseLimitUs, ask.stopped, failure);
    sd_bus_message_unref(call);
    if (!response) {
      const auto kind = failure.kind == portal::Failure::Kind::call ? Failure::Kind::unavailable : Failure::Kind::failed;
      return std::unexpected(Failure{kind, std::string(step) + ": " + failure.text});
    }
    if (response.code() == 1) return std::unexpected(Failure{Failure::Kind::refused, "the screen cast was refused"});
    if (!response.granted()) return std::unexpected(failed(std::string(step) + " ended without a grant"));
    return response;
  }

  sd_bus_message* new_call(const char* method) {
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus.bus, &call, kService, kPath, kInterface, method) < 0) return nullptr;
    return call;
  }

  std::expected<void, Failure> create_session(const Ask& ask) {
    const std::string token = next_token();
    sd_bus_message* call = new_call("CreateSession");
    int r = call != nullptr ? sd_bus_message_open_container(call, 'a', "{sv}") : -1;
    if (r >= 0) r = portal::append_option(call, "handle_token", token);
    if (r >= 0) r = portal::append_option(call, "session_handle_token", next_token());
    if (r >= 0) r = sd_bus_message_close_container(call);
    if (r < 0) {
      sd_bus_message_unref(call);
      return std::unexpected(failed("the CreateSession call could not be made"));
    }
    auto response = await(call, token, ask, "CreateSession");
    if (!response) return std::unexpected(response.error());
    response->read_results([this](const char* key, sd_bus_message* m) {
      return std::strcmp(key, "session_handle") == 0 && portal::read_string_or_path(m, session);
    });
    if (session.empty()) return std::unexpected(failed("the desktop portal gave no session"));
    return {};
  }

  std::expected<void, Failure> select_sources(const Ask& ask) {
    const std::string token = next_token();
    sd_bus_message* call = new_call("SelectSources");
    int r = call != nullptr ? sd_bus_message_append(call, "o", session.c_str()) : -1;
    if (r >= 0) r = sd_bus_message_open_container(call, 'a', "{sv}");
    if (r >= 0) r = portal::append_option(call, "handle_token", token);
    if (r >= 0) r = portal::append_option(call, "types", static_cast<std::uint32_t>(ask.source));
    if (r >= 0) r = portal::append_option(call, "multiple", false);
    const bool metadata = ask.cursor_metadata && (cursor_modes & kCursorMetadata) != 0;
    if (r >= 0 && cursor_modes != 0)
      r = portal::append_option(call, "cursor_mode", metadata ? kCursorMetadata : kCursorEmbedded);
    // Version 4 added persistence; an older portal would refuse the unknown options.
    if (r >= 0 && version >= 4) {
      r = portal::append_option(call, "persist_mode", kPersistUntilRevoked);
      if (r >= 0 && !ask.restore_token.empty()) r = portal::append_option(call, "restore_token", ask.restore_token);
    }
    if (r >= 0) r = sd_bus_message_close_container(call);
    if (r < 0) {
      sd_bus_message_unref(call);
      return std::unexpected(failed("the SelectSources call could not be made"));
    }
    granted.cursor_metadata = metadata;
    auto response = await(call, token, ask, "SelectSources");
    if (!response) return std::unexpected(response.error());
    return {};
  }

  std::expected<void, Failure> start(const Ask& ask) {
    const std::string token = next_token();
    sd_bus_message* call = new_call("Start");
    int r = call != nullptr ? sd_bus_message_append(call, "os", session.c_str(), "") : -1;
    if (r >= 0) r = sd_bus_message_open_container(call, 'a', "{sv}");
    if (r >= 0) r = portal::append_option(call, "handle_token", token);
    if (r >= 0) r = sd_bus_message_close_container(call);
    if (r < 0) {
      sd_bus_message_unref(call);
      return std::unexpected(failed("the Start call could not be made"));
    }
    auto response = await(call, token, ask, "Start");
    if (!response) return std::unexpected(response.error());
    bool streamed = false;
    response->read_results([&](const char* key, sd_bus_message* m) {
      if (std::strcmp(key, "restore_token") == 0) return portal::read_string_or_path(m, granted.restore_token);
      if (std::strcmp(key, "streams") != 0 || sd_bus_message_enter_container(m, 'v', "a(ua{sv})") <= 0) return false;
      if (sd_bus_message_enter_container(m, 'a', "(ua{sv})") > 0) {
        // One source was asked for: the first stream is it, the rest are skipped.
        streamed = read_stream(m, granted);
        while (sd_bus_message_skip(m, "(ua{sv})") > 0) {
        }
        sd_bus_message_exit_container(m);
      }
      sd_bus_message_exit_container(m);
      return true;
    });
    if (!streamed) return std::unexpected(failed("the desktop portal started no stream"));
    return {};
  }

  std::expected<void, Failure> open_remote() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus.bus, kService, kPath, kInterface, "OpenPipeWireRemote", &error, &reply, "oa{sv}",
                               session.c_str(), 0);
    int fd = -1;
    if (r >= 0) r = sd_bus_message_read(reply, "h", &fd);
    // The message owns the descriptor it carries: the kept one is a close-on-exec copy.
    if (r >= 0) granted.remote = base::Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    sd_bus_message_unref(reply);
    const std::string text = error.message != nullptr ? error.message : "no PipeWire remote";
    sd_bus_error_free(&error);
    if (r < 0 || !granted.remote) return std::unexpected(failed("OpenPipeWireRemote: " + text));
    return {};
  }
};

Session::Session(std::unique_ptr<State> state) : state_(std::move(state)) {}
Session::~Session() = default;

Granted& Session::granted() { return state_->granted; }

std::expected<std::unique_ptr<Session>, Failure> Session::start(const Ask& ask) {
  auto state = std::make_unique<State>();
  if (state->bus.bus == nullptr) return std::unexpected(Failure{Failure::Kind::unavailable, "no session bus answers"});
  if (sd_bus_get_property_trivial(state->bus.bus, kService, kPath, kInterface, "version", nullptr, 'u',
                                  &state->version) < 0)
    return std::unexpected(Failure{Failure::Kind::unavailable, "the desktop portal has no ScreenCast"});
  sd_bus_get_property_trivial(state->bus.bus, kService, kPath, kInterface, "AvailableCursorModes", nullptr, 'u',
                              &state->cursor_modes);
  if (auto done = state->create_session(ask); !done) return std::unexpected(done.error());
  if (auto done = state->select_sources(ask); !done) return std::unexpected(done.error());
  if (auto done = state->start(ask); !done) return std::unexpected(done.error());
  if (auto done = state->open_remote(); !done) return std::unexpected(done.error());
  return std::unique_ptr<Session>(new Session(std::move(state)));
}

}  // namespace platform::screencast
