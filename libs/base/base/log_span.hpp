#pragma once
// A named stretch of a thread's work whose fields go with every event the thread logs while it is
// entered: a worker that serves one meeting opens one, and each of its lines names the meeting.
// Spans nest; an event carries the innermost one's name as the field "span", then its fields.

#include <initializer_list>
#include <string_view>

#include "base/log.hpp"

namespace base::log {

class Span {
 public:
  // Entered only when the installed filter lets `level` events of `target` through; otherwise
  // the span is nothing and costs nothing more.
  Span(Level level, std::string_view target, std::string_view name, std::initializer_list<Field> fields = {});
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

  bool entered() const { return entered_; }

 private:
  bool entered_ = false;
};

}  // namespace base::log
