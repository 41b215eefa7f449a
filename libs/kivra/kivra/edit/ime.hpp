#pragma once
// One input-method event as the window layer hands it to the focused field's editor. Its text may
// be a secret's: it lives in wiping memory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "kivra/text/secret_string.hpp"

namespace kivra::edit::ime {

struct Ime {
  // `Enabled` and `Disabled` carry no text and change nothing but the typing step.
  enum class Kind : std::uint8_t { Preedit, Commit, Enabled, Disabled };
  Kind kind = Kind::Preedit;
  SecretString text;
  std::optional<std::pair<std::size_t, std::size_t>> cursor;  // inside `text`, for a pre-edit

  static Ime preedit(std::string_view text, std::optional<std::pair<std::size_t, std::size_t>> cursor = std::nullopt) {
    return {Kind::Preedit, SecretString(text), cursor};
  }
  static Ime commit(std::string_view text) { return {Kind::Commit, SecretString(text), std::nullopt}; }
};

}  // namespace kivra::edit::ime
