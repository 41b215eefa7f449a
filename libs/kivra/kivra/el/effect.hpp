#pragma once
// An element's effect slot, compared by value.

namespace kivra::el::effect {

struct EffectSlot {
  float amount = 0.0F;
  float params[4] = {0.0F, 0.0F, 0.0F, 0.0F};
  bool flag = false;
  bool operator==(const EffectSlot& o) const {
    return amount == o.amount && params[0] == o.params[0] && params[1] == o.params[1] && params[2] == o.params[2] &&
           params[3] == o.params[3] && flag == o.flag;
  }
};

}  // namespace kivra::el::effect
