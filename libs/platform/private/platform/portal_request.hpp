#pragma once
// The desktop portal's request pattern (org.freedesktop.portal.Request): a call whose options
// carry a handle token answers at once with a request object, and its result comes later as
// that object's Response signal, often after the desktop asked the user. The portal clients
// share this one road: the token's expected path, the options they append, and the wait.

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <string>

namespace platform::portal {

inline constexpr const char* kService = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kRequest = "org.freedesktop.portal.Request";
inline constexpr const char* kSession = "org.freedesktop.portal.Session";
inline constexpr std::uint64_t kCallTimeoutUs = 10'000'000;

// The request object the portal makes for a call with `token` from this connection:
// /org/freedesktop/portal/desktop/request/SENDER/TOKEN, the sender's unique name without its
// colon and with '_' for '.'. Empty when the connection has no unique name yet.
std::string request_path(sd_bus* bus, const std::string& token);

// One {sv} entry of an a{sv} options container that `m` has open.
int append_option(sd_bus_message* m, const char* key, const std::string& value);
int append_option(sd_bus_message* m, const char* key, std::uint32_t value);
int append_option(sd_bus_message* m, const char* key, bool value);

// A Response once it came: its code (0 granted, 1 refused by the user, 2 ended otherwise) and
// the message, whose read position is inside the results' a{sv}, at its first entry.
class Response {
 public:
  Response() = default;
  Response(sd_bus_message* message, std::uint32_t code) : message_(message), code_(code) {}
  ~Response() { sd_bus_message_unref(message_); }
  Response(Response&& other) noexcept : message_(other.message_), code_(other.code_) { other.message_ = nullptr; }
  Response& operator=(Response&& other) noexcept;
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;

  explicit operator bool() const { return message_ != nullptr; }
  std::uint32_t code() const { return code_; }
  bool granted() const { return message_ != nullptr && code_ == 0; }

  // Walks the results' entries: `each(key, message)` finds the message at the entry's variant,
  // and either reads it (entering it with the type it expects) and returns true, or returns
  // false to have it skipped.
  void read_results(const std::function<bool(const char* key, sd_bus_message* m)>& each);

 private:
  sd_bus_message* message_ = nullptr;
  std::uint32_t code_ = 2;
};

// Why a wait gave no reply or Response: the call itself failed (no portal, or one without the
// interface), the portal never answered or went away, or the caller stopped the wait.
struct Failure {
  enum class Kind { none, call, silent, stopped } kind = Kind::none;
  std::string text;  // in plain words, for the log
};

// Sends `call` and waits for its method reply: until it comes, `limit_us` passed, or `stopped()`
// says to give up (polled every 100 ms), so that a portal that never answers holds no stop. The
// reply, which the caller unrefs, or null with `failure` saying why (an error reply is a `call`
// failure with the portal's text).
sd_bus_message* call_method(sd_bus* bus, sd_bus_message* call, std::uint64_t limit_us, const std::function<bool()>& stopped,
                            Failure& failure);

// Closes the request or session object at `path` (its interface `interface`) without waiting for
// the portal's reply: nothing follows from the answer, and a silent portal must not hold the
// caller.
void close_object(sd_bus* bus, const std::string& path, const char* interface);

// Sends `call`, whose options carry handle_token `token`, and waits for its Response: until it
// comes, `limit_us` passed, or `stopped()` says to give up (polled every 100 ms). A wait that
// ends without an answer closes the request, so the desktop takes its dialog down. On a failure
// the Response is empty and `failure` says why.
Response await_response(sd_bus* bus, sd_bus_message* call, const std::string& token, std::uint64_t limit_us,
                        const std::function<bool()>& stopped, Failure& failure);

// Reads a string option that portals send as either "s" or "o" (a session handle), from the
// message at an entry's variant. False when it holds neither.
bool read_string_or_path(sd_bus_message* m, std::string& out);

}  // namespace platform::portal
