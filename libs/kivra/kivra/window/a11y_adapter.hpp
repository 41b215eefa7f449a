#pragma once
// The link between a window and the platform's accessibility service. The platform's callbacks
// run on its own thread and only record what they ask for in `Shared`, then wake the window;
// the window's service step takes the requests on the main thread, builds the tree when first
// asked, turns requests into input actions and hands updates to the adapter.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivra/a11y/tree.hpp"
#include "kivra/frame/poison_lock.hpp"

namespace kivra::runtime {
class RuntimeCore;
}

namespace kivra::a11y {

struct Shared {
  std::function<void()> wake;
  kivra::PoisonLock lock;
  std::vector<ActionRequest> pending;  // under `lock`, in arrival order
  bool requested = false;              // the platform asked for the tree
  bool deactivated = false;            // the platform no longer wants it
};

// The two handlers the platform adapter calls, from any thread. A poisoned lock drops what they
// bring; wake is called either way.
void request_action(Shared& shared, ActionRequest request);
void request_tree(Shared& shared);
// What an adapter whose platform reports it calls when the tree is no longer wanted.
void request_deactivation(Shared& shared);

struct Taken {
  std::vector<ActionRequest> requests;
  bool requested = false;
  bool deactivated = false;
};

class AccessibilityLink {
 public:
  static constexpr std::uint8_t kFresh = 0;
  static constexpr std::uint8_t kServiced = 1;
  static constexpr std::uint8_t kNoLink = 2;  // the host keeps this when it has no adapter

  explicit AccessibilityLink(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  // Takes the requests and both flags, leaving them empty; nothing when the lock is poisoned.
  Taken take();
  Shared& shared() { return *shared_; }
  std::uint8_t state = kFresh;

 private:
  std::shared_ptr<Shared> shared_;
};

// Where an adapter hands its tree: the platform's service, or a test's recorder.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual void send(const TreeUpdate& update) = 0;
  virtual void focus(bool focused) = 0;
  // The window's origin on the screen (points) and its scale, for screen extents.
  virtual void place(float, float, float) {}
};

// What the adapter is installed on.
struct View {
  std::string name;  // the window's name
  std::uint64_t window = 0;  // the native window's id, 0 when none
};

class Adapter {
 public:
  using MakeBackend = std::function<std::unique_ptr<Backend>(std::shared_ptr<Shared>)>;
  // The adapter on the desktop's accessibility service; nothing when there is none (no session
  // bus, no accessibility bus, no registry). Each adapter adds its window to the process's one
  // application object.
  static std::optional<std::pair<std::unique_ptr<Adapter>, AccessibilityLink>> create(const View& view,
                                                                                       std::function<void()> wake);
  // The same over a backend of the caller's; nothing when it makes none.
  static std::optional<std::pair<std::unique_ptr<Adapter>, AccessibilityLink>> with_backend(const MakeBackend& make,
                                                                                            std::function<void()> wake);
  void send(const TreeUpdate& update) { backend_->send(update); }
  void focus(bool focused) { backend_->focus(focused); }
  void place(float x, float y, float scale) { backend_->place(x, y, scale); }

 private:
  explicit Adapter(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {}
  std::unique_ptr<Backend> backend_;
};

// The service step: takes what the platform asked for, attaches or drops the runtime's tree,
// queues the requested actions and, with `update_now`, makes and sends the update. Answers how
// many actions were queued; the host then asks for a frame.
std::size_t service(runtime::RuntimeCore& runtime, Adapter* adapter, AccessibilityLink& link, std::string_view name,
                    bool update_now);
// The frame's part: marks the link serviced, makes the update and sends it.
void send_update(runtime::RuntimeCore& runtime, Adapter& adapter, AccessibilityLink& link);

}  // namespace kivra::a11y
