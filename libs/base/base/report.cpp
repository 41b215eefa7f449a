#include "base/report.hpp"

#include <cerrno>
#include <cstring>

namespace base {

Report::Report(std::string message, std::source_location where)
    : message_(std::move(message)), where_(where) {}

Report::Report(std::error_code error, std::source_location where)
    : message_(error.message()), where_(where) {}

Report Report::context(std::string message) && {
  causes_.insert(causes_.begin(), std::move(message_));
  message_ = std::move(message);
  return std::move(*this);
}

Report Report::context(std::string message) const& {
  Report copy = *this;
  return std::move(copy).context(std::move(message));
}

Report&& Report::caused_by(std::string cause) && {
  causes_.push_back(std::move(cause));
  return std::move(*this);
}

std::string Report::alternate() const {
  std::string out = message_;
  for (const auto& cause : causes_) {
    out += ": ";
    out += cause;
  }
  return out;
}

std::string Report::pretty() const {
  std::string out = message_;
  if (!causes_.empty()) {
    out += "\n\nCaused by:";
    for (std::size_t i = 0; i < causes_.size(); ++i) {
      out += "\n   ";
      out += std::to_string(i);
      out += ": ";
      out += causes_[i];
    }
  }
  if (where_.file_name() != nullptr && where_.file_name()[0] != '\0') {
    out += "\n\nLocation:\n   ";
    // Shown from the tree's own folders down ("src/…", "libs/…"), not as the build machine's path.
    std::string_view file = where_.file_name();
    for (std::string_view root : {"/src/", "/libs/", "/tests/"}) {
      if (const auto at = file.rfind(root); at != std::string_view::npos) {
        file.remove_prefix(at + 1);
        break;
      }
    }
    out += file;
    out += ':';
    out += std::to_string(where_.line());
  }
  return out;
}

Report errno_report(std::string what, std::source_location where) {
  const int error = errno;
  return Report(std::move(what), where).caused_by(std::strerror(error));
}

}  // namespace base
