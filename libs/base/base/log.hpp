#pragma once
// Structured logging: every event has a level, a target (the module path, "tavrin::labs"), a
// message and fields. Nothing is written until a subscriber is installed; the long-running modes
// install one over "process.log", tests install a capturing one.

#include <chrono>
#include <concepts>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::log {

enum class Level : unsigned char { trace, debug, info, warn, error };
std::string_view level_name(Level level);  // "TRACE" … "ERROR"

// One field of an event. Texts are written quoted with escapes, numbers and flags bare.
struct Field {
  std::string key;
  std::string value;
  bool quoted = true;

  // Out of line (log.cpp), as is the list of fields a log line builds: every file logs.
  Field(std::string_view k, std::string_view v);
  Field(std::string_view k, const char* v);
  Field(std::string_view k, const std::string& v);
  Field(std::string_view k, const std::filesystem::path& v);
  Field(std::string_view k, bool v);
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Field(std::string_view k, T v) : key(k), value(std::to_string(v)), quoted(false) {}
  Field(std::string_view k, double v);
};

struct Event {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;
  std::string thread;
  std::chrono::system_clock::time_point time;

  // The value of the first field named `key`, if any.
  std::optional<std::string> field(std::string_view key) const;
};

// Which events pass: directives "target=level" matched by module-path prefix (the longest match
// wins), and a bare level for every other target. "tavrin=info" lets the app's own info events
// and above through and nothing else.
class Filter {
 public:
  static std::optional<Filter> parse(std::string_view directives);
  // The directives of SPDLOG_LEVEL when it is set and valid, else "tavrin=info".
  static Filter from_env();
  // The directives of `variable` when it is set and valid, else `fallback`.
  static Filter from_env(const char* variable, std::string_view fallback);
  bool allows(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;            // empty for the bare level
    std::optional<Level> minimum;  // none for "off"
  };
  std::vector<Directive> directives_;
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Event& event) = 0;
  virtual void flush() {}
};

// A sink that writes one line per event to an open descriptor (the caller keeps it open):
// time stamp, level, target, message, fields; control characters in the message and the fields
// are escaped, so a value from outside can never start a line of its own.
std::shared_ptr<Sink> descriptor_sink(int fd, bool colour);

// Whether lines written to `fd` may carry colour escapes: only a terminal takes them, and
// NO_COLOR set to a non-empty value (`no_color`, null when unset) turns them off there too. A
// log file always holds plain text.
bool colour_wanted(int fd, const char* no_color);
// The same with the process's NO_COLOR.
bool colour_wanted(int fd);

// Formats one event as the descriptor sink writes it, without the line end.
std::string format_line(const Event& event, bool colour);

// Installs the process-wide subscriber. Returns false when one is installed already. Records
// that libraries send through spdlog's default logger are forwarded into it.
bool install(std::shared_ptr<Sink> sink, Filter filter);

bool enabled(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::string_view message, std::vector<Field> fields);
// What the log macros call: the fields' vector is built here, not at every log line.
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});
void flush();

// A subscriber that keeps every event, for tests. It replaces the installed subscriber while it
// lives and puts the old one back afterwards.
class Capture {
 public:
  explicit Capture(std::string_view filter = "trace");
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Event> events() const;
  // Events whose message equals `message`.
  std::vector<Event> find(std::string_view message) const;

 private:
  struct Store;
  std::shared_ptr<Store> store_;
  std::shared_ptr<void> previous_;
};

}  // namespace base::log

#define BASE_LOG(level, target, message, ...)                                      \
  do {                                                                             \
    if (::base::log::enabled(level, target))                                       \
      ::base::log::emit(level, target, message, {__VA_ARGS__});                    \
  } while (0)
#define BASE_TRACE(target, message, ...) BASE_LOG(::base::log::Level::trace, target, message __VA_OPT__(, ) __VA_ARGS__)
#define BASE_DEBUG(target, message, ...) BASE_LOG(::base::log::Level::debug, target, message __VA_OPT__(, ) __VA_ARGS__)
#define BASE_INFO(target, message, ...) BASE_LOG(::base::log::Level::info, target, message __VA_OPT__(, ) __VA_ARGS__)
#define BASE_WARN(target, message, ...) BASE_LOG(::base::log::Level::warn, target, message __VA_OPT__(, ) __VA_ARGS__)
#define BASE_ERROR(target, message, ...) BASE_LOG(::base::log::Level::error, target, message __VA_OPT__(, ) __VA_ARGS__)
