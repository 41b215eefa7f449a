#pragma once
// One setting as read through control: its value, kind, accepted words, description and whether
// it may be changed and does anything here. Only the record and its JSON form live here.

#include <string>
#include <vector>

#include "base/json.hpp"

namespace tavrin::control {

struct SettingValue {
  std::string key;
  base::json::Value value;  // null when the setting is not set
  std::string kind;         // the wire name of the key's kind
  std::vector<std::string> choices;
  bool writable = false;
  std::string about;
  bool available = true;
  friend bool operator==(const SettingValue&, const SettingValue&) = default;
};

constexpr auto json_record(base::json::For<SettingValue>) {
  using base::json::field;
  using R = SettingValue;
  return base::json::record<R>("SettingValue", field("key", &R::key).required(),
                               field("value", &R::value).required(), field("kind", &R::kind).required(),
                               field("choices", &R::choices).skip_if_empty(),
                               field("writable", &R::writable).required(), field("about", &R::about).required(),
                               field("available", &R::available));
}

}  // namespace tavrin::control
