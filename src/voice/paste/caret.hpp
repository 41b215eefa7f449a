#pragma once
// The character just before the text cursor of another application, read through the
// platform's accessibility interface. Never changes anything there; every failure is "none".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tavrin::paste {

// The focused text element of an application, as the accessibility interface shows it. Each
// call may block for the interface's time-out and answers none on any failure.
class FocusedText {
 public:
  virtual ~FocusedText() = default;
  struct Range {
    std::int64_t location = 0;  // in the platform's text units
    std::int64_t length = 0;
  };
  virtual std::optional<Range> selected_range() = 0;
  virtual std::optional<std::string> string_for_range(Range range) = 0;
};

class Accessibility {
 public:
  virtual ~Accessibility() = default;
  // The focused text element of the application with process id `pid`, or none.
  virtual std::unique_ptr<FocusedText> focused_text(std::int32_t pid) = 0;
};

// The last character of the `count` units before `caret`, or none.
std::optional<char32_t> char_before(std::int64_t caret, FocusedText& element, std::int64_t count);
// The character before the caret of application `pid`; none for this process itself, with a
// selection, at the start of a field, and whenever the interface cannot say.
std::optional<char32_t> char_before_caret(std::int32_t pid, Accessibility& accessibility);
std::optional<char32_t> char_before_caret(std::int32_t pid);
// Up to `count` characters just before the caret of application `pid`: empty at the start of a
// field; none for this process itself, with a selection, and whenever the interface cannot say.
std::optional<std::string> text_before_caret(std::int32_t pid, std::int64_t count, Accessibility& accessibility);
std::optional<std::string> text_before_caret(std::int32_t pid, std::int64_t count);

// The platform's accessibility interface (caret_linux.cpp); replaceable for tests (null: back).
Accessibility& platform_accessibility();
void install_accessibility_for_tests(std::shared_ptr<Accessibility> accessibility);

}  // namespace tavrin::paste
