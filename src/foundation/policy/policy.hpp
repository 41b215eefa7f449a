#pragma once
// The administrator policy: features an organization switches off for every user of a machine.
// On Linux the policy is the root-owned file /etc/tavrin/policy.json; a key holding a boolean is
// forced to that value. Nothing in a user's own environment can set or lift it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tavrin::policy {

// One bit per managed key; all other bits are 0.
struct PolicyFlags {
  std::uint8_t bits = 0;

  constexpr bool has(PolicyFlags flag) const { return flag.bits != 0 && (bits & flag.bits) == flag.bits; }
  constexpr bool any() const { return bits != 0; }
  constexpr PolicyFlags operator|(PolicyFlags other) const { return {static_cast<std::uint8_t>(bits | other.bits)}; }
  constexpr bool operator==(const PolicyFlags&) const = default;
};

inline constexpr PolicyFlags DISABLE_MEETINGS{1};
inline constexpr PolicyFlags DISABLE_ANNOTATE{2};
inline constexpr PolicyFlags DISABLE_AGENT_PROCESSING{4};
inline constexpr PolicyFlags DISABLE_LABS{8};

struct PolicyKey {
  PolicyFlags flag;
  std::string_view name;
};

// The managed keys in bit order, which is also the order they are read and listed in.
inline constexpr std::array<PolicyKey, 4> POLICY_KEYS{{
    {DISABLE_MEETINGS, "DisableMeetings"},
    {DISABLE_ANNOTATE, "DisableAnnotate"},
    {DISABLE_AGENT_PROCESSING, "DisableAgentProcessing"},
    {DISABLE_LABS, "DisableLabs"},
}};

// Where the managed values come from; tests give a fake.
class PolicySource {
 public:
  virtual ~PolicySource() = default;
  // Whether an administrator fixed the key's value.
  virtual bool is_forced(std::string_view key) const = 0;
  // The key's value as a boolean; false when it has none.
  virtual bool boolean_value(std::string_view key) const = 0;
};

inline constexpr const char* POLICY_FILE = "/etc/tavrin/policy.json";

// The policy file, read once when constructed. A file that is missing holds no policy; one that
// is not a regular file owned by root and closed to writes by group and others, or is not a JSON
// object, is ignored with a warning. A key with a boolean value is forced; any other value is not.
class FilePolicySource final : public PolicySource {
 public:
  explicit FilePolicySource(const std::filesystem::path& path = POLICY_FILE);
  bool is_forced(std::string_view key) const override;
  bool boolean_value(std::string_view key) const override;

 private:
  std::map<std::string, bool, std::less<>> forced_;
};

// A policy laid over another, for end-to-end tests: a JSON object file read without the policy
// file's ownership checks, whose boolean keys count only where `under` forces nothing, so that a
// policy in force is never lifted. A file that is missing or not a JSON object adds nothing.
class LayeredPolicySource final : public PolicySource {
 public:
  LayeredPolicySource(std::unique_ptr<PolicySource> under, const std::filesystem::path& over);
  bool is_forced(std::string_view key) const override;
  bool boolean_value(std::string_view key) const override;

 private:
  std::unique_ptr<PolicySource> under_;
  std::map<std::string, bool, std::less<>> over_;
};

// Names the file a build with the developer channel lays over the policy file (see
// `LayeredPolicySource`); other builds never read it.
inline constexpr const char* TEST_POLICY_VARIABLE = "TAVRIN_TEST_POLICY";

// Reads the four keys now.
PolicyFlags read_managed(const PolicySource& source);
PolicyFlags read_managed();

// A write-once cell holding the flags of this process.
class ManagedCell {
 public:
  // The stored flags. The first call runs `read`, logs the flags when any is set and stores
  // them; concurrent first callers wait for it. Later calls return the stored flags.
  PolicyFlags get(const std::function<PolicyFlags()>& read);

 private:
  std::once_flag once_;
  PolicyFlags flags_;
};

inline ManagedCell MANAGED;

// The flags of this process, read from the policy file on first use. A policy installed while
// the app runs takes effect at the next start.
PolicyFlags managed();

// Whether DisableUpdates is true in `source`.
bool updates_disabled(const PolicySource& source);
// Whether the policy file disables updates, read once per process.
bool updates_disabled();

}  // namespace tavrin::policy
