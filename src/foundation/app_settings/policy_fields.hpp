#pragma once
// The settings that the administrator policy forces off, one group per policy flag.

#include <cstddef>
#include <vector>

#include "app_settings/settings.hpp"
#include "policy/policy.hpp"

namespace tavrin::app_settings {

// The policy groups in bit order: DisableMeetings, DisableAnnotate, DisableAgentProcessing,
// DisableLabs.
inline constexpr std::size_t kPolicyGroups = 4;

// The boolean fields that group `group` forces to false, in a fixed order (for DisableLabs the
// order of the Labs features).
std::vector<bool*> policy_fields(AppSettings& settings, std::size_t group);

// The 37 switches DisableLabs governs, always the same ones in the same order: the Labs section's
// and four others of the settings record. Group 3 of `policy_fields`.
std::vector<bool*> labs_policy_fields(AppSettings& settings);

// Forces off what the set flags disable; with DisableAgentProcessing, meeting notes written by
// an agent become off.
void impose_policy(AppSettings& settings, policy::PolicyFlags flags);

// Gives the fields governed by the set flags their values from `stored`, so that what the policy
// hides in memory is not lost from the file.
void restore_policy_fields(AppSettings& settings, AppSettings& stored, policy::PolicyFlags flags);

}  // namespace tavrin::app_settings
