// The policy groups of the settings record, checked against the Labs feature table: DisableLabs
// forces off exactly one switch per Labs feature.

#include <gtest/gtest.h>

#include <set>

#include "app_settings/policy_fields.hpp"
#include "app_settings/settings.hpp"
#include "labs/labs.hpp"

namespace tavrin::app_settings {
namespace {

TEST(PolicyFields, EachGroupForcesItsFieldsOff) {
  AppSettings settings;
  for (std::size_t i = 0; i < labs::FEATURE_COUNT; ++i) {
    labs::set_feature_value(static_cast<labs::LabsFeature>(i), settings, true);
  }
  settings.meetings.enabled = true;
  settings.capture.enabled = true;
  settings.meetings.summaries = MeetingSummaries::agent;

  // DisableLabs: one field per Labs feature, each its own.
  const auto fields = policy_fields(settings, 3);
  EXPECT_EQ(fields.size(), labs::FEATURE_COUNT);
  EXPECT_EQ(std::set<bool*>(fields.begin(), fields.end()).size(), labs::FEATURE_COUNT);
  AppSettings labs_off = settings;
  impose_policy(labs_off, policy::DISABLE_LABS);
  for (std::size_t i = 0; i < labs::FEATURE_COUNT; ++i) {
    EXPECT_FALSE(labs::feature_value(static_cast<labs::LabsFeature>(i), labs_off)) << labs::FEATURES[i].id;
  }
  EXPECT_TRUE(labs_off.meetings.enabled);
  EXPECT_TRUE(labs_off.capture.enabled);

  AppSettings annotate_off = settings;
  impose_policy(annotate_off, policy::DISABLE_ANNOTATE);
  EXPECT_FALSE(annotate_off.capture.enabled);
  EXPECT_FALSE(annotate_off.labs.annotate_replay);
  EXPECT_TRUE(annotate_off.labs.screenshots);

  EXPECT_TRUE(policy_fields(settings, 2).empty());
  AppSettings agents_off = settings;
  impose_policy(agents_off, policy::DISABLE_AGENT_PROCESSING);
  EXPECT_EQ(agents_off.meetings.summaries, MeetingSummaries::off);

  // What the policy hid comes back from the stored record.
  AppSettings stored = settings;
  restore_policy_fields(labs_off, stored, policy::DISABLE_LABS);
  EXPECT_TRUE(labs_off.labs.copy_only);
  EXPECT_TRUE(labs_off.paste_with_shift);
  restore_policy_fields(agents_off, stored, policy::DISABLE_AGENT_PROCESSING);
  EXPECT_EQ(agents_off.meetings.summaries, MeetingSummaries::agent);
}

TEST(PolicyFields, TheLabsListIsFixedAndDisableLabsForcesItOff) {
  AppSettings settings;
  const auto first = labs_policy_fields(settings);
  ASSERT_EQ(first.size(), 37u);
  EXPECT_EQ(labs_policy_fields(settings), first);
  EXPECT_EQ(policy_fields(settings, 3), first);
  for (bool* field : first) *field = true;
  impose_policy(settings, policy::DISABLE_LABS);
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_FALSE(*first[i]) << i;
}

TEST(PolicyFields, PolicyGroupOfAFeature) {
  const auto both = policy::DISABLE_ANNOTATE | policy::DISABLE_LABS;
  EXPECT_EQ(labs::policy_group(36, both), 1);
  EXPECT_EQ(labs::policy_group(24, both), 3);
  EXPECT_EQ(labs::policy_group(0, policy::DISABLE_LABS), 3);
  EXPECT_EQ(labs::policy_group(36, policy::DISABLE_ANNOTATE), 1);
  EXPECT_EQ(labs::policy_group(24, policy::DISABLE_ANNOTATE), std::nullopt);
  EXPECT_EQ(labs::policy_group(36, policy::PolicyFlags{}), std::nullopt);
}

}  // namespace
}  // namespace tavrin::app_settings
