// Finding an agent's adapter, and the failures users see.

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "app_settings/agents.hpp"
#include "desktop/acp/acp.hpp"
#include "desktop/acp/acp_filter.hpp"

namespace tavrin::desktop::acp {

namespace {

namespace fs = std::filesystem;
constexpr const char* kDiscoveryTarget = "tavrin::desktop::acp";

struct Adapter {
  std::vector<std::string_view> names;
  std::vector<std::string_view> args;
  std::string_view package;  // empty: none
  // The npx start runs exactly this version, so that a changed package under the same name never
  // runs unasked; npm checks the tarball against the registry's integrity record.
  std::string_view version;  // empty: none known
};

const Adapter& adapter_of(Agent agent) {
  static const Adapter kAdapters[] = {
      {{"claude-agent-acp", "claude-code-acp"}, {}, "@agentclientprotocol/claude-agent-acp", "0.101.0"},
      {{"codex-acp"}, {}, "@agentclientprotocol/codex-acp", "2.13.0"},
      {{"rozodedu"}, {"acp"}, "rozodedu-ai", ""},
      {{"copilot"}, {"--acp", "--effort=low"}, "@github/copilot", "1.0.102"},
      {{"cursor-agent", "agent"}, {"acp"}, "", ""},
  };
  return kAdapters[static_cast<std::size_t>(agent)];
}

std::mutex& fixed_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<fs::path>& fixed_list() {
  // Homebrew on Linux keeps its programs where macOS has /opt/homebrew.
  static std::vector<fs::path> folders = {"/home/linuxbrew/.linuxbrew/bin", "/usr/local/bin", "/usr/bin", "/bin"};
  return folders;
}

// The version folders of `parent`, highest first, each joined with `below`.
void add_versions(std::vector<fs::path>& out, const fs::path& parent, const fs::path& below) {
  struct Entry {
    std::vector<std::uint64_t> parts;
    fs::path path;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::string_view rest = name;
    while (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
    Entry entry{{}, it->path() / below};
    for (std::size_t start = 0;;) {
      const auto dot = rest.find('.', start);
      const auto part = rest.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
      std::uint64_t number = 0;
      bool digits = !part.empty() && part.size() < 20;
      for (char c : part) digits = digits && c >= '0' && c <= '9';
      if (digits) for (char c : part) number = number * 10 + static_cast<std::uint64_t>(c - '0');
      entry.parts.push_back(number);
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    entries.push_back(std::move(entry));
  }
  // Part by part; a longer list wins a tie.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.parts > b.parts; });
  for (auto& entry : entries) out.push_back(std::move(entry.path));
}

bool is_executable(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0111) != 0;
}

// The first executable `name` in the folders; with `agent`, only one that belongs to it.
std::optional<fs::path> find_in(const std::vector<fs::path>& folders, std::string_view name,
                                std::optional<Agent> agent = std::nullopt) {
  for (const auto& folder : folders) {
    const auto candidate = folder / name;
    if (is_executable(candidate) && (!agent || accepts(*agent, candidate))) return candidate;
  }
  return std::nullopt;
}

// The program's folder, then every search folder; empty when one holds a ":".
std::string child_path(const fs::path& program, const std::vector<fs::path>& folders) {
  std::string joined = program.parent_path().string();
  for (const auto& folder : folders) joined += ":" + folder.string();
  const bool separable = program.parent_path().string().find(':') == std::string::npos &&
                         std::none_of(folders.begin(), folders.end(),
                                      [](const fs::path& f) { return f.string().find(':') != std::string::npos; });
  return separable ? joined : std::string();
}

}  // namespace

std::string_view display_name(Agent agent) {
  static constexpr std::string_view kNames[] = {"Claude", "Codex", "RozoDedu", "GitHub Copilot", "Cursor"};
  return kNames[static_cast<std::size_t>(agent)];
}

std::string AgentFailure::text() const {
  switch (kind) {
    case Kind::NotInstalled: return "the ACP adapter isn't installed and npx wasn't found";
    case Kind::NotFound: return detail + " wasn't found";
    case Kind::NotSignedIn: return "the agent isn't signed in";
    case Kind::TimedOut: return "the agent didn't answer in time";
    case Kind::Other: return detail;
  }
  return detail;
}

bool looks_signed_out(bool from_rpc, std::int64_t code, std::string_view text) {
  if (from_rpc && code == -32000) return true;
  const std::string lower = base::unicode::ascii_lower(text);
  static constexpr std::string_view kWords[] = {"auth",       "log in",      "login",       "sign in",
                                                "api key",    "credential",  "unauthorized"};
  return std::any_of(std::begin(kWords), std::end(kWords),
                     [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

AgentFailure failure_from_error(const AcpError& error) {
  using Kind = AgentFailure::Kind;
  if (error.kind == AcpError::Kind::Rpc && looks_signed_out(true, error.code, error.detail)) return {Kind::NotSignedIn, {}};
  if (error.kind == AcpError::Kind::Exited && looks_signed_out(false, 0, error.detail)) return {Kind::NotSignedIn, {}};
  if (error.kind == AcpError::Kind::TimedOut) return {Kind::TimedOut, {}};
  std::string text = error.text();
  if (base::unicode::char_count(text) > 600) text = std::string(base::unicode::first_chars(text, 600)) + "…";
  return {Kind::Other, std::move(text)};
}

const std::vector<fs::path>& fixed_folders() {
  std::lock_guard lock(fixed_mutex());
  return fixed_list();
}

void set_fixed_folders(std::vector<fs::path> folders) {
  std::lock_guard lock(fixed_mutex());
  fixed_list() = std::move(folders);
}

std::vector<fs::path> search_folders() {
  std::vector<fs::path> candidates;
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest = path;
    for (;;) {
      const auto colon = rest.find(':');
      const fs::path entry(std::string(rest.substr(0, colon)));
      // A relative entry ("", ".", "bin") would start whatever the app's working folder holds.
      if (entry.is_absolute()) candidates.push_back(entry);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  const char* home_text = std::getenv("HOME");
  if (home_text && fs::path(home_text).is_absolute()) {
    const fs::path home(home_text);
    for (const char* below : {".local/bin", ".npm-global/bin", ".npm/bin", ".bun/bin", ".volta/bin", ".local/share/pnpm",
                              ".asdf/shims", ".local/share/mise/shims", ".rozodedu/bin"})
      candidates.push_back(home / below);
    add_versions(candidates, home / ".nvm/versions/node", "bin");
    add_versions(candidates, home / ".local/share/fnm/node-versions", "installation/bin");
  }
  {
    std::lock_guard lock(fixed_mutex());
    candidates.insert(candidates.end(), fixed_list().begin(), fixed_list().end());
  }
  std::vector<fs::path> folders;
  for (auto& candidate : candidates) {
    std::error_code ec;
    if (!fs::is_directory(candidate, ec)) continue;
    if (std::find(folders.begin(), folders.end(), candidate) == folders.end()) folders.push_back(std::move(candidate));
  }
  return folders;
}

std::optional<std::string_view> pinned_version(Agent agent) {
  const auto& adapter = adapter_of(agent);
  if (adapter.package.empty() || adapter.version.empty()) return std::nullopt;
  return adapter.version;
}

std::expected<AgentCommand, AgentFailure> discover_agents(Agent agent, const std::optional<std::string>& configured,
                                                          const std::optional<std::string>& version) {
  const auto folders = search_folders();
  const auto& adapter = adapter_of(agent);
  const std::string_view trimmed = configured ? base::unicode::trim_ascii(*configured) : std::string_view();
  if (!trimmed.empty()) {
    std::vector<std::string> words;
    for (std::size_t at = 0; at < trimmed.size();) {
      const auto start = trimmed.find_first_not_of(base::unicode::kAsciiWhiteSpace, at);
      if (start == std::string_view::npos) break;
      const auto end = std::min(trimmed.find_first_of(base::unicode::kAsciiWhiteSpace, start), trimmed.size());
      words.emplace_back(trimmed.substr(start, end - start));
      at = end;
    }
    const std::string& word = words.front();
    std::optional<fs::path> program;
    if (word.find_first_of("/\\") != std::string::npos) {
      if (is_executable(word)) program = fs::path(word);
    } else {
      program = find_in(folders, word);
    }
    if (!program) return std::unexpected(AgentFailure{AgentFailure::Kind::NotFound, word});
    AgentCommand command{*program, std::vector<std::string>(words.begin() + 1, words.end()),
                         child_path(*program, folders),
                         base::unicode::ascii_lower(program->stem().string()) == "npx"};
    return command;
  }
  for (const auto name : adapter.names) {
    if (auto program = find_in(folders, name, agent)) {
      return AgentCommand{*program, std::vector<std::string>(adapter.args.begin(), adapter.args.end()),
                          child_path(*program, folders), false};
    }
  }
  // The version the settings name, else the pinned one; without either npx runs nothing.
  std::string pinned = version ? std::string(base::unicode::trim_ascii(*version)) : std::string();
  if (pinned.empty()) pinned = std::string(pinned_version(agent).value_or(""));
  if (!adapter.package.empty() && !pinned.empty()) {
    if (auto npx = find_in(folders, "npx")) {
      const std::string spec = std::string(adapter.package) + "@" + pinned;
      BASE_INFO(kDiscoveryTarget, "running an ACP adapter through npx", {"agent", display_name(agent)}, {"package", spec});
      std::vector<std::string> args{"--yes", spec};
      args.insert(args.end(), adapter.args.begin(), adapter.args.end());
      return AgentCommand{*npx, std::move(args), child_path(*npx, folders), true};
    }
  }
  return std::unexpected(AgentFailure{AgentFailure::Kind::NotInstalled, {}});
}

std::string command_line(const AgentCommand& command) {
  std::string line = command.program.string();
  for (const auto& arg : command.args) line += " " + arg;
  return line;
}

std::string install_command(Agent agent, std::string_view cursor_address) {
  const auto& adapter = adapter_of(agent);
  if (adapter.package.empty()) return "curl " + std::string(cursor_address) + " -fsS | bash";
  return "npm install -g " + std::string(adapter.package);
}

bool is_install_address(std::string_view address) {
  constexpr std::string_view kScheme = "https://";
  if (!address.starts_with(kScheme) || address.size() == kScheme.size() || address[kScheme.size()] == '/') return false;
  return std::ranges::all_of(address, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~:/%@+=,").find(c) != std::string_view::npos;
  });
}

std::string install_command_from_settings(Agent agent) {
  const auto applied = app_settings::agents::snapshot();
  const auto& address = applied ? applied->agents.cursor.install_address : std::nullopt;
  if (address && is_install_address(*address)) return install_command(agent, *address);
  return install_command(agent);
}

}  // namespace tavrin::desktop::acp
