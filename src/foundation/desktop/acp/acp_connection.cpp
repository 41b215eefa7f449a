#include "desktop/acp/acp_connection.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "app_paths/app_paths.hpp"
#include "base/channel.hpp"
#include "base/fd.hpp"
#include "base/file.hpp"
#include "base/log.hpp"
#include "base/loopback.hpp"
#include "base/process.hpp"
#include "base/thread.hpp"
#include "base/unicode_text.hpp"
#include "desktop/acp/agent_groups.hpp"

namespace tavrin::desktop::acp {

namespace {

using Value = base::json::Value;
// One queued message with the bytes of its line; none: the agent's output ended.
struct Inbound {
  std::optional<Value> value;
  std::size_t bytes = 0;
};
constexpr const char* kConnectionTarget = "tavrin::desktop::acp::connection";
constexpr std::size_t kInboundCapacity = 1024;
constexpr std::size_t kAcpLineLimit = 8 * 1024 * 1024;  // the line feed counted
// 1024 lines of up to 8 MiB each would be 8 GiB for one adapter, so the queue is also bounded by
// the bytes of its lines.
constexpr std::size_t kInboundBytes = 64 * 1024 * 1024;
constexpr std::size_t kAcpTailLines = 12;
constexpr std::size_t kAcpTailChars = 400;

// Keys in ascending byte order, as the wire form fixes.
std::string compact_sorted(const Value& value) {
  return base::json::to_text(value, base::json::Style::compact, base::json::KeyOrder::sorted);
}

// The bytes of the lines in the inbound queue. The reader waits while another line would take
// them over the bound, as it waits while the queue holds 1024 messages.
struct QueuedBytes {
  std::mutex mutex;
  std::condition_variable drained;
  std::size_t bytes = 0;
  bool closed = false;

  // False once the connection is gone.
  bool reserve(std::size_t line) {
    std::unique_lock lock(mutex);
    drained.wait(lock, [&] { return closed || bytes == 0 || bytes + line <= kInboundBytes; });
    if (closed) return false;
    bytes += line;
    return true;
  }
  void release(std::size_t line) {
    if (line == 0) return;
    {
      std::lock_guard lock(mutex);
      bytes -= std::min(bytes, line);
    }
    drained.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    drained.notify_all();
  }
};

void read_agent_output(int fd, base::Sender<Inbound> inbound, const std::shared_ptr<QueuedBytes>& queued) {
  // The limit counts the line feed; the reader's does not.
  base::file::LineReader lines(fd, kAcpLineLimit - 1);
  // A read failure ends the output as its end does; a last line without its line feed is no
  // message.
  while (auto line = lines.next().value_or(std::nullopt)) {
    if (line->too_long) {
      BASE_WARN(kConnectionTarget, "dropped an oversized ACP message");
    } else if (auto parsed = base::json::parse(line->text)) {
      const std::size_t bytes = line->text.size() + 1;
      if (!queued->reserve(bytes)) return;
      if (!inbound.send(Inbound{std::move(*parsed), bytes})) return;
    }
  }
  (void)inbound.send(Inbound{});
}

}  // namespace

struct Connection::State {
  pid_t pid = -1;
  base::Fd input;
  base::Receiver<Inbound> inbound;
  std::shared_ptr<QueuedBytes> queued = std::make_shared<QueuedBytes>();
  std::shared_ptr<std::mutex> tail_mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::deque<std::string>> tail = std::make_shared<std::deque<std::string>>();
  std::uint64_t next_id = 0;
  bool exited = false;
  std::jthread reader;
  std::jthread errors;

  explicit State(base::Receiver<Inbound> receiver) : inbound(std::move(receiver)) {}

  std::expected<void, AcpError> write(const Value& message) {
    // A socket, so that an agent gone away is an error here and not a SIGPIPE.
    if (auto sent = base::loopback::write_all(input.get(), compact_sorted(message) + "\n", base::loopback::NEVER); !sent) {
      return std::unexpected(AcpError{AcpError::Kind::Write, 0, sent.error().message()});
    }
    return {};
  }

  ~State() {
    if (pid > 0) {
      (void)::kill(-pid, SIGKILL);
      (void)::kill(pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      untrack_group(pid);
    }
    input.reset();
    queued->close();
    // Dropping the receiver ends a reader that waits on a full queue; the pipes' ends end both.
    { auto gone = std::move(inbound); }
  }
};

std::string AcpError::text() const {
  switch (kind) {
    // Code 0 is no JSON-RPC code: it marks the failures of a session that the client words itself.
    case Kind::Rpc: return code == 0 ? detail : detail + " (" + std::to_string(code) + ")";
    case Kind::Exited: return detail.empty() ? "the agent exited" : "the agent exited: " + detail;
    case Kind::TimedOut: return "the agent didn't answer in time";
    case Kind::Cancelled: return "cancelled";
    case Kind::Write: return "couldn't write to the agent: " + detail;
  }
  return "cancelled";
}

Value refusal_for(const Value& message) {
  const std::string method = message.value("method", "");
  Value reply = Value::object();
  reply["id"] = message.contains("id") ? message.at("id") : Value();
  reply["jsonrpc"] = "2.0";
  if (method == "session/request_permission") {
    BASE_INFO(kConnectionTarget, "refused an ACP agent's permission request");
    reply["result"] = {{"outcome", {{"outcome", "cancelled"}}}};
  } else {
    reply["error"] = {{"code", -32601}, {"message", "Tavrin doesn't offer " + method}};
  }
  return reply;
}

std::optional<std::filesystem::path> agents_dir() {
  auto data = app_paths::app_data_dir();
  if (!data) return std::nullopt;
  const auto folder = *data / "agents";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::nullopt;
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  return folder;
}

Connection::Connection(std::unique_ptr<State> state) : state_(std::move(state)) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

base::Result<Connection> Connection::spawn(const AgentCommand& command) {
  std::vector<std::string> argv{command.program.string()};
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  base::process::ConnectOptions options;
  // A socket, so that an agent gone away is an error for `State::write` and not a SIGPIPE.
  options.input = base::process::Stream::socket;
  options.environment = base::process::environment_with({"PATH=" + command.path});
  const auto folder = agents_dir();
  options.folder = folder;
  // The whole group goes with the connection: whatever the adapter starts too.
  options.own_group = true;
  auto started = base::process::start_connected(argv, options);
  // The caller names the command: the platform's words alone follow.
  if (!started) {
    const base::Report& error = started.error();
    return std::unexpected(base::Report(error.causes().empty() ? error.message() : error.causes().back()));
  }
  const pid_t pid = started->child.pid();

  auto [sender, receiver] = base::channel<Inbound>(kInboundCapacity);
  auto state = std::make_unique<State>(std::move(receiver));
  state->pid = pid;
  track_group(pid, folder);
  state->input = std::move(started->input);
  auto reader = base::try_spawn("acp-read", [fd = std::move(started->output), sender = std::move(sender),
                                             queued = state->queued]() mutable {
    read_agent_output(fd.get(), std::move(sender), queued);
  });
  if (!reader) return std::unexpected(reader.error());
  state->reader = std::move(*reader);
  auto stderr_reader = base::try_spawn("acp-stderr", [fd = std::move(started->error), mutex = state->tail_mutex,
                                                      tail = state->tail]() {
    auto keep = [&](std::string_view raw) {
      const auto line = base::unicode::trim_ascii(raw);
      if (line.empty()) return;
      std::lock_guard lock(*mutex);
      if (tail->size() >= kAcpTailLines) tail->pop_front();
      tail->push_back(std::string(base::unicode::first_chars(line, kAcpTailChars)));
    };
    base::file::LineReader lines(fd.get(), base::file::NO_LIMIT);
    while (auto line = lines.next().value_or(std::nullopt)) keep(line->text);
    if (auto rest = lines.take_rest()) keep(rest->text);
  });
  if (!stderr_reader) return std::unexpected(stderr_reader.error());
  state->errors = std::move(*stderr_reader);
  return Connection(std::move(state));
}

std::expected<Value, AcpError> Connection::request(std::string_view method, Value params,
                                                   std::chrono::steady_clock::time_point deadline,
                                                   const std::shared_ptr<std::atomic<bool>>& cancel,
                                                   const Notification& on_notification) {
  State& s = *state_;
  const std::uint64_t id = ++s.next_id;
  Value message = Value::object();
  message["id"] = id;
  message["jsonrpc"] = "2.0";
  message["method"] = std::string(method);
  message["params"] = std::move(params);
  if (auto written = s.write(message); !written) return std::unexpected(written.error());
  auto cancelled = [&] { return cancel && cancel->load(std::memory_order_acquire); };
  if (cancelled()) return std::unexpected(AcpError{AcpError::Kind::Cancelled, 0, {}});
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::unexpected(AcpError{AcpError::Kind::TimedOut, 0, {}});
    const auto wait = std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(50));
    auto item = s.inbound.recv_timeout(wait);
    if (!item) {
      if (item.error() == base::RecvTimeoutError::disconnected) break;
      if (cancelled()) return std::unexpected(AcpError{AcpError::Kind::Cancelled, 0, {}});
      continue;
    }
    s.queued->release(item->bytes);
    if (!item->value) break;
    const Value& value = *item->value;
    if (value.is_object() && value.contains("method") && value.at("method").is_string()) {
      if (value.contains("id")) {
        if (auto written = s.write(refusal_for(value)); !written) return std::unexpected(written.error());
      } else if (on_notification) {
        on_notification(value.at("method").get<std::string>(), value.value("params", Value()));
      }
      if (cancelled()) return std::unexpected(AcpError{AcpError::Kind::Cancelled, 0, {}});
      continue;
    }
    const bool matches = value.is_object() && value.contains("id") && value.at("id").is_number_unsigned() &&
                         value.at("id").get<std::uint64_t>() == id;
    if (!matches) {
      if (cancelled()) return std::unexpected(AcpError{AcpError::Kind::Cancelled, 0, {}});
      continue;
    }
    if (value.contains("error")) {
      const Value& error = value.at("error");
      AcpError rpc{AcpError::Kind::Rpc, 0, "unknown error"};
      if (error.is_object()) {
        if (error.contains("code") && error.at("code").is_number_integer() &&
            (error.at("code").is_number_unsigned() ? error.at("code").get<std::uint64_t>() <= INT64_MAX : true))
          rpc.code = error.at("code").get<std::int64_t>();
        if (error.contains("message") && error.at("message").is_string()) rpc.detail = error.at("message").get<std::string>();
      }
      return std::unexpected(std::move(rpc));
    }
    return value.value("result", Value());
  }
  s.exited = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the stderr thread takes the last lines
  std::string tail;
  {
    std::lock_guard lock(*s.tail_mutex);
    for (const auto& line : *s.tail) tail += (tail.empty() ? "" : "\n") + line;
  }
  return std::unexpected(AcpError{AcpError::Kind::Exited, 0, std::move(tail)});
}

std::expected<void, AcpError> Connection::notify(std::string_view method, Value params) {
  Value message = Value::object();
  message["jsonrpc"] = "2.0";
  message["method"] = std::string(method);
  message["params"] = std::move(params);
  return state_->write(message);
}

int Connection::process_group() const { return state_->pid; }

bool Connection::is_alive() {
  if (state_->exited) return false;
  int status = 0;
  return ::waitpid(state_->pid, &status, WNOHANG) == 0;
}

}  // namespace tavrin::desktop::acp
