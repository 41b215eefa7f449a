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

const base::json::Record<SettingValue>& json_record(base::json::For<SettingValue>);

}  // namespace tavrin::control
