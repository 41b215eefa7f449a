#include "platform/opener.hpp"

#include <mutex>
#include <utility>

namespace platform::opener {
namespace {

std::mutex g_lock;
std::string g_program = DEFAULT_PROGRAM;  // guarded by g_lock

}  // namespace

std::string program() {
  std::lock_guard lock(g_lock);
  return g_program;
}

ScopedProgram::ScopedProgram(std::string stub) {
  std::lock_guard lock(g_lock);
  previous_ = std::exchange(g_program, std::move(stub));
}

ScopedProgram::~ScopedProgram() {
  std::lock_guard lock(g_lock);
  g_program = std::move(previous_);
}

}  // namespace platform::opener
