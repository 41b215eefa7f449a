#include "capture_host/sink/capsule_sink.hpp"

#include <mutex>

namespace tavrin::capture_host::sink {
namespace {

std::mutex g_lock;
std::shared_ptr<CapsuleSink> g_sink;  // guarded by g_lock; set once

}  // namespace

bool set_capsule_sink(std::shared_ptr<CapsuleSink> sink) {
  std::lock_guard lock(g_lock);
  if (g_sink) return false;  // `sink` goes with this call
  g_sink = std::move(sink);
  return true;
}

std::shared_ptr<CapsuleSink> capsule_sink() {
  std::lock_guard lock(g_lock);
  return g_sink;
}

}  // namespace tavrin::capture_host::sink
