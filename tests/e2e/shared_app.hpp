#pragma once
// For the suites whose tests share one running app: whether a later test of the current suite
// that shares it is still to run, so that the current one leaves the app running for it.

#include <gtest/gtest.h>

#include <string>

inline bool shared_test_follows(bool (*shares)(const std::string&)) {
  const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
  const auto* current = ::testing::UnitTest::GetInstance()->current_test_info();
  bool after = false;
  for (int i = 0; i < suite->total_test_count(); ++i) {
    const auto* test = suite->GetTestInfo(i);
    if (test == current) {
      after = true;
    } else if (after && test->should_run() && shares(test->name())) {
      return true;
    }
  }
  return false;
}
