#include "kivra/el/visual.hpp"

namespace kivra::el::visual {

const VisualCold& default_cold() {
  static const VisualCold cold;
  return cold;
}

}  // namespace kivra::el::visual
