#include <gtest/gtest.h>

#include <memory>

#include "kivra/memo/memo.hpp"
#include "kivra/testing/harness.hpp"

namespace kivra::runtime {
namespace {

// A memoised card the commit takes over unchanged every time, beside a secret the state reveals.
struct SecretBesideMemo {
  el::El card;
  bool revealed = false;
  SecretBesideMemo() {
    auto shared = std::make_shared<memo::Shared>();
    shared->children.push_back(el::group().key("x").h(10).bg({1, 0, 0, 1}));
    card = el::group().key("card").column();
    card.memo_shared = shared;
    auto built = std::make_shared<memo::Built>();
    built->record = true;
    built->key = 7;
    built->element = std::make_shared<const el::El>(card);
    card.memo_built = built;
  }
};

el::El secret_beside_memo_view(SecretBesideMemo& s) {
  el::El secret = el::text("hunter2").key("secret");
  secret.text_part->concealed = true;
  secret.text_part->reveal = s.revealed;
  return el::group().column().child(el::El(s.card)).child(std::move(secret));
}

// Runs the commit unchanged, compared node by node only where a secret was just revealed.
TEST(SecretReveal, ACommitThatRevealsASecretPassesOverNoRunItFoundUnchanged) {
  struct Step {
    bool revealed;
    bool clean;  // the memoised card is passed over as unchanged
  };
  testing::Harness<SecretBesideMemo> h(SecretBesideMemo{}, secret_beside_memo_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  for (const Step step : {Step{false, true}, Step{true, false}, Step{true, true}, Step{false, true}}) {
    h.state().revealed = step.revealed;
    r.request_rebuild();
    h.advance(0.01);
    EXPECT_EQ(!r.commit().clean_spans.empty(), step.clean) << step.revealed;
  }
}

}  // namespace
}  // namespace kivra::runtime
