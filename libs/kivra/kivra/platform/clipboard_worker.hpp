#pragma once
// The one clipboard worker of the process: it owns the system clipboard, carries out every
// window's writes, clears and reads on its own thread, so no window waits for another program,
// and clears expiring writes when they expire or the app quits, unless the user copied
// something else meanwhile.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "kivra/clipboard/client.hpp"

namespace kivra::clipboard::native {

// The system clipboard as the worker uses it.
class System {
 public:
  virtual ~System() = default;
  // Changes with every new owner, our own writes included.
  virtual std::uint64_t change_count() = 0;
  // The plain text; none when there is none.
  virtual std::optional<SecretString> read_text() = 0;
  // The whole content, images and files only with `include_rich`; none when there is nothing.
  virtual std::optional<ClipboardContent> read_content(bool include_rich) = 0;
  // Writes the content (only its text, marked concealed, when `concealed`); an error text on
  // failure, with the clipboard as it was.
  virtual std::optional<std::string> write(const ClipboardContent& content, bool concealed) = 0;
  virtual void clear() = 0;
};
// Opens the system clipboard; none when there is no clipboard.
using Opener = std::function<std::unique_ptr<System>()>;

class Worker {
 public:
  // Starts the "kivra-clipboard" thread. The worker is made with `new` and never destroyed: a
  // thread left running by `stop` must never touch freed memory.
  static Worker* spawn(Opener open, std::shared_ptr<const base::Clock> clock = base::shared_steady_clock());

  // Fails silently when the worker is gone.
  void post(Request request);
  base::Sender<Request> sender() const { return requests_; }
  // Posts a shutdown and waits up to `limit` for the thread to end; a thread that does not end
  // in time is left to finish on its own. A second call finds nothing to stop.
  void stop(std::chrono::milliseconds limit);

 private:
  explicit Worker(base::Sender<Request> requests) : requests_(std::move(requests)) {}
  base::Sender<Request> requests_;
  std::mutex running_mutex_;
  std::optional<std::pair<std::jthread, base::Receiver<bool>>> running_;
};

// The process's worker on the X11 CLIPBOARD, started on first use.
Worker& worker();
// Whether the process's worker was started; a clear alone never starts it.
bool worker_started();
// Stops the process's worker if it was ever started; called when the event loop ends.
void stop_worker(std::chrono::milliseconds limit = std::chrono::milliseconds(250));
// How many times `stop_worker` was called, for the shut-down order checks.
unsigned stop_worker_calls();

// Posts a read to the process's worker, answered on the client's channel.
void read_for(const Client& client, ReadRequest request);

}  // namespace kivra::clipboard::native
