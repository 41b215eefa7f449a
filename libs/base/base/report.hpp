#pragma once
// An error report: a message, the chain of causes beneath it, and where it arose.

#include <expected>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace base {

class Report {
 public:
  Report(std::string message, std::source_location where = std::source_location::current());
  Report(std::string_view message, std::source_location where = std::source_location::current())
      : Report(std::string(message), where) {}
  Report(const char* message, std::source_location where = std::source_location::current())
      : Report(std::string(message), where) {}
  // A platform error becomes its text ("No such file or directory").
  Report(std::error_code error, std::source_location where = std::source_location::current());

  // Out of line (report.cpp): nearly every file passes reports on, and each would otherwise
  // compile its own copy of these.
  Report(const Report&);
  Report(Report&&) noexcept;
  Report& operator=(const Report&);
  Report& operator=(Report&&) noexcept;
  ~Report();

  // Wraps this report: `message` becomes the top line and the old top line its first cause.
  Report context(std::string message) &&;
  Report context(std::string message) const&;
  // Adds a cause below every existing one.
  Report&& caused_by(std::string cause) &&;

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }
  const std::source_location& location() const { return where_; }

  // "message: cause: cause", the one-line form.
  std::string alternate() const;
  // The multi-line form printed after "Error: " by the entry point.
  std::string pretty() const;

 private:
  std::string message_;
  std::vector<std::string> causes_;  // outermost first
  std::source_location where_;
};

// A fallible result carrying a Report, with `.context()` for adding a cause on the way up.
template <class T>
class Result : public std::expected<T, Report> {
 public:
  using std::expected<T, Report>::expected;
  Result(std::expected<T, Report>&& other) : std::expected<T, Report>(std::move(other)) {}

  Result context(std::string message) && {
    if (this->has_value()) return std::move(*this);
    return std::unexpected(std::move(this->error()).context(std::move(message)));
  }
};

// Adds context to any std::expected whose error converts to a Report.
template <class T, class E>
Result<T> with_context(std::expected<T, E>&& result, std::string message) {
  if (result.has_value()) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*result);
    }
  }
  return std::unexpected(Report(std::move(result).error()).context(std::move(message)));
}

// The error of the current `errno` as a report whose message is `what` and whose cause is the
// platform's text.
Report errno_report(std::string what, std::source_location where = std::source_location::current());

namespace detail {
template <class R>
decltype(auto) take_value(R&& result) {
  if constexpr (!std::is_void_v<typename std::remove_cvref_t<R>::value_type>) {
    return std::move(*result);
  }
}
}  // namespace detail

}  // namespace base

// Passes a failure on to the caller, else yields the value: `auto x = BASE_TRY(read(path));`
#define BASE_TRY(expr)                                         \
  __extension__({                                              \
    auto&& base_try_result_ = (expr);                          \
    if (!base_try_result_.has_value())                         \
      return std::unexpected(std::move(base_try_result_).error()); \
    ::base::detail::take_value(std::move(base_try_result_));   \
  })
