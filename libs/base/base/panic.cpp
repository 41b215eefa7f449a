#include "base/panic.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "base/log.hpp"
#include "base/tree_path.hpp"
#include "base/thread.hpp"

namespace base {

namespace {

void print_panic(const PanicInfo& info) {
  std::string text = "thread '" + info.thread + "' panicked";
  if (!info.file.empty()) text += " at " + info.file + ":" + std::to_string(info.line);
  text += ":\n" + info.message + "\n";
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

std::mutex hook_mutex;
PanicHook& hook_slot() {
  static PanicHook hook = print_panic;
  return hook;
}

[[noreturn]] void end_after_panic() {
  log::flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(101);
}

void on_terminate() {
  PanicInfo info{"terminate called without an active exception", "", 0, std::string(current_thread_name())};
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& error) {
      info.message = error.what();
    } catch (...) {
      info.message = "unknown exception";
    }
  }
  report_panic(info);
  end_after_panic();
}

}  // namespace

std::string PanicInfo::description() const {
  if (file.empty()) return message;
  return message + " at " + file + ":" + std::to_string(line);
}

PanicHook take_panic_hook() {
  std::lock_guard lock(hook_mutex);
  return hook_slot();
}

void set_panic_hook(PanicHook hook) {
  std::lock_guard lock(hook_mutex);
  hook_slot() = std::move(hook);
}

void report_panic(const PanicInfo& info) {
  PanicHook hook = take_panic_hook();
  if (hook) hook(info);
}

void fatal(std::string_view message, std::source_location where) {
  report_panic(PanicInfo{std::string(message), std::string(tree_path(where.file_name())),
                         static_cast<unsigned>(where.line()),
                         std::string(current_thread_name())});
  end_after_panic();
}

void install_error_report_hook() { std::set_terminate(on_terminate); }

std::string backtrace_text() {
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, count);
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += '\n';
    out += std::to_string(i) + ": ";
    if (symbols == nullptr) {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%p", frames[i]);
      out += buffer;
      continue;
    }
    // "binary(mangled+0x12) [0x...]": demangle the middle where we can.
    std::string line = symbols[i];
    const auto open = line.find('(');
    const auto plus = line.find('+', open == std::string::npos ? 0 : open);
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
      const std::string mangled = line.substr(open + 1, plus - open - 1);
      int status = 0;
      char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
      if (status == 0 && demangled != nullptr) line = line.substr(0, open + 1) + demangled + line.substr(plus);
      std::free(demangled);
    }
    out += line;
  }
  std::free(symbols);
  return out;
}

}  // namespace base
