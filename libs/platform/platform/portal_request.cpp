#include "platform/portal_request.hpp"

#include <cstring>
#include <utility>

namespace platform::portal {

namespace {

constexpr std::uint64_t kWaitUs = 100'000;

struct Waiting {
  std::string expected;  // the path the token gives
  std::string handle;    // the path the call answered, should the portal have chosen another
  sd_bus_message* response = nullptr;
  ~Waiting() { sd_bus_message_unref(response); }
};

int on_response(sd_bus_message* m, void* data, sd_bus_error*) {
  auto* w = static_cast<Waiting*>(data);
  const char* path = sd_bus_message_get_path(m);
  if (path == nullptr || w->response != nullptr || (path != w->expected && path != w->handle)) return 0;
  w->response = sd_bus_message_ref(m);
  return 0;
}

struct Replied {
  sd_bus_message* reply = nullptr;
  ~Replied() { sd_bus_message_unref(reply); }
};

int on_reply(sd_bus_message* m, void* data, sd_bus_error*) {
  static_cast<Replied*>(data)->reply = sd_bus_message_ref(m);
  return 0;
}

// Processes the bus until `done()`, `limit_us` passed, or `stopped()` (when given) says to give
// up. False when it gave up or the bus failed.
template <typename Done>
bool pump(sd_bus* bus, std::uint64_t limit_us, const std::function<bool()>& stopped, Done done) {
  for (std::uint64_t waited = 0; !done();) {
    if (waited >= limit_us || (stopped && stopped())) return false;
    const int processed = sd_bus_process(bus, nullptr);
    if (processed < 0) return false;
    if (processed == 0) {
      sd_bus_wait(bus, kWaitUs);
      waited += kWaitUs;
    }
  }
  return true;
}

template <typename Append>
int append_entry(sd_bus_message* m, const char* key, Append&& value) {
  int r = sd_bus_message_open_container(m, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append(m, "s", key);
  if (r >= 0) r = value();
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

}  // namespace

std::string request_path(sd_bus* bus, const std::string& token) {
  const char* unique = nullptr;
  if (sd_bus_get_unique_name(bus, &unique) < 0 || unique == nullptr) return {};
  std::string sender = unique[0] == ':' ? unique + 1 : unique;
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kPath) + "/request/" + sender + "/" + token;
}

int append_option(sd_bus_message* m, const char* key, const std::string& value) {
  return append_entry(m, key, [&] { return sd_bus_message_append(m, "v", "s", value.c_str()); });
}

int append_option(sd_bus_message* m, const char* key, std::uint32_t value) {
  return append_entry(m, key, [&] { return sd_bus_message_append(m, "v", "u", value); });
}

int append_option(sd_bus_message* m, const char* key, bool value) {
  return append_entry(m, key, [&] { return sd_bus_message_append(m, "v", "b", static_cast<int>(value)); });
}

Response& Response::operator=(Response&& other) noexcept {
  if (this != &other) {
    sd_bus_message_unref(message_);
    message_ = other.message_;
    code_ = other.code_;
    other.message_ = nullptr;
  }
  return *this;
}

void Response::read_results(const std::function<bool(const char* key, sd_bus_message* m)>& each) {
  if (message_ == nullptr) return;
  while (sd_bus_message_enter_container(message_, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(message_, "s", &key) < 0 || key == nullptr) break;
    if (!each(key, message_) && sd_bus_message_skip(message_, "v") < 0) break;
    sd_bus_message_exit_container(message_);
  }
}

Response await_response(sd_bus* bus, sd_bus_message* call, const std::string& token, std::uint64_t limit_us,
                        const std::function<bool()>& stopped, Failure& failure) {
  Waiting waiting;
  waiting.expected = request_path(bus, token);
  sd_bus_slot* slot = nullptr;
  // The match comes before the call: a portal that answers at once is not missed.
  if (sd_bus_match_signal(bus, &slot, nullptr, nullptr, kRequest, "Response", on_response, &waiting) < 0) {
    failure = {Failure::Kind::call, "the session bus refused a signal match"};
    return {};
  }
  sd_bus_message* reply = call_method(bus, call, kCallTimeoutUs, stopped, failure);
  if (reply == nullptr) {
    sd_bus_slot_unref(slot);
    return {};
  }
  const char* handle = nullptr;
  if (sd_bus_message_read(reply, "o", &handle) >= 0 && handle != nullptr) waiting.handle = handle;
  sd_bus_message_unref(reply);
  const bool stop_asked_for = static_cast<bool>(stopped);
  pump(bus, limit_us, stopped, [&waiting] { return waiting.response != nullptr; });
  sd_bus_slot_unref(slot);
  if (waiting.response == nullptr) {
    if (!waiting.handle.empty()) close_object(bus, waiting.handle, kRequest);
    failure = stop_asked_for && stopped() ? Failure{Failure::Kind::stopped, "stopped"}
                                          : Failure{Failure::Kind::silent, "the desktop portal did not answer"};
    return {};
  }
  std::uint32_t code = 2;
  sd_bus_message* m = waiting.response;
  if (sd_bus_message_read(m, "u", &code) < 0 || sd_bus_message_enter_container(m, 'a', "{sv}") < 0) {
    failure = {Failure::Kind::silent, "the desktop portal's answer could not be read"};
    return {};
  }
  waiting.response = nullptr;
  return Response(m, code);
}

sd_bus_message* call_method(sd_bus* bus, sd_bus_message* call, std::uint64_t limit_us, const std::function<bool()>& stopped,
                            Failure& failure) {
  Replied replied;
  sd_bus_slot* slot = nullptr;
  const int r = sd_bus_call_async(bus, &slot, call, on_reply, &replied, limit_us);
  if (r < 0) {
    failure = {Failure::Kind::call, std::strerror(-r)};
    return nullptr;
  }
  const bool answered = pump(bus, limit_us + kWaitUs, stopped, [&replied] { return replied.reply != nullptr; });
  // Dropping the slot forgets a call still waiting: its late reply is ignored.
  sd_bus_slot_unref(slot);
  if (!answered) {
    failure = stopped && stopped() ? Failure{Failure::Kind::stopped, "stopped"}
                                   : Failure{Failure::Kind::silent, "the desktop portal did not answer"};
    return nullptr;
  }
  if (const sd_bus_error* error = sd_bus_message_get_error(replied.reply); error != nullptr) {
    failure = {Failure::Kind::call, error->message != nullptr ? error->message : (error->name != nullptr ? error->name : "an error")};
    return nullptr;
  }
  return std::exchange(replied.reply, nullptr);
}

void close_object(sd_bus* bus, const std::string& path, const char* interface) {
  sd_bus_message* close = nullptr;
  int r = sd_bus_message_new_method_call(bus, &close, kService, path.c_str(), interface, "Close");
  if (r >= 0) r = sd_bus_message_set_expect_reply(close, 0);
  if (r >= 0) r = sd_bus_send(bus, close, nullptr);
  sd_bus_message_unref(close);
  if (r >= 0) sd_bus_flush(bus);
}

bool read_string_or_path(sd_bus_message* m, std::string& out) {
  const char* value = nullptr;
  if (sd_bus_message_enter_container(m, 'v', "s") > 0 || sd_bus_message_enter_container(m, 'v', "o") > 0) {
    char kind = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(m, &kind, &contents) > 0 && sd_bus_message_read_basic(m, kind, &value) >= 0 && value != nullptr) {
      out = value;
    }
    sd_bus_message_exit_container(m);
    return value != nullptr;
  }
  return false;
}

}  // namespace platform::portal
