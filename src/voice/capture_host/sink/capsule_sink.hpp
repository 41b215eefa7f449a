#pragma once
// The capture capsule's sink, through which the screen-capture host reaches the capsule: one per
// pen and ink (`PenAndInk`), set once by the first capsule.

#include <memory>
#include <mutex>

namespace tavrin::capture_host::sink {

class CapsuleSink {
 public:
  virtual ~CapsuleSink() = default;
  // The ink overlay's frames tell the capsule the pen's state whenever it changes; any thread.
  virtual void pen(bool /*on*/) {}
  // The capture shortcut was held while nothing recorded: the capsule lets the user choose what
  // to record (an area, a window or a screen) before the capture starts; any thread.
  virtual void choose() {}
};

// Where the capsule's sink is kept; any thread.
class CapsuleSinkSlot {
 public:
  // Stores `sink` unless one is stored already, in which case `sink` is released; whether it was
  // stored.
  bool set_capsule_sink(std::shared_ptr<CapsuleSink> sink);
  // The stored sink, or none.
  std::shared_ptr<CapsuleSink> capsule_sink() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<CapsuleSink> sink_;  // under `mutex_`; set once
};

}  // namespace tavrin::capture_host::sink
