#include "base/log.hpp"
#include "base/log_span.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "base/process_state.hpp"
#include "base/thread.hpp"
#include "base/unicode_text.hpp"

namespace base::log {

std::atomic<bool> any_subscriber{false};

namespace {

struct Subscriber {
  std::shared_ptr<Sink> sink;
  Filter filter;
};

// Readers take a copy of the pointer; installing swaps it. The mutex only guards the swap.
std::mutex subscriber_mutex;

// Never destroyed: threads that outlive `main` (the sound server's loop, detached workers) still
// log while a process that returns from it destroys its statics.
std::shared_ptr<Subscriber>& current_subscriber() {
  static auto* slot = new std::shared_ptr<Subscriber>();
  return *slot;
}

std::shared_ptr<Subscriber> subscriber() {
  if (!any_subscriber.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(subscriber_mutex);
  return current_subscriber();
}

std::optional<Level> parse_level(std::string_view word, bool& off) {
  off = false;
  const std::string lower = unicode::ascii_lower(word);
  if (lower == "trace") return Level::trace;
  if (lower == "debug") return Level::debug;
  if (lower == "info") return Level::info;
  if (lower == "warn" || lower == "warning") return Level::warn;
  if (lower == "error" || lower == "err") return Level::error;
  if (lower == "off") {
    off = true;
    return std::nullopt;
  }
  return std::nullopt;
}

bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  for (char c : target) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == ':' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// "tavrin" covers "tavrin" and "tavrin::x", never "tavrinx".
bool covers(std::string_view prefix, std::string_view target) {
  if (target.size() < prefix.size() || target.compare(0, prefix.size(), prefix) != 0) return false;
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

std::string time_stamp(std::chrono::system_clock::time_point time) {
  const auto since = time.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since - seconds).count();
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm parts{};
  gmtime_r(&t, &parts);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<long>(micros));
  return buffer;
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::trace: return "\x1b[35m";
    case Level::debug: return "\x1b[34m";
    case Level::info: return "\x1b[32m";
    case Level::warn: return "\x1b[33m";
    case Level::error: return "\x1b[31m";
  }
  return "";
}

class DescriptorSink final : public Sink {
 public:
  DescriptorSink(int fd, bool colour) : fd_(fd), colour_(colour) {}

  void write(const Event& event) override {
    std::string line = format_line(event, colour_);
    line += '\n';
    std::lock_guard lock(mutex_);
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      const ssize_t n = ::write(fd_, data, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;  // a log that cannot be written must not take the app down
      }
      data += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  void flush() override {
    std::lock_guard lock(mutex_);
    ::fsync(fd_);
  }

 private:
  int fd_;
  bool colour_;
  std::mutex mutex_;
};

Level from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return Level::trace;
    case spdlog::level::debug: return Level::debug;
    case spdlog::level::info: return Level::info;
    case spdlog::level::warn: return Level::warn;
    default: return Level::error;
  }
}

// Forwards what libraries log through spdlog into the subscriber, with the logger's name as
// the target.
class ForwardingSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
    const Level level = from_spdlog(msg.level);
    const std::string_view name = target.empty() ? std::string_view("spdlog") : target;
    if (enabled(level, name)) emit(level, name, std::string_view(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}
};

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warn: return "WARN";
    case Level::error: return "ERROR";
  }
  return "?";
}

Field::Field(std::string_view k, std::string_view v) : key(k), value(v) {}
Field::Field(std::string_view k, const char* v) : key(k), value(v) {}
Field::Field(std::string_view k, const std::string& v) : key(k), value(v) {}
Field::Field(std::string_view k, const std::filesystem::path& v) : key(k), value(v.string()) {}
Field::Field(std::string_view k, bool v) : key(k), value(v ? "true" : "false"), quoted(false) {}

Field::Field(std::string_view k, double v) : key(k), quoted(false) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", v);
  value = buffer;
}

std::optional<std::string> Event::field(std::string_view key) const {
  for (const auto& f : fields)
    if (f.key == key) return f.value;
  return std::nullopt;
}

std::optional<Filter> Filter::parse(std::string_view directives) {
  Filter filter;
  std::size_t start = 0;
  while (start <= directives.size()) {
    std::size_t end = directives.find(',', start);
    if (end == std::string_view::npos) end = directives.size();
    const std::string_view part = unicode::trim_ascii(directives.substr(start, end - start), " \t");
    start = end + 1;
    if (part.empty()) {
      if (end == directives.size()) break;
      continue;
    }
    Directive directive;
    bool off = false;
    const auto equals = part.find('=');
    if (equals == std::string_view::npos) {
      directive.minimum = parse_level(part, off);
      if (!directive.minimum && !off) {
        // A bare target means "everything from it".
        if (!valid_target(part)) return std::nullopt;
        directive.target = std::string(part);
        directive.minimum = Level::trace;
      }
    } else {
      const std::string_view target = unicode::trim_ascii(part.substr(0, equals), " \t");
      const std::string_view level = unicode::trim_ascii(part.substr(equals + 1), " \t");
      if (!valid_target(target)) return std::nullopt;
      directive.target = std::string(target);
      directive.minimum = parse_level(level, off);
      if (!directive.minimum && !off) return std::nullopt;
    }
    filter.directives_.push_back(std::move(directive));
  }
  if (filter.directives_.empty()) return std::nullopt;
  return filter;
}

Filter Filter::from_env() { return from_env("SPDLOG_LEVEL", "tavrin=info"); }

Filter Filter::from_env(const char* variable, std::string_view fallback) {
  if (const char* value = std::getenv(variable)) {
    if (auto parsed = parse(value)) return *parsed;
  }
  return *parse(fallback);
}

bool Filter::allows(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    if (d.target.empty()) {
      if (best == nullptr) best = &d;
      continue;
    }
    if (covers(d.target, target) && (best == nullptr || best->target.size() <= d.target.size())) best = &d;
  }
  if (best == nullptr || !best->minimum) return false;
  return level >= *best->minimum;
}

std::string format_line(const Event& event, bool colour) {
  std::string line = time_stamp(event.time);
  line += ' ';
  std::string level(level_name(event.level));
  if (level.size() < 5) level.insert(0, 5 - level.size(), ' ');
  if (colour) {
    line += level_colour(event.level);
    line += level;
    line += "\x1b[0m";
  } else {
    line += level;
  }
  line += ' ';
  line += unicode::escape_controls(event.target);
  line += ": ";
  line += unicode::escape_controls(event.message);
  for (const auto& f : event.fields) {
    line += ' ';
    line += unicode::escape_controls(f.key);
    line += '=';
    if (f.quoted) {
      line += unicode::debug_quoted(f.value);
    } else {
      line += unicode::escape_controls(f.value);
    }
  }
  return line;
}

bool colour_wanted(int fd, const char* no_color) {
  return ::isatty(fd) == 1 && (no_color == nullptr || no_color[0] == '\0');
}

bool colour_wanted(int fd) { return colour_wanted(fd, std::getenv("NO_COLOR")); }

std::shared_ptr<Sink> descriptor_sink(int fd, bool colour) { return std::make_shared<DescriptorSink>(fd, colour); }

bool install(std::shared_ptr<Sink> sink, Filter filter) {
  {
    std::lock_guard lock(subscriber_mutex);
    if (current_subscriber()) return false;
    current_subscriber() = std::make_shared<Subscriber>(Subscriber{std::move(sink), std::move(filter)});
    any_subscriber.store(true, std::memory_order_release);
  }
  auto forwarder = std::make_shared<spdlog::logger>("", std::make_shared<ForwardingSink>());
  forwarder->set_level(spdlog::level::trace);
  spdlog::set_default_logger(std::move(forwarder));
  return true;
}

bool enabled(Level level, std::string_view target) {
  auto s = subscriber();
  return s && s->filter.allows(level, target);
}

namespace {

// This thread's entered spans, the innermost last.
thread_local std::vector<std::vector<Field>> entered_spans;

}  // namespace

Span::Span(Level level, std::string_view target, std::string_view name, std::initializer_list<Field> fields) {
  if (!enabled(level, target)) return;
  std::vector<Field> added{Field("span", name)};
  added.insert(added.end(), fields.begin(), fields.end());
  entered_spans.push_back(std::move(added));
  entered_ = true;
}

Span::~Span() {
  if (entered_ && !entered_spans.empty()) entered_spans.pop_back();
}

void emit(Level level, std::string_view target, std::string_view message, std::vector<Field> fields) {
  auto s = subscriber();
  if (!s) return;
  if (!entered_spans.empty()) fields.insert(fields.end(), entered_spans.back().begin(), entered_spans.back().end());
  Event event{level, std::string(target), std::string(message), std::move(fields),
              std::string(current_thread_name()), std::chrono::system_clock::now()};
  s->sink->write(event);
}

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
  emit(level, target, message, std::vector<Field>(fields));
}

void flush() {
  if (auto s = subscriber()) s->sink->flush();
}

struct Capture::Store final : Sink {
  mutable std::mutex mutex;
  std::vector<Event> events;
  void write(const Event& event) override {
    std::lock_guard lock(mutex);
    events.push_back(event);
  }
};

Capture::Capture(std::string_view filter) : store_(std::make_shared<Store>()) {
  auto parsed = Filter::parse(filter);
  std::lock_guard lock(subscriber_mutex);
  previous_ = current_subscriber();
  current_subscriber() = std::make_shared<Subscriber>(Subscriber{store_, parsed ? *parsed : *Filter::parse("trace")});
  any_subscriber.store(true, std::memory_order_release);
}

Capture::~Capture() {
  std::lock_guard lock(subscriber_mutex);
  current_subscriber() = std::static_pointer_cast<Subscriber>(previous_);
  any_subscriber.store(current_subscriber() != nullptr, std::memory_order_release);
}

std::vector<Event> Capture::events() const {
  std::lock_guard lock(store_->mutex);
  return store_->events;
}

std::vector<Event> Capture::find(std::string_view message) const {
  std::vector<Event> out;
  for (auto& e : events())
    if (e.message == message) out.push_back(e);
  return out;
}

}  // namespace base::log
