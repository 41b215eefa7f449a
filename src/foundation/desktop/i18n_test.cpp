#include "desktop/i18n.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace tavrin::desktop::i18n {
namespace {

// Runs a test body in one interface language and puts English back afterwards.
class InLanguage {
 public:
  explicit InLanguage(UiLanguage language) { UI_LANGUAGE.store(language); }
  ~InLanguage() { UI_LANGUAGE.store(UiLanguage::english); }
};

constexpr UiLanguage kAll[] = {UiLanguage::english, UiLanguage::estonian, UiLanguage::russian};

TEST(Translate, LooksUpTheWholeExactText) {
  struct Case {
    const char* text;
    const char* english;
    const char* estonian;
    const char* russian;
  } cases[] = {
      {"Pause", "Pause", "Paus", "Пауза"},
      {"pause", "pause", "pause", "pause"},
      {"Pause ", "Pause ", "Pause ", "Pause "},
      {"Sign out", "Sign out", "Logi välja", "Выйти"},
      {"Labs", "Labs", "Katsetused", "Лаборатория"},
      {"Today", "Today", "Täna", "Сегодня"},
      {"Auto", "Auto", "Automaatne", "Авто"},
      {"{app} call — {clock}", "{app} call — {clock}", "Kõne: {app} — {clock}", "Звонок {app} — {clock}"},
      {"the connection timed out", "the connection timed out", "ühendus aegus", "время ожидания соединения истекло"},
      {"A text nobody translated", "A text nobody translated", "A text nobody translated",
       "A text nobody translated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const char* expected[] = {c.english, c.estonian, c.russian};
    for (std::size_t i = 0; i < 3; ++i) {
      InLanguage language(kAll[i]);
      EXPECT_EQ(translate(c.text), expected[i]);
    }
  }
}

std::multiset<std::string> placeholders(std::string_view text) {
  std::multiset<std::string> found;
  for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
    const std::size_t close = text.find('}', open);
    if (close == std::string_view::npos) break;
    found.emplace(text.substr(open, close - open + 1));
  }
  return found;
}

TEST(Translate, TablesKeepPlaceholdersAndHoldEachTextOnce) {
  for (const auto& row : shared_rows()) {
    SCOPED_TRACE(row.english);
    EXPECT_EQ(placeholders(row.estonian), placeholders(row.english));
    EXPECT_EQ(placeholders(row.russian), placeholders(row.english));
    EXPECT_FALSE(row.estonian.empty());
    EXPECT_FALSE(row.russian.empty());
  }
  std::set<std::string_view> keys[2];
  std::size_t index = 0;
  for (auto own : {estonian_pairs(), russian_pairs()}) {
    std::map<std::string_view, int> seen;
    for (const auto& row : shared_rows()) ++seen[row.english];
    for (const auto& pair : own) {
      SCOPED_TRACE(pair.english);
      ++seen[pair.english];
      EXPECT_EQ(placeholders(pair.translation), placeholders(pair.english));
      EXPECT_FALSE(pair.translation.empty());
    }
    for (const auto& [text, count] : seen) {
      EXPECT_EQ(count, 1) << text;
      keys[index].insert(text);
    }
    ++index;
  }
  // Both maps translate the same English texts: no text falls back to English in one language
  // only.
  for (auto text : keys[0]) {
    if (!keys[1].contains(text)) ADD_FAILURE() << "only Estonian translates: " << text;
  }
  for (auto text : keys[1]) {
    if (!keys[0].contains(text)) ADD_FAILURE() << "only Russian translates: " << text;
  }
}

TEST(Translate, FillsAfterTranslating) {
  {
    InLanguage language(UiLanguage::estonian);
    EXPECT_EQ(translate_with("Meeting — {}", "Standup"), "Koosolek — Standup");
    EXPECT_EQ(translate_named("{app} call — {clock}", {{"app", "Zoom"}, {"clock", "14:05"}}), "Kõne: Zoom — 14:05");
  }
  {
    InLanguage language(UiLanguage::russian);
    EXPECT_EQ(translate_with("Meeting — {}", "Standup"), "Встреча — Standup");
    EXPECT_EQ(translate_named("Couldn't reach {host}: {reason}",
                              {{"host", "api.tavrin.ee"}, {"reason", std::string(translate("the connection failed"))}}),
              "Не удалось связаться с api.tavrin.ee: соединение не удалось");
  }
  EXPECT_EQ(translate_with("{} and {}", "{}"), "{} and {}") << "the argument is not searched again";
  // Later pairs see what earlier pairs inserted; a missing name changes nothing.
  EXPECT_EQ(translate_named("{a}-{b}", {{"a", "{b}"}, {"b", "x"}, {"c", "y"}}), "x-x");
  EXPECT_EQ(translate_named("{a}", {}), "{a}");
}

// A message kept as it was shown, in the language of that moment, is shown in the language of
// now: a Russian notes error under Estonian, a message half in English and half in Russian whole
// in either, values that are no message (a host, a path) kept, and a line no table holds as it is.
TEST(Translate, StoredMessagesFollowTheLanguageOfNow) {
  struct Case {
    const char* stored;
    const char* english;
    const char* estonian;
    const char* russian;
  } cases[] = {
      {"Заметки не добавлены в Markdown: соединение не удалось", "Notes not added to Markdown: the connection failed",
       "Märkmeid ei lisatud Markdowni: ühendus ebaõnnestus", "Заметки не добавлены в Markdown: соединение не удалось"},
      {"Couldn't reach 127.0.0.1: соединение не удалось", "Couldn't reach 127.0.0.1: the connection failed",
       "127.0.0.1 pole kättesaadav: ühendus ebaõnnestus", "Не удалось связаться с 127.0.0.1: соединение не удалось"},
      {"Transkribeerimine ebaõnnestus.\nühendus aegus", "Transcription failed.\nthe connection timed out",
       "Transkribeerimine ebaõnnestus.\nühendus aegus", "Расшифровка не удалась.\nвремя ожидания соединения истекло"},
      {"Recording failed: the connection failed", "Recording failed: the connection failed",
       "Recording failed: ühendus ebaõnnestus", "Recording failed: соединение не удалось"},
      {"/home/ann/Meetings: 17 entries\n\nok", "/home/ann/Meetings: 17 entries\n\nok",
       "/home/ann/Meetings: 17 entries\n\nok", "/home/ann/Meetings: 17 entries\n\nok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const char* expected[] = {c.english, c.estonian, c.russian};
    for (std::size_t i = 0; i < 3; ++i) {
      InLanguage language(kAll[i]);
      EXPECT_EQ(translate_stored(c.stored), expected[i]);
      EXPECT_EQ(translate_stored(c.stored), expected[i]) << "read again from what was kept";
    }
  }
}

TEST(Language, ComesFromTheCodeOrTheSystemLocale) {
  EXPECT_EQ(language_of_code("et"), UiLanguage::estonian);
  EXPECT_EQ(language_of_code("ru"), UiLanguage::russian);
  for (const char* other : {"en", "ET", "RU", "et-EE", "et_EE", "", "fi"}) {
    EXPECT_EQ(language_of_code(other), UiLanguage::english) << other;
  }

  set_language("et");
  EXPECT_EQ(UI_LANGUAGE.load(), UiLanguage::estonian);
  set_language("et-EE");
  EXPECT_EQ(UI_LANGUAGE.load(), UiLanguage::english);

  const char* saved = std::getenv("LC_ALL");
  const std::string saved_text = saved ? saved : "";
  const char* saved_list = std::getenv("LANGUAGE");
  const std::optional<std::string> saved_language = saved_list ? std::optional<std::string>(saved_list) : std::nullopt;
  ::unsetenv("LANGUAGE");
  ::setenv("LC_ALL", "ru_RU.UTF-8", 1);
  set_language(std::nullopt);
  EXPECT_EQ(UI_LANGUAGE.load(), UiLanguage::russian);
  // What the text layer is handed: listeners hear each change, a late one the current tag at once.
  // The listener stays for the process, so it keeps what it heard alive itself.
  auto heard_by_listener = std::make_shared<std::vector<std::string>>();
  add_shaping_language_listener([heard_by_listener](std::optional<std::string_view> tag) {
    heard_by_listener->emplace_back(tag.value_or("none"));
  });
  const auto& heard = *heard_by_listener;
  ASSERT_EQ(heard, std::vector<std::string>{"none"}) << "a listener added late hears the current tag";
  ::setenv("LC_ALL", "zh_HK.UTF-8", 1);
  set_language("et");
  EXPECT_EQ(UI_LANGUAGE.load(), UiLanguage::estonian);
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard.back(), "zh-HK") << "the script follows the system locale";
  if (saved) {
    ::setenv("LC_ALL", saved_text.c_str(), 1);
  } else {
    ::unsetenv("LC_ALL");
  }
  if (saved_language) ::setenv("LANGUAGE", saved_language->c_str(), 1);
  UI_LANGUAGE.store(UiLanguage::english);
}

std::map<std::string, std::string> g_env;
const char* fake_getenv(const char* name) {
  auto found = g_env.find(name);
  return found == g_env.end() ? nullptr : found->second.c_str();
}

TEST(Language, SystemLocaleSkipsUnusableVariables) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* expected;
  } cases[] = {
      {"nothing set", {}, ""},
      {"LC_ALL first", {{"LC_ALL", "et_EE.UTF-8"}, {"LANG", "ru_RU.UTF-8"}}, "et_EE.UTF-8"},
      {"C and POSIX are skipped", {{"LC_ALL", "C"}, {"LC_MESSAGES", "POSIX"}, {"LANG", "ru-RU"}}, "ru-RU"},
      {"empty is skipped", {{"LC_ALL", ""}, {"LC_MESSAGES", "et"}}, "et"},
      {"invalid UTF-8 is skipped", {{"LC_ALL", "\xff\xfe"}, {"LANG", "en_US"}}, "en_US"},
      {"C.UTF-8 is a locale", {{"LANG", "C.UTF-8"}}, "C.UTF-8"},
      {"LANGUAGE before the locale", {{"LANGUAGE", "ru:en"}, {"LC_ALL", "et_EE.UTF-8"}}, "ru"},
      {"first usable LANGUAGE entry", {{"LANGUAGE", "::C:et_EE:en"}, {"LANG", "ru_RU"}}, "et_EE"},
      {"an empty LANGUAGE list", {{"LANGUAGE", ""}, {"LANG", "ru_RU"}}, "ru_RU"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_env = c.env;
    EXPECT_EQ(system_locale(fake_getenv), c.expected);
  }
}

TEST(Language, ShapingLanguage) {
  struct Case {
    const char* locale;
    std::optional<std::string> expected;
  } cases[] = {
      {"zh-Hant-TW", "zh-Hant"}, {"zh_HK", "zh-HK"},          {"zh-CN", "zh-Hans"},   {"zh", "zh-Hans"},
      {"zh_TW.UTF-8", "zh-Hant"}, {"zh-Hans-HK", "zh-Hans"},  {"zh-Hant-MO", "zh-HK"}, {"ZH_hant", "zh-Hant"},
      {"ja_JP.UTF-8", "ja"},      {"ko-KR", "ko"},            {"en-US", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shaping_language(c.locale), c.expected) << c.locale;
  }
}

TEST(Format, DecimalSeparatorFollowsTheLanguage) {
  struct Case {
    unsigned decimals;
    double value;
    const char* english;
    const char* other;
  } cases[] = {
      {1, 2.26, "2.3", "2,3"},
      {0, 2.6, "3", "3"},
      {2, 1234.5, "1234.50", "1234,50"},
      {1, -0.04, "-0.0", "-0,0"},
  };
  for (const auto& c : cases) {
    for (auto language : kAll) {
      InLanguage in(language);
      EXPECT_EQ(format_decimal(c.decimals, c.value), language == UiLanguage::english ? c.english : c.other)
          << c.value << " in language " << static_cast<int>(language);
    }
  }
}

TEST(Format, RelativeTime) {
  constexpr std::int64_t now = 1'700'000'000'000;
  struct Case {
    std::int64_t age;
    const char* english;
    const char* estonian;
    const char* russian;
  } cases[] = {
      {0, "0s ago", "0 s tagasi", "0 с назад"},
      {59'999, "59s ago", "59 s tagasi", "59 с назад"},
      {60'000, "1m ago", "1 min tagasi", "1 мин назад"},
      {3'599'999, "59m ago", "59 min tagasi", "59 мин назад"},
      {3'600'000, "1h ago", "1 h tagasi", "1 ч назад"},
      {86'399'999, "23h ago", "23 h tagasi", "23 ч назад"},
      {86'400'000, "1d ago", "1 p tagasi", "1 д назад"},
      {-60'000, "0s ago", "0 s tagasi", "0 с назад"},  // in the future
  };
  for (const auto& c : cases) {
    const char* expected[] = {c.english, c.estonian, c.russian};
    for (std::size_t i = 0; i < 3; ++i) {
      InLanguage in(kAll[i]);
      EXPECT_EQ(relative_time(now - c.age, now), expected[i]) << c.age;
    }
  }
  EXPECT_EQ(relative_time(0, -5), "0s ago") << "a clock before 1970";
  EXPECT_EQ(relative_time(INT64_MIN, INT64_MAX), "213503982334d ago") << "no overflow";
  EXPECT_EQ(relative_time(INT64_MAX), "0s ago");
}

TEST(Format, LongDates) {
  struct Case {
    UiLanguage language;
    int year;
    unsigned month, day, weekday;
    const char* expected;
  } cases[] = {
      {UiLanguage::english, 2025, 3, 3, 1, "Monday, March 3, 2025"},
      {UiLanguage::estonian, 2025, 3, 3, 1, "Esmaspäev, 3. märts 2025"},
      {UiLanguage::russian, 2025, 3, 3, 1, "Понедельник, 3 марта 2025"},
      {UiLanguage::english, 2024, 0, 1, 7, "Sunday, December 1, 2024"},
      {UiLanguage::english, 2024, 12, 31, 2, "Tuesday, December 31, 2024"},
      {UiLanguage::russian, 2026, 1, 1, 4, "Четверг, 1 января 2026"},
  };
  for (const auto& c : cases) {
    InLanguage in(c.language);
    EXPECT_EQ(format_date(c.year, c.month, c.day, c.weekday), c.expected);
  }
}

}  // namespace
}  // namespace tavrin::desktop::i18n
