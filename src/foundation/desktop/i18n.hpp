#pragma once
// The interface language (English, Estonian or Russian), the translation of user-facing texts,
// and the few values whose written form depends on the language.
//
// Texts with values are translated first and filled afterwards, so each translation keeps the
// placeholders of its English text. A text without a translation is shown in English.

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <functional>
#include <utility>

namespace tavrin::desktop::i18n {

enum class UiLanguage : std::uint8_t { english, estonian, russian };

// The current interface language: English until `set_language` first runs. Process-wide by
// design: it is one byte that every text of every thread is chosen by.
inline std::atomic<UiLanguage> UI_LANGUAGE{UiLanguage::english};

// "et" is Estonian, "ru" Russian, every other code English (exact, whole comparison).
UiLanguage language_of_code(std::string_view code);

// The current language's text for the English `text`, or `text` itself. Returns either a static
// translation or the argument, so the caller keeps the argument alive.
std::string_view translate(std::string_view text);
// The translation with every "{}" replaced by `argument`.
std::string translate_with(std::string_view text, std::string_view argument);
// The translation with each "{name}" replaced by its value, pair after pair.
using NamedValue = std::pair<std::string_view, std::string_view>;
std::string translate_named(std::string_view text, std::span<const NamedValue> values);
std::string translate_named(std::string_view text, std::initializer_list<NamedValue> values);

// A message kept after it was made, in whatever language it was made in and with its values
// filled in, in the current language: each line is read back into its English text and values
// (a value that is a message of its own is read the same way) and translated again. A line no
// table text reads is shown as it is.
std::string translate_stored(std::string_view text);

// While one lives, `translate` and its kin give English on the constructing thread, whatever the
// interface language: for work whose texts go to the log and are translated where they are shown.
class EnglishOnThisThread {
 public:
  EnglishOnThisThread();
  ~EnglishOnThisThread();
  EnglishOnThisThread(const EnglishOnThisThread&) = delete;
  EnglishOnThisThread& operator=(const EnglishOnThisThread&) = delete;

 private:
  bool before_;
};

// Sets the interface language from the `ui_language` code, or from the system locale when there
// is none, and hands the shaping-language listeners the script tag of the system locale.
void set_language(std::optional<std::string_view> code);

// Called with the shaping language (the system locale's tag, or none) each time `set_language`
// runs, and at once with the current one when it has run before, so that the order of start-up
// does not matter. The text layer subscribes here: the translations know nothing of drawing.
using ShapingLanguageListener = std::function<void(std::optional<std::string_view>)>;
void add_shaping_language_listener(ShapingLanguageListener listener);

// `value` with exactly `decimals` digits after the point; a comma in Estonian and Russian.
std::string format_decimal(unsigned decimals, double value);

// How long ago `timestamp` (milliseconds since 1970) was: "{}s ago", "{}m ago", "{}h ago" or
// "{}d ago" in the current language.
std::string relative_time(std::int64_t timestamp);
// The same against the given now.
std::string relative_time(std::int64_t timestamp, std::int64_t now);

// A long date: "Monday, March 3, 2025"; weekday 0 is Sunday, month 1 January (both taken modulo).
std::string format_date(std::int32_t year, unsigned month, unsigned day, unsigned weekday);

// The system's preferred locale, possibly empty. On Linux the preference is the environment:
// the first usable entry of the LANGUAGE list, else the first of LC_ALL, LC_MESSAGES and LANG;
// usable means valid UTF-8, not empty, and neither "C" nor "POSIX".
std::string system_locale();
// The same over a lookup of environment variables (tests give their own).
std::string system_locale(const char* (*getenv)(const char*));

// The script tag ("ja", "ko", "zh-Hans", "zh-Hant", "zh-HK") the text layer uses for this
// locale; none for every other language.
std::optional<std::string> shaping_language(std::string_view locale);

// --- Translation tables -----------------------------------------------------------------------

struct TranslationPair {
  std::string_view english;
  std::string_view translation;
};
struct SharedTranslation {
  std::string_view english;
  std::string_view estonian;
  std::string_view russian;
};

// Each language's own pairs, and the rows both languages share.
std::span<const TranslationPair> estonian_pairs();
std::span<const TranslationPair> russian_pairs();
std::span<const SharedTranslation> shared_rows();
// The shared rows in parts by area of the interface, which `shared_rows` joins.
std::span<const SharedTranslation> window_rows();
std::span<const SharedTranslation> command_line_rows();
std::span<const SharedTranslation> setup_and_tools_rows();

}  // namespace tavrin::desktop::i18n
