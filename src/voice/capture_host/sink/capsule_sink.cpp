#include "capture_host/sink/capsule_sink.hpp"

namespace tavrin::capture_host::sink {

bool CapsuleSinkSlot::set_capsule_sink(std::shared_ptr<CapsuleSink> sink) {
  std::lock_guard lock(mutex_);
  if (sink_) return false;  // `sink` goes with this call
  sink_ = std::move(sink);
  return true;
}

std::shared_ptr<CapsuleSink> CapsuleSinkSlot::capsule_sink() const {
  std::lock_guard lock(mutex_);
  return sink_;
}

}  // namespace tavrin::capture_host::sink
