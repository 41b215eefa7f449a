#include "kivra/tooling/export.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <variant>

#include "base/channel.hpp"
#include "base/fd.hpp"
#include "base/file.hpp"
#include "base/json_tree.hpp"
#include "base/siphash.hpp"
#include "base/thread.hpp"
#include "base/unicode_text.hpp"
#include "kivra/tooling/perf_warn.hpp"

namespace kivra::tooling::interaction::export_ {

namespace {

using base::json::Value;

double rounded_ms(double ms) { return std::round(ms * 1000.0) / 1000.0; }
double span_ms(Instant from, Instant to) {
  return to > from ? std::chrono::duration<double, std::milli>(to - from).count() : 0.0;
}

// A new id: never 0.
std::uint64_t new_id() {
  static const base::SipKeys key = base::SipKeys::random();
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(n >> (8 * i) & 0xFF);
  const std::uint64_t id = base::siphash13(key, std::string_view(bytes, 8));
  return id <= 1 ? 1 : id;
}

std::string hex16(std::uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

// Unix nanoseconds of an instant, through one pairing of the monotonic and the wall clock.
std::uint64_t unix_ns(Instant at) {
  static const std::pair<Instant, std::int64_t> anchor = [] {
    const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    return std::pair{std::chrono::steady_clock::now(), std::max<std::int64_t>(wall, 0)};
  }();
  const auto offset = std::chrono::duration_cast<std::chrono::nanoseconds>(at - anchor.first).count();
  const std::int64_t ns = anchor.second + offset;
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

Value typed_attribute(std::string_view key, std::string_view type, Value value) {
  Value typed = Value::object();
  typed[std::string(type)] = std::move(value);
  Value a = Value::object();
  a["key"] = std::string(key);
  a["value"] = std::move(typed);
  return a;
}
Value text_attribute(std::string_view key, std::string_view text) {
  return typed_attribute(key, "stringValue", Value(std::string(text)));
}
Value int_attribute(std::string_view key, std::uint64_t n) {
  return typed_attribute(key, "intValue", Value(std::to_string(n)));
}
Value double_attribute(std::string_view key, double v) {
  if (!std::isfinite(v)) return text_attribute(key, "null");
  return typed_attribute(key, "doubleValue", Value(v));
}

struct Trace {
  std::string trace_id = hex16(new_id()) + hex16(new_id());
};

Value span(const Trace& trace, std::string_view name, Instant from, Instant to, Value attributes,
           const std::optional<std::string>& parent = std::nullopt, std::string* id_out = nullptr) {
  Value s = Value::object();
  const std::string id = hex16(new_id());
  s["traceId"] = trace.trace_id;
  s["spanId"] = id;
  if (parent) s["parentSpanId"] = *parent;
  s["name"] = std::string(name);
  s["kind"] = 1;
  const std::uint64_t start = unix_ns(from);
  s["startTimeUnixNano"] = std::to_string(start);
  s["endTimeUnixNano"] = std::to_string(std::max(start, unix_ns(to)));
  s["attributes"] = std::move(attributes);
  if (id_out != nullptr) *id_out = id;
  return s;
}

void sample_attributes(Value& attributes, const watchdog::Stacks& samples) {
  attributes.push_back(int_attribute("kivra.samples", samples.count));
  attributes.push_back(int_attribute("kivra.samples_waiting", samples.waiting));
  for (std::size_t i = 0; i < samples.hot.size() && i < 3; ++i) {
    const auto& [name, count] = samples.hot[i];
    attributes.push_back(text_attribute("kivra.hot." + std::to_string(i),
                                        name + " (" + std::to_string(count) + "/" + std::to_string(samples.count) + ")"));
  }
  if (!samples.stack.empty()) {
    std::string joined;
    for (const std::string& frame : samples.stack) joined += (joined.empty() ? "" : "\n") + frame;
    attributes.push_back(text_attribute("kivra.stack", joined));
  }
}

std::string why_names(std::uint16_t why) {
  std::string names = perf_warn::budget::reason_names(why);
  std::string out;
  for (std::size_t at = 0; at < names.size(); ++at) {
    if (names[at] == ' ' && at > 0 && names[at - 1] == ',') continue;
    out += names[at];
  }
  return out;
}

}  // namespace

std::vector<Value> frame_span(const FrameRecord& record) {
  Value attributes = Value::array();
  attributes.push_back(double_attribute("kivra.work_ms", rounded_ms(span_ms(record.start, record.end))));
  attributes.push_back(int_attribute("kivra.nodes", record.nodes));
  attributes.push_back(text_attribute("kivra.cause", cause_text(record.cause)));
  if (record.commit_why != 0) attributes.push_back(text_attribute("kivra.commit_why", why_names(record.commit_why)));
  sample_attributes(attributes, record.samples);
  std::vector<Value> out;
  out.push_back(span(Trace{}, "ui.frame", record.start, record.end, std::move(attributes)));
  return out;
}

std::vector<Value> interaction_spans(const InteractionRecord& r) {
  const Trace trace;
  Value attributes = Value::array();
  attributes.push_back(text_attribute("kivra.route", *r.route.text));
  attributes.push_back(text_attribute("kivra.control", *r.control.text));
  attributes.push_back(text_attribute("kivra.action", r.action));
  attributes.push_back(text_attribute("kivra.signature", *r.route.text + " " + *r.control.text + " " + std::string(r.action)));
  attributes.push_back(double_attribute("kivra.input_to_present_ms", rounded_ms(span_ms(r.input, r.present))));
  attributes.push_back(double_attribute("kivra.work_ms", rounded_ms(span_ms(r.start, r.end))));
  attributes.push_back(int_attribute("kivra.nodes", r.nodes));
  attributes.push_back(int_attribute("kivra.reused_nodes", r.reused_nodes));
  attributes.push_back(int_attribute("kivra.commits", r.commits));
  attributes.push_back(int_attribute("kivra.shaped", r.shaped));
  if (r.commit_why != 0) attributes.push_back(text_attribute("kivra.commit_why", why_names(r.commit_why)));
  for (std::size_t i = 0; i < r.rebuilt.size() && i < 3; ++i) {
    attributes.push_back(text_attribute("kivra.rebuilt." + std::to_string(i),
                                        r.rebuilt[i].first + " (" + std::to_string(r.rebuilt[i].second) + ")"));
  }
  attributes.push_back(text_attribute("kivra.cause", cause_text(r.cause)));
  if (r.cpu_ms) attributes.push_back(double_attribute("kivra.cpu_ms", rounded_ms(*r.cpu_ms)));
  if (r.samples) sample_attributes(attributes, *r.samples);
  std::vector<Value> out;
  std::string root;
  out.push_back(span(trace, "ui.interaction", r.input, r.present, std::move(attributes), std::nullopt, &root));
  const auto child = [&](std::string_view name, Instant from, Instant to, Value attrs) {
    if (from < to) out.push_back(span(trace, name, from, to, std::move(attrs), root));
  };
  child("queue_wait", r.input, r.start, Value::array());
  Value update = Value::array();
  update.push_back(double_attribute("kivra.handler_ms", rounded_ms(r.handler_ms)));
  static constexpr std::array<std::string_view, 6> kPhases{"kivra.view_ms", "kivra.commit_ms", "kivra.layout_ms",
                                                           "kivra.text_ms", "kivra.paint_ms",  "kivra.apply_ms"};
  for (std::size_t p = 0; p < kPhases.size(); ++p) {
    if (r.phases[p] > 0) update.push_back(double_attribute(kPhases[p], rounded_ms(r.phases[p])));
  }
  child("update", r.start, r.built, std::move(update));
  child("encode", r.built, r.end, Value::array());
  child("present_wait", r.end, r.present, Value::array());
  return out;
}

double percentile(const rollup::Roll& roll, double q) {
  const double target = std::ceil(static_cast<double>(roll.count) * q);
  double rank = std::min(target, static_cast<double>(std::max<std::uint32_t>(roll.count, 1)));
  if (target == 0) rank = 1;
  double sum = 0;
  for (std::size_t i = 0; i < roll.buckets.size(); ++i) {
    sum += roll.buckets[i];
    if (sum >= rank) return std::min(0.1 * std::pow(1.15, static_cast<int>(i)), roll.max);
  }
  return roll.max;
}

std::vector<Value> rollup_spans(const rollup::Rollup& rollup) {
  std::vector<Value> out;
  for (const rollup::Roll& roll : rollup.entries) {
    Value attributes = Value::array();
    attributes.push_back(text_attribute("kivra.route", *roll.route.text));
    attributes.push_back(text_attribute("kivra.control", *roll.control.text));
    attributes.push_back(text_attribute("kivra.action", roll.action));
    attributes.push_back(int_attribute("kivra.count", roll.count));
    attributes.push_back(int_attribute("kivra.slow", roll.slow));
    attributes.push_back(int_attribute("kivra.scheduler_wait", roll.scheduler_wait));
    attributes.push_back(double_attribute("kivra.p50_ms", rounded_ms(percentile(roll, 0.5))));
    attributes.push_back(double_attribute("kivra.p98_ms", rounded_ms(percentile(roll, 0.98))));
    attributes.push_back(double_attribute("kivra.max_ms", rounded_ms(roll.max)));
    out.push_back(span(Trace{}, "ui.rollup", rollup.start, rollup.end, std::move(attributes)));
  }
  return out;
}

Value resource() {
  std::string service;
  if (const char* given = std::getenv("OTEL_SERVICE_NAME"); given != nullptr && !base::unicode::trim(given).empty()) {
    service = given;
  } else {
    std::error_code ignored;
    service = std::filesystem::read_symlink("/proc/self/exe", ignored).stem().string();
    if (service.empty()) service = "kivra-app";
  }
  Value attributes = Value::array();
  attributes.push_back(text_attribute("service.name", service));
  attributes.push_back(int_attribute("process.pid", static_cast<std::uint64_t>(::getpid())));
  attributes.push_back(text_attribute("kivra.version", "0.0.1"));
  Value out = Value::object();
  out["attributes"] = std::move(attributes);
  return out;
}

std::string document(std::vector<Value> spans) {
  static const Value the_resource = resource();
  Value scope = Value::object();
  scope["name"] = "kivra.interaction";
  Value scope_spans = Value::object();
  scope_spans["scope"] = std::move(scope);
  Value list = Value::array();
  for (Value& s : spans) list.push_back(std::move(s));
  scope_spans["spans"] = std::move(list);
  Value resource_spans = Value::object();
  resource_spans["resource"] = the_resource;
  resource_spans["scopeSpans"] = Value::array({std::move(scope_spans)});
  Value doc = Value::object();
  doc["resourceSpans"] = Value::array({std::move(resource_spans)});
  return base::json::to_text(doc, base::json::Style::compact, base::json::KeyOrder::sorted);
}

std::string head(const gate::Address& collector, std::size_t length) {
  return "POST /v1/traces HTTP/1.1\r\nHost: " + collector.to_string() +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) +
         "\r\nConnection: close\r\n\r\n";
}

void post(const gate::Address& collector, const std::string& body) {
  const int family = collector.v6 ? AF_INET6 : AF_INET;
  base::Fd socket_fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket_fd) return;
  const int fd = socket_fd.get();
  sockaddr_storage address{};
  socklen_t length = 0;
  if (collector.v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&address);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(collector.port);
    std::memcpy(&a->sin6_addr, collector.ip.data(), 16);
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&address);
    a->sin_family = AF_INET;
    a->sin_port = htons(collector.port);
    std::memcpy(&a->sin_addr, collector.ip.data(), 4);
    length = sizeof *a;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    if (errno != EINPROGRESS) return;
    pollfd waiting{fd, POLLOUT, 0};
    if (base::file::poll_restarting(std::span(&waiting, 1), 250) != 1) return;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return;
  }
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const timeval two{2, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &two, sizeof two);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &two, sizeof two);
  const auto write_all = [&](std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  };
  if (write_all(head(collector, body.size())) && write_all(body)) {
    char reply[256];
    (void)::recv(fd, reply, sizeof reply, 0);
  }
}

namespace {

using Flush = base::OneshotSender<bool>;
using Message = std::variant<InteractionRecord, FrameRecord, rollup::Rollup, std::shared_ptr<Flush>>;

void run(base::Receiver<Message> receiver, gate::Address collector) {
  for (;;) {
    auto first = receiver.recv();
    if (!first) return;
    if (!std::holds_alternative<std::shared_ptr<Flush>>(*first)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<Value> spans;
    std::vector<std::shared_ptr<Flush>> replies;
    std::optional<Message> next = std::move(*first);
    while (next) {
      std::visit(
          [&](auto& m) {
            using M = std::decay_t<decltype(m)>;
            std::vector<Value> made;
            if constexpr (std::is_same_v<M, InteractionRecord>) {
              made = interaction_spans(m);
            } else if constexpr (std::is_same_v<M, FrameRecord>) {
              made = frame_span(m);
            } else if constexpr (std::is_same_v<M, rollup::Rollup>) {
              made = rollup_spans(m);
            } else {
              replies.push_back(std::move(m));
            }
            for (Value& s : made) spans.push_back(std::move(s));
          },
          *next);
      auto more = receiver.try_recv();
      next = more ? std::optional<Message>(std::move(*more)) : std::nullopt;
    }
    if (!spans.empty()) post(collector, document(std::move(spans)));
    for (auto& reply : replies) (void)std::move(*reply).send(true);
  }
}

// The export's sending end: made with the first message, never destroyed; none while export is off.
struct Export {
  std::mutex mutex;
  bool decided = false;
  std::optional<base::Sender<Message>> sender;
};
Export& the_export() {
  static auto* e = new Export;
  return *e;
}

bool post_any(Message message, bool create) {
  Export& e = the_export();
  std::lock_guard lock(e.mutex);
  if (!e.decided) {
    if (!create) return false;
    e.decided = true;
    if (const auto collector = gate::collector()) {
      auto [sender, receiver] = base::unbounded_channel<Message>();
      auto thread = base::try_spawn("kivra-interactions", [r = std::move(receiver), c = *collector]() mutable {
        run(std::move(r), c);
      });
      if (thread) {
        thread->detach();
        e.sender = std::move(sender);
      }
    }
  }
  if (!e.sender) return false;
  return e.sender->send(std::move(message)).has_value();
}

}  // namespace

bool post_message(InteractionRecord record) { return post_any(std::move(record), true); }
bool post_message(FrameRecord record) { return post_any(std::move(record), true); }
bool post_message(rollup::Rollup rollup) { return post_any(std::move(rollup), true); }

void flush_and_wait(std::chrono::nanoseconds timeout) {
  auto [reply, answer] = base::oneshot<bool>();
  if (!post_any(std::make_shared<Flush>(std::move(reply)), false)) return;
  (void)answer.recv_timeout(timeout);
}

}  // namespace kivra::tooling::interaction::export_
