#include "kivra/tooling/watchdog.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/file.hpp"
#include "base/thread.hpp"
#include "base/unicode_text.hpp"
#include "kivra/tooling/interaction.hpp"

namespace kivra::tooling::interaction {

namespace stack {

std::string frame_name(std::string_view symbol) {
  std::string name(symbol);
  if (symbol.starts_with("_Z")) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status == 0 && demangled != nullptr) name = demangled;
    std::free(demangled);
  }
  if (name.size() > 160) {
    std::size_t cut = 157;
    while (cut > 0 && !base::unicode::is_char_boundary(name, cut)) --cut;
    name.resize(cut);
    name += "...";
  }
  return name;
}

bool is_library_frame(std::string_view name) { return name.size() >= 5 && watchdog::is_platform_frame(name); }

namespace {

// The address range of the main executable's loaded segments.
struct Image {
  std::uintptr_t lo = 0;
  std::uintptr_t hi = 0;
};

Image main_image() {
  static const Image image = [] {
    Image found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
          auto& range = *static_cast<Image*>(out);
          range.lo = UINTPTR_MAX;
          for (int i = 0; i < info->dlpi_phnum; ++i) {
            const auto& segment = info->dlpi_phdr[i];
            if (segment.p_type != PT_LOAD) continue;
            const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
            range.lo = std::min(range.lo, start);
            range.hi = std::max(range.hi, start + segment.p_memsz);
          }
          return 1;  // the first object is the program itself
        },
        &found);
    return found;
  }();
  return image;
}

std::string hex(std::uintptr_t address) {
  char text[2 + 2 * sizeof address + 1];
  std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(address));
  return text;
}

}  // namespace

Frame symbolize(std::uintptr_t address, bool exact) {
  thread_local std::unordered_map<std::uintptr_t, Frame> cache;
  const std::uintptr_t key = address == 0 || exact ? address : address - 1;
  if (auto found = cache.find(key); found != cache.end()) return found->second;
  Frame frame;
  Dl_info info{};
  if (key == 0 || dladdr(reinterpret_cast<void*>(key), &info) == 0 || info.dli_sname == nullptr) {
    frame.name = std::make_shared<const std::string>(hex(key));
  } else {
    std::string name = frame_name(info.dli_sname);
    const Image image = main_image();
    if (key >= image.lo && key < image.hi) {
      frame.own = !is_library_frame(name);
    } else if (info.dli_fname != nullptr) {
      std::string_view file(info.dli_fname);
      if (const auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
      if (const auto so = file.find(".so"); so != std::string_view::npos && so > 0) {
        name += " (" + std::string(file.substr(0, so)) + ")";
      }
    }
    frame.name = std::make_shared<const std::string>(std::move(name));
  }
  cache.emplace(key, frame);
  return frame;
}

}  // namespace stack

namespace watchdog {

std::optional<Stacks> Stacks::of(std::span<const Sampled> samples) {
  if (samples.empty()) return std::nullopt;
  const auto top = [](const Sampled& s) -> const stack::Frame* {
    if (s.frames.empty()) return nullptr;
    const auto own = std::ranges::find_if(s.frames, [](const stack::Frame& f) { return f.own; });
    return own != s.frames.end() ? &*own : &s.frames.front();
  };
  Stacks out;
  std::vector<std::pair<std::string, std::uint32_t>> counted;
  for (const Sampled& s : samples) {
    ++out.count;
    if (s.waiting) ++out.waiting;
    const stack::Frame* t = top(s);
    if (t == nullptr) continue;
    auto at = std::ranges::find_if(counted, [&](const auto& c) { return c.first == *t->name; });
    if (at == counted.end()) {
      counted.emplace_back(*t->name, 1);
    } else {
      ++at->second;
    }
  }
  std::ranges::stable_sort(counted, [](const auto& a, const auto& b) { return a.second > b.second; });
  if (counted.size() > 3) counted.resize(3);
  out.hot = std::move(counted);
  if (!out.hot.empty()) {
    for (const Sampled& s : samples) {
      const stack::Frame* t = top(s);
      if (t == nullptr || *t->name != out.hot.front().first) continue;
      for (std::size_t i = 0; i < s.frames.size() && i < 16; ++i) out.stack.push_back(*s.frames[i].name);
      break;
    }
  }
  const Sampled& first = samples.front();
  const Sampled& last = samples.back();
  if (out.count >= 2 && last.at_ns >= first.at_ns + 1000) {
    const std::uint64_t cpu = last.cpu_us > first.cpu_us ? last.cpu_us - first.cpu_us : 0;
    const std::uint64_t wall_us = (last.at_ns - first.at_ns) / 1000;
    out.cpu_share = static_cast<double>(cpu) / static_cast<double>(wall_us);
  }
  return out;
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kFrames = 32;
constexpr std::size_t kPerArm = 64;
constexpr std::size_t kStore = 256;
constexpr std::uint32_t kDelayUs = 12000;
constexpr std::uint32_t kHurryUs = 4000;
constexpr std::uint64_t kEveryNs = 4'000'000;
constexpr auto kPoll = std::chrono::milliseconds(8);
constexpr auto kAnswer = std::chrono::milliseconds(20);

// What the watchdog and the watched thread share. Made once and never destroyed: the watchdog
// thread and the signal handler may outlive any owner.
struct Shared {
  Clock::time_point epoch = Clock::now();
  std::atomic<std::uint64_t> generation{0};
  std::atomic<std::uint64_t> armed_at{0};
  std::atomic<std::uint32_t> delay_us{kDelayUs};
  std::atomic<bool> idle{false};
  std::atomic<bool> sampled{false};
  std::mutex wake_mutex;
  std::condition_variable wake;
  std::mutex store_mutex;
  std::vector<std::pair<std::uint64_t, Sampled>> store;

  // The watched thread.
  pid_t tid = 0;
  clockid_t cpu_clock{};
  std::uintptr_t stack_lo = 0;
  std::uintptr_t stack_hi = 0;

  // One request to the signal handler and its answer: the handler samples only while the frame
  // it was asked about still runs, and writes the addresses before it answers.
  std::atomic<std::uint64_t> request{0};
  std::atomic<std::uint64_t> answered{0};
  std::atomic<std::uint64_t> want_generation{0};
  std::atomic<std::uint64_t> want_armed{0};
  std::array<std::uintptr_t, kFrames> addresses{};
  std::atomic<std::size_t> found{0};
};

// Set once, before the handler is installed; the handler reads it.
Shared* the_shared = nullptr;

std::uint64_t now_ns(const Shared& s) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - s.epoch).count()) + 1;
}

int sample_signal() { return SIGRTMAX - 2; }

std::uintptr_t code(std::uintptr_t address) {
#if defined(__aarch64__)
  return address & ((std::uintptr_t{1} << 47) - 1);
#else
  return address;
#endif
}

// A word of the watched thread's stack. The walk reads wherever the frame pointers lead, past
// locals and the sanitizer's red zones between them, so the read is not instrumented: a live
// stack page is always readable.
__attribute__((no_sanitize("address", "hwaddress"))) std::uintptr_t stack_word(std::uintptr_t at) {
  return *reinterpret_cast<const volatile std::uintptr_t*>(at);
}

// Async-signal-safe: atomics and reads of the thread's own stack only.
void on_sample(int /*signal*/, siginfo_t* /*info*/, void* context) {
  Shared* s = the_shared;
  if (s == nullptr || context == nullptr) return;
  const std::uint64_t request = s->request.load(std::memory_order_acquire);
  if (request == 0) return;
  std::size_t n = 0;
  if (s->generation.load(std::memory_order_acquire) == s->want_generation.load(std::memory_order_acquire) &&
      s->armed_at.load(std::memory_order_acquire) == s->want_armed.load(std::memory_order_acquire)) {
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    const auto pc = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    auto fp = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RBP]);
    const auto sp = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
    const std::optional<std::uintptr_t> lr;
#elif defined(__aarch64__)
    const auto pc = static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
    auto fp = static_cast<std::uintptr_t>(uc->uc_mcontext.regs[29]);
    const auto sp = static_cast<std::uintptr_t>(uc->uc_mcontext.sp);
    const std::optional<std::uintptr_t> lr = static_cast<std::uintptr_t>(uc->uc_mcontext.regs[30]);
#else
    const std::uintptr_t pc = 0;
    std::uintptr_t fp = 0;
    const std::uintptr_t sp = 0;
    const std::optional<std::uintptr_t> lr;
#endif
    // Below the stack pointer nothing is a live frame, and the pages may not be mapped yet.
    const std::uintptr_t lo = std::max(s->stack_lo, sp);
    const std::uintptr_t hi = s->stack_hi;
    const auto valid = [&](std::uintptr_t record) { return record % 8 == 0 && record >= lo && record + 16 <= hi; };
    const auto push = [&](std::uintptr_t address) {
      address = code(address);
      if (address == 0 || n >= kFrames || (n > 0 && s->addresses[n - 1] == address)) return;
      s->addresses[n++] = address;
    };
    push(pc);
    if (lr && valid(fp) && code(*lr) != code(stack_word(fp + sizeof(std::uintptr_t)))) push(*lr);
    while (valid(fp) && n < kFrames) {
      const std::uintptr_t back = code(stack_word(fp + sizeof(std::uintptr_t)));
      if (back == 0) break;
      push(back);
      const std::uintptr_t next = stack_word(fp);
      if (next <= fp) break;
      fp = next;
    }
  }
  s->found.store(n, std::memory_order_release);
  s->answered.store(request, std::memory_order_release);
}

// Whether the watched thread runs, and its CPU time in microseconds.
std::optional<std::pair<bool, std::uint64_t>> thread_state(const Shared& s) {
  const auto read = base::file::read_file("/proc/self/task/" + std::to_string(s.tid) + "/stat", 4096);
  if (!read) return std::nullopt;
  const std::string& text = *read;
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  const bool running = text[close + 2] == 'R';
  timespec cpu{};
  if (clock_gettime(s.cpu_clock, &cpu) != 0) return std::nullopt;
  return std::pair{running, static_cast<std::uint64_t>(cpu.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(cpu.tv_nsec) / 1000};
}

std::uint64_t next_request() {
  static std::uint64_t counter = 0;  // the watchdog thread's alone
  return ++counter;
}

// One sample of the watched thread, taken while the frame armed at `armed` still runs.
std::optional<Sampled> sample(Shared& s, std::uint64_t generation, std::uint64_t armed, std::uint64_t at_ns) {
  const auto state = thread_state(s);
  if (!state) return std::nullopt;
  s.want_generation.store(generation, std::memory_order_release);
  s.want_armed.store(armed, std::memory_order_release);
  const std::uint64_t request = next_request();
  s.request.store(request, std::memory_order_release);
  if (syscall(SYS_tgkill, getpid(), s.tid, sample_signal()) != 0) {
    s.request.store(0, std::memory_order_release);
    return std::nullopt;
  }
  const auto give_up = Clock::now() + kAnswer;
  while (s.answered.load(std::memory_order_acquire) != request) {
    if (Clock::now() >= give_up) {
      // A missed answer is no sample; a late handler finds no request.
      s.request.store(0, std::memory_order_release);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  s.request.store(0, std::memory_order_release);
  const std::size_t found = s.found.load(std::memory_order_acquire);
  if (found == 0) return std::nullopt;  // the frame ended meanwhile
  Sampled out;
  out.cpu_us = state->second;
  out.waiting = !state->first;
  out.at_ns = at_ns;
  for (std::size_t i = 0; i < found; ++i) out.frames.push_back(stack::symbolize(s.addresses[i], i == 0));
  return out;
}

void sleep_until_ns(const Shared& s, std::uint64_t deadline) {
  const std::uint64_t now = now_ns(s);
  if (deadline > now) std::this_thread::sleep_for(std::chrono::nanoseconds(deadline - now));
}

[[noreturn]] void run(Shared& s) {
  std::size_t taken = 0;
  std::uint64_t seen = 0;
  std::uint64_t deadline = 0;
  std::optional<Clock::time_point> idle_since;
  for (;;) {
    const std::uint64_t armed = s.armed_at.load(std::memory_order_acquire);
    if (armed == 0) {
      if (!idle_since) idle_since = Clock::now();
      if (Clock::now() - *idle_since >= std::chrono::seconds(1)) {
        std::unique_lock lock(s.wake_mutex);
        s.idle.store(true, std::memory_order_release);
        s.wake.wait(lock, [&] {
          return !s.idle.load(std::memory_order_acquire) || s.armed_at.load(std::memory_order_acquire) != 0;
        });
        s.idle.store(false, std::memory_order_release);
        idle_since.reset();
        continue;
      }
      // A hurry wakes the poll: its frame's first sample is due 4 ms after the arm.
      std::unique_lock lock(s.wake_mutex);
      s.wake.wait_for(lock, kPoll, [&] { return s.armed_at.load(std::memory_order_acquire) != 0; });
      continue;
    }
    const std::uint64_t generation = s.generation.load(std::memory_order_acquire);
    if (generation != seen || taken == 0) {
      taken = 0;
      seen = generation;
      deadline = armed + static_cast<std::uint64_t>(s.delay_us.load(std::memory_order_acquire)) * 1000;
    }
    const std::uint64_t now = now_ns(s);
    if (now < deadline || taken >= kPerArm) {
      if (taken >= kPerArm) {
        std::this_thread::sleep_for(kPoll);
      } else {
        sleep_until_ns(s, std::min(deadline, now + 2'000'000));  // a hurry lowers the deadline
      }
      idle_since.reset();
      continue;
    }
    if (auto got = sample(s, generation, armed, now)) {
      const std::lock_guard lock(s.store_mutex);
      if (s.store.size() >= kStore) s.store.clear();
      s.store.emplace_back(generation, std::move(*got));
      s.sampled.store(true, std::memory_order_release);
    }
    ++taken;
    deadline = now_ns(s) + kEveryNs;
    if (s.armed_at.load(std::memory_order_acquire) == 0) idle_since = Clock::now();
  }
}

// The watchdog, started by the first arm: none when the stack or the thread could not be had.
Shared* start() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return nullptr;
  void* low = nullptr;
  std::size_t size = 0;
  const bool read = pthread_attr_getstack(&attributes, &low, &size) == 0;
  pthread_attr_destroy(&attributes);
  const auto lo = reinterpret_cast<std::uintptr_t>(low);
  if (!read || size == 0) return nullptr;
  auto* s = new Shared;
  s->tid = static_cast<pid_t>(syscall(SYS_gettid));
  s->stack_lo = lo;
  s->stack_hi = lo + size;
  if (pthread_getcpuclockid(pthread_self(), &s->cpu_clock) != 0) {
    delete s;
    return nullptr;
  }
  the_shared = s;
  struct sigaction action{};
  action.sa_sigaction = on_sample;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (sigaction(sample_signal(), &action, nullptr) != 0) return nullptr;
  auto thread = base::try_spawn("kivra-watchdog", [s] { run(*s); });
  if (!thread) return nullptr;
  thread->detach();
  return s;
}

// 0 undecided, 1 this thread is watched, 2 it is not.
thread_local std::uint8_t registration = 0;

Shared* watched() {
  static Shared* const watchdog = start();
  if (registration == 0) {
    registration = watchdog != nullptr && watchdog->tid == static_cast<pid_t>(syscall(SYS_gettid)) ? 1 : 2;
  }
  return registration == 1 ? watchdog : nullptr;
}

void wake(Shared& s) {
  {
    const std::lock_guard lock(s.wake_mutex);
    s.idle.store(false, std::memory_order_release);
  }
  s.wake.notify_one();
}

}  // namespace

namespace mac {

void arm() {
  Shared* s = watched();
  if (s == nullptr) return;
  s->generation.fetch_add(1, std::memory_order_acq_rel);
  s->delay_us.store(kDelayUs, std::memory_order_release);
  s->armed_at.store(now_ns(*s), std::memory_order_release);
  if (s->idle.load(std::memory_order_acquire)) wake(*s);
}

void hurry() {
  Shared* s = watched();
  if (s == nullptr) return;
  std::uint32_t delay = s->delay_us.load(std::memory_order_acquire);
  while (delay > kHurryUs && !s->delay_us.compare_exchange_weak(delay, kHurryUs, std::memory_order_acq_rel)) {
  }
  wake(*s);
}

std::optional<Stacks> disarm() {
  Shared* s = registration == 1 ? the_shared : nullptr;
  if (s == nullptr) return std::nullopt;
  s->armed_at.store(0, std::memory_order_release);
  if (!s->sampled.exchange(false, std::memory_order_acq_rel)) return std::nullopt;
  const std::uint64_t generation = s->generation.load(std::memory_order_acquire);
  std::vector<Sampled> kept;
  {
    const std::lock_guard lock(s->store_mutex);
    for (auto& [g, sampled] : s->store) {
      if (g == generation) kept.push_back(std::move(sampled));
    }
    s->store.clear();
  }
  return Stacks::of(kept);
}

}  // namespace mac

}  // namespace watchdog

}  // namespace kivra::tooling::interaction
