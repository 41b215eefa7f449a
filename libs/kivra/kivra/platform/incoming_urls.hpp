#pragma once
// Links handed to this app from outside: a second launch's "url" line on the incoming socket
// (incoming.hpp), or the link the app was launched with. The inbox passes each one to the app's
// oldest registered listener, holds the links that arrive while the app starts and nobody
// listens yet, and drops them otherwise. Whether the socket passes url lines on at all is the
// glue's switch: installed while Kivra takes links. Main thread only, except where said.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kivra::open_url::incoming {

// Whether links reach the inbox.
class Glue {
 public:
  virtual ~Glue() = default;
  // Starts taking links; false when nothing can deliver them.
  virtual bool install() = 0;
  virtual void remove() = 0;
};

// The incoming socket's switch: its url lines reach the inbox only while installed, and
// installing needs an open socket.
class Native final : public Glue {
 public:
  bool install() override;
  void remove() override;
  // Set by whoever opens and closes the socket.
  static void socket_open(bool open);
  // Whether a url line is taken now; any thread.
  static bool taking();
};

// A listener is called on the main thread with each link; it should only queue work.
using UrlListener = std::function<void(std::string)>;

class Inbox {
  struct Shared;

 public:
  // One registration; dropping it removes the listener (the glue stays installed).
  class Listening {
   public:
    Listening(Listening&&) noexcept = default;
    Listening& operator=(Listening&&) noexcept = default;
    ~Listening();

   private:
    friend class Inbox;
    Listening(std::weak_ptr<Shared> shared, std::uint64_t id) : shared_(std::move(shared)), id_(id) {}
    std::weak_ptr<Shared> shared_;
    std::uint64_t id_ = 0;
  };

  explicit Inbox(Glue& glue);

  // At the event loop's start: installs the glue and holds the links that come before a listener.
  void prepare();
  // Registers the app's listener, installing the glue when needed, and hands it the links held so
  // far, in their order; none without a listener or when the glue cannot be installed.
  std::optional<Listening> listen(UrlListener listener);
  // Once the app has launched: links no longer wait, and with nobody listening the glue is removed.
  void settle();
  // A link that arrived: to the oldest listener, else held while holding, else dropped.
  void deliver(std::string link);

  bool installed() const;
  bool holding() const;

 private:
  std::shared_ptr<Shared> shared_;
};

// The process's inbox, on the socket's switch.
Inbox& inbox();

}  // namespace kivra::open_url::incoming
