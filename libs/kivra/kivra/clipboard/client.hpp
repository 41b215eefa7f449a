#pragma once
// A window's link to the clipboard: one write or clear posted one way, reads answered later on
// the client's own channel; tracked writes report their outcome through a shared slot. The
// in-memory clipboard of runtimes without a system clipboard carries out the same requests.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "base/siphash.hpp"
#include "kivra/clipboard/content.hpp"

namespace kivra::clipboard {

using content::ClipboardContent;
using Wake = std::shared_ptr<const std::function<void()>>;

struct Slot;
struct Unwritten;

struct WriteState {
  enum class Kind : std::uint8_t { Failed, Pending, Written, Cleared, Replaced };
  Kind kind = Kind::Pending;
  std::string message;  // why it failed
  friend bool operator==(const WriteState&, const WriteState&) = default;
};

// The client's changed flag and wake: reporting stores true into the flag, then wakes.
struct Notifier {
  std::shared_ptr<std::atomic<bool>> changed;
  Wake wake;
  void report() const;
};

// What a read is for; it comes back unchanged with its answer.
struct PasteRead {
  std::optional<std::string> key;  // the element to receive the paste; none: the focus scope's target
  // 0: plain text only; 1: an editable rich-text field; 2: an element with a paste handler.
  std::uint8_t accepts = 0;
  friend bool operator==(const PasteRead&, const PasteRead&) = default;
};
struct ByIdRead {
  std::uint64_t id = 0;
  friend bool operator==(const ByIdRead&, const ByIdRead&) = default;
};
using ReadRequest = std::variant<PasteRead, ByIdRead>;

struct Answer {
  ClipboardContent content;
  ReadRequest request;
};

class MemoryClipboard;
struct Destination;

struct ClipboardWrite {
  ClipboardContent content;
  // An expiring write: written as concealed text and cleared once this has passed.
  std::optional<std::chrono::steady_clock::duration> clear_after;
  std::shared_ptr<Unwritten> unwritten;  // set for a tracked write

  // A tracked write whose outcome the returned slot reports.
  static std::pair<ClipboardWrite, std::shared_ptr<Slot>> tracked(ClipboardContent content,
                                                                  std::optional<std::chrono::steady_clock::duration> clear_after);
  std::shared_ptr<Slot> slot() const;
  // Remembers where the write goes, so that a later clear of it goes to the same place.
  void bind(Destination destination);
};

struct ShutdownRequest {};
struct WriteRequest {
  ClipboardWrite write;
  std::optional<Notifier> notifier;
};
struct ClearRequest {
  std::shared_ptr<Slot> slot;  // with a slot, only the armed write it tracks is withdrawn
};
struct ReadWork {
  base::Sender<Answer> reply;
  ReadRequest request;
  Wake wake;
};
using Request = std::variant<ShutdownRequest, WriteRequest, ClearRequest, ReadWork>;

// The guard state of expiring writes and of our own last rich copy, kept by whoever carries out
// the requests.
struct ArmedWrite {
  std::uint64_t stamp = 0;
  std::optional<base::Clock::time_point> deadline;
  std::shared_ptr<Slot> slot;
  std::optional<Notifier> notifier;
  std::uint64_t text_hash = 0;
};
// One pill of a rich copy: its byte range in the plain text and its value.
struct Pill {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string data;
  friend bool operator==(const Pill&, const Pill&) = default;
};
// The pills of our own last rich copy, to know it again when it comes back from the clipboard.
// The copy's markup is kept too: a paste recognised as our own takes the markup we wrote, never
// bytes another program may have put beside the same text and pills.
struct PillMemory {
  std::uint64_t stamp = 0;
  std::vector<Pill> pills;
  std::uint64_t text_hash = 0;
  SecretString html;
};
struct Tracker {
  std::optional<ArmedWrite> armed;
  std::optional<PillMemory> pill_memory;
  base::SipKeys hash_keys = base::SipKeys::random();
  std::uint64_t hash(std::string_view text) const { return base::siphash13(hash_keys, text); }
  // Takes the armed write and gives its slot `state`, reporting its notifier.
  void settle(WriteState state);
  // After a successful write stamped `stamp`: a lasting write with pills in its HTML is
  // remembered; any other write forgets the last one.
  void remember_pills(const ClipboardContent& written, bool expiring, std::uint64_t stamp);
  // Forgets the remembered copy once the clipboard changed since.
  void forget_stale_pills(std::uint64_t stamp);
  // Marks `content` (read while the clipboard's stamp is `stamp`) as our own last rich copy when
  // it is that copy unchanged: the same pills one by one and the same text.
  void mark_own(ClipboardContent& content, std::uint64_t stamp) const;
};
// The pills of an HTML fragment in document order, those whose range lies in its text, on
// character boundaries, and holds no line break.
std::vector<Pill> eligible_pills(std::string_view html);

// The clipboard of headless and desktop runs: the same rules as the system's, in memory.
class MemoryClipboard {
 public:
  explicit MemoryClipboard(std::shared_ptr<const base::Clock> clock = base::shared_steady_clock());

  // Carries out one request at once.
  void handle(Request request) const;
  // Answers a read at once, without a channel.
  std::optional<Answer> answer(const ReadRequest& request) const;

  // While set, every write fails with this text.
  void set_fail(std::optional<std::string> message) const;
  std::optional<ClipboardContent> content() const;
  // Another program's copy: the content changes and our writes are no longer held.
  void replace_from_outside(ClipboardContent content) const;
  std::uint64_t generation() const;
  bool same(const MemoryClipboard& other) const { return memory_ == other.memory_; }

 private:
  struct Memory;
  std::shared_ptr<Memory> memory_;
};

struct Destination {
  struct Native {
    base::Sender<Request> requests;
  };
  struct InMemory {
    MemoryClipboard clipboard;
  };
  std::variant<Native, InMemory> where;
};

struct Slot {
  WriteState state() const;
  void set(WriteState state);
  // The place its write went, once bound.
  std::optional<Destination> destination() const;
  // Settles a still-pending slot once; answers whether it was pending.
  bool settle_pending(WriteState state);

  std::atomic<bool> cancelled{false};

 private:
  friend struct ClipboardWrite;
  mutable std::mutex mutex_;
  WriteState state_;
  std::optional<Destination> destination_;
};

// Shared by a tracked write's holders; when the last one lets go of a write still pending, its
// slot ends Cleared if it was cancelled and Replaced otherwise.
struct Unwritten {
  explicit Unwritten(std::shared_ptr<Slot> slot) : slot(std::move(slot)) {}
  Unwritten(const Unwritten&) = delete;
  Unwritten& operator=(const Unwritten&) = delete;
  ~Unwritten();
  std::shared_ptr<Slot> slot;
};

class Client {
 public:
  Client();
  // Wakes the window that owns the client when an answer or an outcome comes.
  void connect(std::function<void()> wake);

  base::Sender<Answer> replies;
  base::Receiver<Answer> answers;
  Wake wake;
  std::shared_ptr<std::atomic<bool>> changed;

  Notifier notifier() const { return {changed, wake}; }

 private:
  explicit Client(std::pair<base::Sender<Answer>, base::Receiver<Answer>> channel);
};

}  // namespace kivra::clipboard
