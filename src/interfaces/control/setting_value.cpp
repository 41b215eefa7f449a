#include "control/setting_value.hpp"

#include "base/json_record.hpp"

namespace tavrin::control {

const base::json::Record<SettingValue>& json_record(base::json::For<SettingValue>) {
  using base::json::field;
  using R = SettingValue;
  static const auto record =
      base::json::record<R>("SettingValue", field("key", &R::key).required(), field("value", &R::value).required(),
                            field("kind", &R::kind).required(), field("choices", &R::choices).skip_if_empty(),
                            field("writable", &R::writable).required(), field("about", &R::about).required(),
                            field("available", &R::available));
  return record;
}

}  // namespace tavrin::control
