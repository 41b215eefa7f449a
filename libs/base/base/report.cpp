#include "base/report.hpp"

#include <cerrno>
#include <cstring>

#include "base/tree_path.hpp"

namespace base {

Report::Report(std::string message, std::source_location where)
    : message_(std::move(message)), where_(where) {}

Report::Report(std::error_code error, std::source_location where)
    : message_(error.message()), where_(where) {}

Report::Report(const Report&) = default;
Report::Report(Report&&) noexcept = default;
Report& Report::operator=(const Report&) = default;
Report& Report::operator=(Report&&) noexcept = default;
Report::~Report() = default;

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
    out += tree_path(where_.file_name());
    out += ':';
    out += std::to_string(where_.line());
  }
  return out;
}

std::string_view tree_path(std::string_view file) {
  // The last of the tree's top folders in the path: the folders above the tree may have any
  // name, one of these too ("/home/me/src/tavrin/libs/…"), and none of them holds another.
  std::size_t start = std::string_view::npos;
  for (std::string_view root : {"/src/", "/libs/", "/tests/", "/bench/"}) {
    const auto at = file.rfind(root);
    if (at != std::string_view::npos && (start == std::string_view::npos || at > start)) start = at;
  }
  if (start != std::string_view::npos) file.remove_prefix(start + 1);
  return file;
}

Report errno_report(std::string what, std::source_location where) {
  const int error = errno;
  return Report(std::move(what), where).caused_by(std::strerror(error));
}

}  // namespace base
