#include "desktop/i18n.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "app_settings/apply.hpp"
#include "base/panic.hpp"
#include "base/unicode_text.hpp"

namespace tavrin::desktop::i18n {

namespace {

using Table = std::unordered_map<std::string_view, std::string_view>;

Table build_table(std::span<const TranslationPair> own, bool estonian) {
  Table table;
  table.reserve(own.size() + shared_rows().size());
  for (const auto& pair : own) table.emplace(pair.english, pair.translation);
  for (const auto& row : shared_rows()) table.emplace(row.english, estonian ? row.estonian : row.russian);
  return table;
}

// Each map is built at its language's first translation; static initialisation makes
// concurrent first callers wait for the one build.
const Table& estonian_table() {
  static const Table table = build_table(estonian_pairs(), true);
  return table;
}
const Table& russian_table() {
  static const Table table = build_table(russian_pairs(), false);
  return table;
}

void replace_all(std::string& text, std::string_view pattern, std::string_view value) {
  if (pattern.empty()) return;
  std::size_t at = 0;
  while ((at = text.find(pattern, at)) != std::string::npos) {
    text.replace(at, pattern.size(), value);
    at += value.size();  // the inserted value is not searched again by this pattern
  }
}

using base::unicode::ascii_lower;

// The locale without its encoding and modifier ("ru_RU.UTF-8" → "ru_RU").
std::string_view without_encoding(std::string_view locale) {
  return locale.substr(0, locale.find_first_of("@."));
}

// The language subtag, lower-cased ("et-EE" → "et").
std::string language_part(std::string_view locale) {
  const auto base = without_encoding(locale);
  return ascii_lower(base.substr(0, base.find_first_of("-_")));
}

// The fixed-point text of `value` as the standard formatting writes it.
std::string fixed(unsigned decimals, double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Room for any finite double: a sign, 309 integral digits, the point and the decimals.
  std::string out(decimals + 312, '\0');
  const auto end = std::to_chars(out.data(), out.data() + out.size(), value, std::chars_format::fixed,
                                 static_cast<int>(decimals));
  out.resize(static_cast<std::size_t>(end.ptr - out.data()));
  return out;
}

constexpr std::array<std::string_view, 7> kWeekdays[] = {
    {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
    {"Pühapäev", "Esmaspäev", "Teisipäev", "Kolmapäev", "Neljapäev", "Reede", "Laupäev"},
    {"Воскресенье", "Понедельник", "Вторник", "Среда", "Четверг", "Пятница", "Суббота"},
};
constexpr std::array<std::string_view, 12> kMonths[] = {
    {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
     "November", "December"},
    {"jaanuar", "veebruar", "märts", "aprill", "mai", "juuni", "juuli", "august", "september", "oktoober",
     "november", "detsember"},
    {"января", "февраля", "марта", "апреля", "мая", "июня", "июля", "августа", "сентября", "октября", "ноября",
     "декабря"},
};

// Templates by unit (seconds, minutes, hours, days) and language.
constexpr std::array<std::string_view, 3> kAgo[] = {
    {"{}s ago", "{} s tagasi", "{} с назад"},
    {"{}m ago", "{} min tagasi", "{} мин назад"},
    {"{}h ago", "{} h tagasi", "{} ч назад"},
    {"{}d ago", "{} p tagasi", "{} д назад"},
};

std::size_t index_of(UiLanguage language) { return static_cast<std::size_t>(language); }

const char* environment(const char* name) { return std::getenv(name); }

}  // namespace

UiLanguage language_of_code(std::string_view code) {
  if (code == "ru") return UiLanguage::russian;
  if (code == "et") return UiLanguage::estonian;
  return UiLanguage::english;
}

namespace {
thread_local bool ENGLISH_ON_THIS_THREAD = false;
}  // namespace

EnglishOnThisThread::EnglishOnThisThread() : before_(ENGLISH_ON_THIS_THREAD) { ENGLISH_ON_THIS_THREAD = true; }
EnglishOnThisThread::~EnglishOnThisThread() { ENGLISH_ON_THIS_THREAD = before_; }

std::string_view translate(std::string_view text) {
  if (ENGLISH_ON_THIS_THREAD) return text;
  const Table* table = nullptr;
  switch (UI_LANGUAGE.load(std::memory_order_relaxed)) {
    case UiLanguage::english: return text;
    case UiLanguage::estonian: table = &estonian_table(); break;
    case UiLanguage::russian: table = &russian_table(); break;
  }
  const auto found = table->find(text);
  return found == table->end() ? text : found->second;
}

std::string translate_with(std::string_view text, std::string_view argument) {
  std::string out(translate(text));
  replace_all(out, "{}", argument);
  return out;
}

std::string translate_named(std::string_view text, std::span<const NamedValue> values) {
  std::string out(translate(text));
  for (const auto& [name, value] : values) {
    replace_all(out, "{" + std::string(name) + "}", value);
  }
  return out;
}

std::string translate_named(std::string_view text, std::initializer_list<NamedValue> values) {
  return translate_named(text, std::span<const NamedValue>(values.begin(), values.size()));
}

namespace {

// The shaping-language listeners and the last tag handed to them, under one lock, so that a
// listener added while `set_language` runs sees every change once, in order.
struct ShapingListeners {
  std::mutex lock;
  std::vector<ShapingLanguageListener> listeners;
  bool set = false;
  std::optional<std::string> tag;
};

ShapingListeners& shaping_listeners() {
  static ShapingListeners listeners;
  return listeners;
}

std::optional<std::string_view> view_of(const std::optional<std::string>& tag) {
  return tag ? std::optional<std::string_view>(*tag) : std::nullopt;
}

}  // namespace

void set_language(std::optional<std::string_view> code) {
  const std::string locale = system_locale();
  const UiLanguage language = code ? language_of_code(*code) : language_of_code(language_part(locale));
  UI_LANGUAGE.store(language, std::memory_order_relaxed);
  // The shaping language follows the system, not the chosen interface language.
  auto& shaping = shaping_listeners();
  std::lock_guard guard(shaping.lock);
  shaping.set = true;
  shaping.tag = shaping_language(locale);
  for (const auto& listener : shaping.listeners) listener(view_of(shaping.tag));
}

void add_shaping_language_listener(ShapingLanguageListener listener) {
  auto& shaping = shaping_listeners();
  std::lock_guard guard(shaping.lock);
  if (shaping.set) listener(view_of(shaping.tag));
  shaping.listeners.push_back(std::move(listener));
}

std::string format_decimal(unsigned decimals, double value) {
  if (decimals > 0xFFFF) base::fatal("format_decimal: too many decimals");
  std::string out = fixed(decimals, value);
  if (UI_LANGUAGE.load(std::memory_order_relaxed) != UiLanguage::english) {
    for (char& c : out) {
      if (c == '.') c = ',';
    }
  }
  return out;
}

std::string relative_time(std::int64_t timestamp, std::int64_t now) {
  // Unsigned difference: with now at or after the timestamp it is exact for any two values.
  const std::uint64_t age = (now < 0 || timestamp > now)
                                ? 0
                                : static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(timestamp);
  std::size_t unit = 0;
  std::uint64_t count = 0;
  if (age < 60'000) {
    count = age / 1000;
  } else if (age < 3'600'000) {
    unit = 1;
    count = age / 60'000;
  } else if (age < 86'400'000) {
    unit = 2;
    count = age / 3'600'000;
  } else {
    unit = 3;
    count = age / 86'400'000;
  }
  std::string out(kAgo[unit][index_of(UI_LANGUAGE.load(std::memory_order_relaxed))]);
  replace_all(out, "{}", std::to_string(count));
  return out;
}

std::string relative_time(std::int64_t timestamp) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return relative_time(timestamp, static_cast<std::int64_t>(now));
}

std::string format_date(std::int32_t year, unsigned month, unsigned day, unsigned weekday) {
  const auto language = UI_LANGUAGE.load(std::memory_order_relaxed);
  const std::string weekday_name(kWeekdays[index_of(language)][weekday % 7]);
  const std::string month_name(kMonths[index_of(language)][(month + 11) % 12]);
  const std::string day_text = std::to_string(day);
  const std::string year_text = std::to_string(year);
  switch (language) {
    case UiLanguage::english: return weekday_name + ", " + month_name + " " + day_text + ", " + year_text;
    case UiLanguage::estonian: return weekday_name + ", " + day_text + ". " + month_name + " " + year_text;
    case UiLanguage::russian: return weekday_name + ", " + day_text + " " + month_name + " " + year_text;
  }
  return {};
}

std::string system_locale(const char* (*getenv)(const char*)) {
  const auto usable = [](std::string_view text) {
    return !text.empty() && text != "C" && text != "POSIX" && base::unicode::is_valid_utf8(text);
  };
  // LANGUAGE is the desktop's list of preferred languages ("et:en_US"), as gettext reads it.
  if (const char* list = getenv("LANGUAGE")) {
    std::string_view rest(list);
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      if (usable(entry)) return std::string(entry);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv(name);
    if (value != nullptr && usable(value)) return std::string(value);
  }
  return {};
}

std::string system_locale() { return system_locale(environment); }

std::optional<std::string> shaping_language(std::string_view locale) {
  const std::string language = language_part(locale);
  if (language == "ja") return "ja";
  if (language == "ko") return "ko";
  if (language != "zh") return std::nullopt;

  const auto base = without_encoding(locale);
  bool traditional = false;
  bool hong_kong = false;
  std::size_t start = base.find_first_of("-_");
  while (start != std::string_view::npos) {
    const std::size_t end = base.find_first_of("-_", start + 1);
    const std::string subtag = ascii_lower(base.substr(start + 1, end == std::string_view::npos ? end : end - start - 1));
    if (subtag == "hans" && !traditional) break;  // Simplified named before any Traditional marker
    if (subtag == "hant" || subtag == "tw") traditional = true;
    if (subtag == "hk" || subtag == "mo") traditional = hong_kong = true;
    start = end;
  }
  if (!traditional) return "zh-Hans";
  return hong_kong ? "zh-HK" : "zh-Hant";
}

namespace {

// The settings apply step sets the interface language from `ui_language`; not set means the
// system's language.
void follow_ui_language(const app_settings::AppSettings& settings, policy::PolicyFlags /*flags*/) {
  set_language(settings.ui_language ? std::optional<std::string_view>(*settings.ui_language) : std::nullopt);
}

[[maybe_unused]] const bool kUiLanguageFollowsSettings =
    (app_settings::add_policy_apply_listener(follow_ui_language), true);

}  // namespace

}  // namespace tavrin::desktop::i18n
