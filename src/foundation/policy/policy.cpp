#include "policy/policy.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/file.hpp"
#include "base/json_record.hpp"
#include "base/json_tree.hpp"
#include "base/log.hpp"

namespace tavrin::policy {

namespace {

constexpr const char* TARGET = "tavrin::policy";

void ignore_file(const std::filesystem::path& path, std::string_view reason) {
  BASE_WARN(TARGET, "ignoring the administrator policy file", {"path", path}, {"reason", reason});
}

// The file's text when it may be trusted as policy. It is checked through the open descriptor,
// so the file looked at is the file read.
std::optional<std::string> read_trusted(const std::filesystem::path& path) {
  auto fd = base::file::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (!fd) {
    const auto& error = fd.error().code();
    if (error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
      ignore_file(path, error.message());
    }
    return std::nullopt;
  }

  struct stat info {};
  if (::fstat(fd->get(), &info) != 0) {
    ignore_file(path, std::strerror(errno));
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    ignore_file(path, "not a regular file");
    return std::nullopt;
  }
  // Anyone who could write the file could lift or set the policy.
  if (info.st_uid != 0) {
    ignore_file(path, "not owned by root");
    return std::nullopt;
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    ignore_file(path, "writable by group or others");
    return std::nullopt;
  }

  auto text = base::file::read_all(fd->get());
  if (!text) {
    ignore_file(path, text.error().code().message());
    return std::nullopt;
  }
  return std::move(*text);
}

// The keys of `text` that hold a boolean; none when it is not a JSON object.
std::map<std::string, bool, std::less<>> boolean_keys(const std::filesystem::path& path, const std::string& text) {
  std::map<std::string, bool, std::less<>> keys;
  auto document = base::json::parse(text);
  if (!document) {
    ignore_file(path, document.error().text());
    return keys;
  }
  if (!document->is_object()) {
    ignore_file(path, "not a JSON object");
    return keys;
  }
  for (const auto& [key, value] : document->items()) {
    if (value.is_boolean()) keys.emplace(key, value.get<bool>());
  }
  return keys;
}

// What this process's policy is read from.
std::unique_ptr<PolicySource> process_source() {
#ifdef TAVRIN_DEVELOPER_CHANNEL
  if (const char* test = std::getenv(TEST_POLICY_VARIABLE); test != nullptr && *test != '\0')
    return std::make_unique<LayeredPolicySource>(std::make_unique<FilePolicySource>(), test);
#endif
  return std::make_unique<FilePolicySource>();
}

}  // namespace

FilePolicySource::FilePolicySource(const std::filesystem::path& path) {
  const auto text = read_trusted(path);
  if (!text) return;
  forced_ = boolean_keys(path, *text);
}

bool FilePolicySource::is_forced(std::string_view key) const { return forced_.contains(key); }

bool FilePolicySource::boolean_value(std::string_view key) const {
  const auto found = forced_.find(key);
  return found != forced_.end() && found->second;
}

LayeredPolicySource::LayeredPolicySource(std::unique_ptr<PolicySource> under, const std::filesystem::path& over)
    : under_(std::move(under)) {
  auto text = base::file::read_file(over);
  if (!text) {
    if (text.error().code() != std::errc::no_such_file_or_directory) ignore_file(over, text.error().code().message());
    return;
  }
  over_ = boolean_keys(over, *text);
}

bool LayeredPolicySource::is_forced(std::string_view key) const {
  return under_->is_forced(key) || over_.contains(key);
}

bool LayeredPolicySource::boolean_value(std::string_view key) const {
  if (under_->is_forced(key)) return under_->boolean_value(key);
  const auto found = over_.find(key);
  return found != over_.end() ? found->second : under_->boolean_value(key);
}

PolicyFlags read_managed(const PolicySource& source) {
  PolicyFlags flags;
  for (const auto& key : POLICY_KEYS) {
    // A value the user set is not forced and never counts.
    if (source.is_forced(key.name) && source.boolean_value(key.name)) flags = flags | key.flag;
  }
  return flags;
}

PolicyFlags read_managed() { return read_managed(*process_source()); }

PolicyFlags ManagedCell::get(const std::function<PolicyFlags()>& read) {
  std::call_once(once_, [&] {
    flags_ = read();
    if (flags_.any()) {
      std::string locks = "[";
      for (const auto& key : POLICY_KEYS) {
        if (!flags_.has(key.flag)) continue;
        if (locks.size() > 1) locks += ", ";
        locks += '"';
        locks += key.name;
        locks += '"';
      }
      locks += ']';
      base::log::Field field("locks", locks);
      field.quoted = false;  // a list, written as one
      BASE_INFO(TARGET, "features managed by your organization", std::move(field));
    }
  });
  return flags_;
}

PolicyFlags managed() {
  return MANAGED.get([] { return read_managed(); });
}

bool updates_disabled(const PolicySource& source) {
  return source.is_forced("DisableUpdates") && source.boolean_value("DisableUpdates");
}

bool updates_disabled() {
  static const bool disabled = updates_disabled(*process_source());
  return disabled;
}

}  // namespace tavrin::policy
