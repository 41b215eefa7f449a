#pragma once
// The guard that keeps the window's keyboard to itself while a secure text field has focus. On
// Linux this is a keyboard grab of the window: other clients' grabs and key events stop, but an
// XInput2 listener still sees the keys, so no user text may call it protection.

#include <memory>

namespace kivra::input::secure_input {

// The platform side: enabling may fail (another client holds the keyboard).
class Platform {
 public:
  virtual ~Platform() = default;
  virtual bool enable() = 0;
  virtual void disable() = 0;
};

class SecureInput {
 public:
  explicit SecureInput(std::shared_ptr<Platform> platform) : platform_(std::move(platform)) {}
  ~SecureInput() { set(false); }
  SecureInput(const SecureInput&) = delete;
  SecureInput& operator=(const SecureInput&) = delete;

  // Turning on records on only when the platform succeeded, so the next call tries again.
  void set(bool wanted) {
    if (wanted == on_ || !platform_) return;
    if (wanted) {
      on_ = platform_->enable();
    } else {
      platform_->disable();
      on_ = false;
    }
  }
  bool on() const { return on_; }

 private:
  std::shared_ptr<Platform> platform_;
  bool on_ = false;
};

}  // namespace kivra::input::secure_input
