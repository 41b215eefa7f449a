// The translations of the interface texts, keyed by the exact English text. A text that has no
// row here is shown in English.

#include <array>

#include "desktop/i18n.hpp"

namespace tavrin::desktop::i18n {

namespace {

constexpr std::array<TranslationPair, 1> kEstonian{{
    {"{app} call — {clock}", "Kõne: {app} — {clock}"},
}};

constexpr std::array<TranslationPair, 0> kRussian{};

constexpr std::array<SharedTranslation, 6> kShared{{
    {"Auto", "Automaatne", "Авто"},
    {"Labs", "Katsetused", "Лаборатория"},
    {"Meeting — {}", "Koosolek — {}", "Встреча — {}"},
    {"Pause", "Paus", "Пауза"},
    {"Sign out", "Logi välja", "Выйти"},
    {"Today", "Täna", "Сегодня"},
}};

}  // namespace

std::span<const TranslationPair> estonian_pairs() { return kEstonian; }
std::span<const TranslationPair> russian_pairs() { return kRussian; }
std::span<const SharedTranslation> shared_rows() { return kShared; }

}  // namespace tavrin::desktop::i18n
