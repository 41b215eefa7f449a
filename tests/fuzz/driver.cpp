// A small coverage-guided fuzzer for libFuzzer-style entry points (LLVMFuzzerTestOneInput).
//
// Debian 12's clang cannot compile the std::expected of its libstdc++, so libFuzzer's own
// instrumentation is out of reach; g++ offers `-fsanitize-coverage=trace-pc`, which calls
// __sanitizer_cov_trace_pc at every basic block. This driver turns those calls into an
// AFL-style edge map and keeps an input whenever it reaches an edge (or an edge count bucket)
// not seen before. The entry points stay libFuzzer's, so a newer clang can run them unchanged.
//
//   fuzz_x [-runs=N] [-seed=S] [-max_len=L] [-timeout=SECONDS] [-dict=FILE] [CORPUS_DIR|FILE ...]

#include <sanitizer/common_interface_defs.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

constexpr std::size_t kMapSize = 1 << 16;
// Plain arrays: the unsanitized functions below that index them cannot inline std::array's
// (sanitized) operator[].
std::uint8_t edges[kMapSize];  // hit counts of this run
std::uint8_t seen[kMapSize];   // buckets seen over all runs
thread_local std::uintptr_t previous = 0;

// The input being run, kept where the crash and time-out reports can reach it.
std::vector<std::uint8_t> current;

__attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) std::uint8_t bucket(std::uint8_t count) {
  if (count == 0) return 0;
  if (count <= 3) return count == 3 ? 4 : count;
  if (count <= 7) return 8;
  if (count <= 15) return 16;
  if (count <= 31) return 32;
  if (count <= 127) return 64;
  return 128;
}

__attribute__((no_sanitize_coverage)) void save_current(const char* kind) {
  const std::string name = std::string(kind) + "-" + std::to_string(std::hash<std::string>{}(
                                                          std::string(current.begin(), current.end())));
  if (std::FILE* f = std::fopen(name.c_str(), "wb")) {
    std::fwrite(current.data(), 1, current.size(), f);
    std::fclose(f);
    std::fprintf(stderr, "fuzz: the input was written to %s\n", name.c_str());
  }
}

__attribute__((no_sanitize_coverage)) void on_death() { save_current("crash"); }

// A trap, an abort or a fault that the sanitizer does not report: keep the input, then die
// of the same signal so the exit status tells what happened.
__attribute__((no_sanitize_coverage)) void on_fatal_signal(int number) {
  static const char message[] = "fuzz: the entry point died of a signal\n";
  (void)!::write(STDERR_FILENO, message, sizeof message - 1);
  save_current("crash");
  ::signal(number, SIG_DFL);
  ::raise(number);
}

__attribute__((no_sanitize_coverage)) void on_alarm(int) {
  static const char message[] = "fuzz: an input ran past the time limit\n";
  (void)!::write(STDERR_FILENO, message, sizeof message - 1);
  save_current("timeout");
  std::_Exit(70);
}

struct Options {
  std::uint64_t runs = 10000;
  std::uint64_t seed = 1;
  std::size_t max_len = 4096;
  unsigned timeout = 10;
  std::vector<std::string> dictionary;
  std::vector<std::filesystem::path> inputs;
};

// A dictionary file holds one token a line, optionally as name="token" (libFuzzer's form).
std::vector<std::string> read_dictionary(const std::filesystem::path& path) {
  std::vector<std::string> tokens;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const auto open = line.find('"');
    const auto close = line.rfind('"');
    if (open == std::string::npos || close <= open) continue;
    std::string token;
    for (std::size_t i = open + 1; i < close; ++i) {
      if (line[i] == '\\' && i + 1 < close) {
        ++i;
        if (line[i] == 'x' && i + 2 < close) {
          token += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
          i += 2;
          continue;
        }
      }
      token += line[i];
    }
    tokens.push_back(token);
  }
  return tokens;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* name) { return a.substr(std::strlen(name)); };
    if (a.rfind("-runs=", 0) == 0) o.runs = std::stoull(value("-runs="));
    else if (a.rfind("-seed=", 0) == 0) o.seed = std::stoull(value("-seed="));
    else if (a.rfind("-max_len=", 0) == 0) o.max_len = std::stoull(value("-max_len="));
    else if (a.rfind("-timeout=", 0) == 0) o.timeout = static_cast<unsigned>(std::stoul(value("-timeout=")));
    else if (a.rfind("-dict=", 0) == 0) o.dictionary = read_dictionary(value("-dict="));
    else if (!a.empty() && a[0] == '-') std::fprintf(stderr, "fuzz: ignoring the unknown option %s\n", a.c_str());
    else o.inputs.emplace_back(a);
  }
  return o;
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Folds this run's hit counts into the buckets seen so far; returns whether any is new. It runs
// after every input over the whole map, most of which stays zero: whole words of zeros are
// skipped, and the sanitizers' checks are left out, since every index is within the two maps.
__attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) bool merge_edges() {
  bool fresh = false;
  for (std::size_t word = 0; word < kMapSize; word += sizeof(std::uint64_t)) {
    std::uint64_t hits;
    std::memcpy(&hits, &edges[word], sizeof hits);
    if (hits == 0) continue;
    for (std::size_t i = word; i < word + sizeof(std::uint64_t); ++i) {
      const std::uint8_t b = bucket(edges[i]);
      if (b != 0 && (seen[i] & b) == 0) {
        seen[i] |= b;
        fresh = true;
      }
    }
  }
  return fresh;
}

// Runs one input; returns whether it reached coverage not seen before.
__attribute__((no_sanitize_coverage)) bool run(const std::vector<std::uint8_t>& input, unsigned timeout) {
  current = input;
  std::memset(edges, 0, sizeof edges);
  previous = 0;
  ::alarm(timeout);
  // A copy of exactly `size` bytes, so that reading past the end is caught by the sanitizer.
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[std::max<std::size_t>(input.size(), 1)]);
  if (!input.empty()) std::memcpy(exact.get(), input.data(), input.size());
  LLVMFuzzerTestOneInput(exact.get(), input.size());
  ::alarm(0);
  return merge_edges();
}

class Mutator {
 public:
  Mutator(std::uint64_t seed, const std::vector<std::string>& dictionary, std::size_t max_len)
      : random_(seed), dictionary_(dictionary), max_len_(max_len) {}

  std::vector<std::uint8_t> mutate(std::vector<std::uint8_t> data, const std::vector<std::vector<std::uint8_t>>& corpus) {
    const int steps = 1 + static_cast<int>(below(4));
    for (int s = 0; s < steps; ++s) step(data, corpus);
    if (data.size() > max_len_) data.resize(max_len_);
    return data;
  }

 private:
  std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  void step(std::vector<std::uint8_t>& d, const std::vector<std::vector<std::uint8_t>>& corpus) {
    static constexpr std::uint8_t kInteresting[] = {0, 1, 0x7f, 0x80, 0xff, '"', '\\', '{', '}', '[', ']', ',', ':', '-', '0', '9', 'e', '.', ' ', '\n'};
    switch (below(11)) {
      case 0:  // flip a bit
        if (!d.empty()) d[below(d.size())] ^= static_cast<std::uint8_t>(1u << below(8));
        break;
      case 1:  // set an interesting byte
        if (!d.empty()) d[below(d.size())] = kInteresting[below(sizeof kInteresting)];
        break;
      case 2:  // insert an interesting byte
        d.insert(d.begin() + static_cast<long>(below(d.size() + 1)), kInteresting[below(sizeof kInteresting)]);
        break;
      case 3:  // delete a range
        if (!d.empty()) {
          const std::size_t at = below(d.size());
          const std::size_t n = 1 + below(std::min<std::size_t>(16, d.size() - at));
          d.erase(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + n));
        }
        break;
      case 4:  // duplicate a range
        if (!d.empty()) {
          const std::size_t at = below(d.size());
          const std::size_t n = 1 + below(std::min<std::size_t>(32, d.size() - at));
          std::vector<std::uint8_t> piece(d.begin() + static_cast<long>(at), d.begin() + static_cast<long>(at + n));
          d.insert(d.begin() + static_cast<long>(below(d.size() + 1)), piece.begin(), piece.end());
        }
        break;
      case 5:  // insert a dictionary token
      case 6:
        if (!dictionary_.empty()) {
          const auto& token = dictionary_[below(dictionary_.size())];
          d.insert(d.begin() + static_cast<long>(below(d.size() + 1)), token.begin(), token.end());
        }
        break;
      case 8:  // set a random byte
        if (!d.empty()) d[below(d.size())] = static_cast<std::uint8_t>(below(256));
        break;
      case 9:  // insert a random byte
        d.insert(d.begin() + static_cast<long>(below(d.size() + 1)), static_cast<std::uint8_t>(below(256)));
        break;
      case 10:  // add or subtract a little
        if (!d.empty()) d[below(d.size())] += static_cast<std::uint8_t>(below(35) - 17);
        break;
      case 7:  // splice with another corpus entry
        if (!corpus.empty()) {
          const auto& other = corpus[below(corpus.size())];
          if (!other.empty()) {
            const std::size_t from = below(other.size());
            const std::size_t n = 1 + below(other.size() - from);
            const std::size_t at = below(d.size() + 1);
            d.insert(d.begin() + static_cast<long>(at), other.begin() + static_cast<long>(from),
                     other.begin() + static_cast<long>(from + n));
          }
        }
        break;
    }
  }

  std::mt19937_64 random_;
  const std::vector<std::string>& dictionary_;
  std::size_t max_len_;
};

}  // namespace

// Called at every basic block of the explored code, so it is kept free of the sanitizers' checks:
// both indices are masked into the map.
extern "C" __attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  const std::uintptr_t location = (pc ^ (pc >> 16)) & (kMapSize - 1);
  ++edges[(location ^ previous) & (kMapSize - 1)];
  previous = location >> 1;
}

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  __sanitizer_set_death_callback(on_death);
  ::signal(SIGALRM, on_alarm);
  for (int number : {SIGILL, SIGABRT, SIGFPE, SIGBUS}) ::signal(number, on_fatal_signal);

  std::vector<std::vector<std::uint8_t>> corpus;
  for (const auto& input : options.inputs) {
    if (std::filesystem::is_directory(input)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(input))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());  // the same order on every machine
      for (const auto& f : files) corpus.push_back(read_bytes(f));
    } else {
      corpus.push_back(read_bytes(input));
    }
  }
  if (corpus.empty()) corpus.emplace_back();
  for (const auto& seed : corpus) run(seed, options.timeout);

  Mutator mutator(options.seed, options.dictionary, options.max_len);
  std::mt19937_64 pick(options.seed ^ 0x9e3779b97f4a7c15ull);
  std::uint64_t fresh = 0;
  for (std::uint64_t i = 0; i < options.runs; ++i) {
    const auto& parent = corpus[std::uniform_int_distribution<std::size_t>(0, corpus.size() - 1)(pick)];
    auto child = mutator.mutate(parent, corpus);
    if (run(child, options.timeout)) {
      corpus.push_back(std::move(child));
      ++fresh;
    }
  }
  const auto covered = std::count_if(std::begin(seen), std::end(seen), [](std::uint8_t b) { return b != 0; });
  std::printf("fuzz: %llu runs, %zu inputs kept (%llu new), %ld edges\n",
              static_cast<unsigned long long>(options.runs), corpus.size(), static_cast<unsigned long long>(fresh),
              static_cast<long>(covered));
  return 0;
}
