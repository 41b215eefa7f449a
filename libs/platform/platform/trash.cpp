#include "platform/trash.hpp"

#include <fcntl.h>
#include <time.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <system_error>

#include "base/file.hpp"

namespace platform::trash {
namespace {

namespace fs = std::filesystem;

fs::path trash_home() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') return fs::path(data) / "Trash";
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : "") / ".local/share/Trash";
}

std::string percent_encoded(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string deletion_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char out[32];
  std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%S", &local);
  return out;
}

}  // namespace

base::Result<void> move_to_trash(const fs::path& path) {
  auto fail = [&](const std::string& why) {
    return std::unexpected(base::Report("could not move " + path.string() + " to the Trash: " + why));
  };
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return fail(ec.message());
  const fs::path trash = trash_home();
  for (const char* sub : {"files", "info"}) {
    fs::create_directories(trash / sub, ec);
    if (ec) return fail(ec.message());
  }
  const std::string name = absolute.filename().string();
  // The info file is made first and exclusively: it reserves the name in the Trash.
  for (int n = 1; n < 10'000; ++n) {
    const std::string candidate = n == 1 ? name : name + "." + std::to_string(n);
    const fs::path info = trash / "info" / (candidate + ".trashinfo");
    auto fd = base::file::open(info, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!fd) {
      if (fd.error().code() == std::errc::file_exists) continue;
      return fail(fd.error().message());
    }
    const std::string text =
        "[Trash Info]\nPath=" + percent_encoded(absolute.string()) + "\nDeletionDate=" + deletion_date() + "\n";
    if (auto written = base::file::write_all(fd->get(), text); !written) {
      fs::remove(info, ec);
      return fail(written.error().message());
    }
    fs::rename(absolute, trash / "files" / candidate, ec);
    if (ec) {
      std::error_code ignored;
      fs::remove(info, ignored);
      return fail(ec.message());
    }
    return {};
  }
  return fail("too many items of that name in the Trash");
}

}  // namespace platform::trash
