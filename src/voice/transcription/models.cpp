#include "transcription/models.hpp"

#include <algorithm>
#include <string>

namespace tavrin::transcription::models {

bool supports_language(std::span<const std::string_view> languages, bool detects_language, std::string_view language) {
  if (language == "auto") return detects_language;
  if (std::ranges::find(languages, "*") != languages.end()) {
    return std::ranges::any_of(LANGUAGES, [&](const Language& known) { return known.code == language; });
  }
  return std::ranges::find(languages, language) != languages.end();
}

std::string supported_or_english(std::span<const std::string_view> languages, bool detects_language,
                                 std::string_view language) {
  const bool listed = language != "auto" && std::ranges::find(languages, language) != languages.end();
  return std::string(listed || supports_language(languages, detects_language, language) ? language : "en");
}

std::string supported_or_english(std::string_view language) {
  static constexpr std::string_view kEvery[] = {"*"};
  return supported_or_english(kEvery, true, language);
}

namespace {

struct Name {
  std::string_view code;
  std::string_view name;
};

// The English names, in the order they are looked up: the commonest first.
constexpr Name kNames[] = {
    {"en", "English"},      {"es", "Spanish"},    {"fr", "French"},          {"auto", "Auto"},
    {"de", "German"},       {"pt", "Portuguese"}, {"it", "Italian"},         {"ru", "Russian"},
    {"uk", "Ukrainian"},    {"nl", "Dutch"},      {"pl", "Polish"},          {"sv", "Swedish"},
    {"da", "Danish"},       {"fi", "Finnish"},    {"cs", "Czech"},           {"el", "Greek"},
    {"ro", "Romanian"},     {"hu", "Hungarian"},  {"bg", "Bulgarian"},       {"hr", "Croatian"},
    {"et", "Estonian"},     {"lv", "Latvian"},    {"lt", "Lithuanian"},      {"sk", "Slovak"},
    {"sl", "Slovenian"},    {"zh", "Mandarin Chinese"}, {"yue", "Cantonese"}, {"ja", "Japanese"},
    {"ko", "Korean"},       {"ar", "Arabic"},     {"hi", "Hindi"},           {"bn", "Bangla"},
    {"vi", "Vietnamese"},   {"tr", "Turkish"},    {"no", "Norwegian"},       {"id", "Indonesian"},
    {"ms", "Malay"},        {"th", "Thai"},       {"fa", "Persian"},         {"he", "Hebrew"},
    {"mt", "Maltese"},      {"mk", "Macedonian"}, {"fil", "Filipino"},       {"nn", "Norwegian Nynorsk"},
    {"ca", "Catalan"},      {"ta", "Tamil"},      {"ur", "Urdu"},            {"la", "Latin"},
    {"mi", "Maori"},        {"ml", "Malayalam"},  {"cy", "Welsh"},           {"te", "Telugu"},
    {"sr", "Serbian"},      {"az", "Azerbaijani"}, {"kn", "Kannada"},        {"br", "Breton"},
    {"eu", "Basque"},       {"is", "Icelandic"},  {"hy", "Armenian"},        {"ne", "Nepali"},
    {"mn", "Mongolian"},    {"bs", "Bosnian"},    {"kk", "Kazakh"},          {"sq", "Albanian"},
    {"sw", "Swahili"},      {"gl", "Galician"},   {"mr", "Marathi"},         {"pa", "Punjabi"},
    {"si", "Sinhala"},      {"km", "Khmer"},      {"sn", "Shona"},           {"yo", "Yoruba"},
    {"so", "Somali"},       {"af", "Afrikaans"},  {"oc", "Occitan"},         {"ka", "Georgian"},
    {"be", "Belarusian"},   {"tg", "Tajik"},      {"sd", "Sindhi"},          {"gu", "Gujarati"},
    {"am", "Amharic"},      {"yi", "Yiddish"},    {"lo", "Lao"},             {"uz", "Uzbek"},
    {"fo", "Faroese"},      {"ht", "Haitian Creole"}, {"ps", "Pashto"},      {"tk", "Turkmen"},
    {"sa", "Sanskrit"},     {"lb", "Luxembourgish"}, {"my", "Burmese"},      {"bo", "Tibetan"},
    {"tl", "Tagalog"},      {"mg", "Malagasy"},   {"as", "Assamese"},        {"tt", "Tatar"},
    {"haw", "Hawaiian"},    {"ln", "Lingala"},    {"ha", "Hausa"},           {"ba", "Bashkir"},
    {"jw", "Javanese"},     {"su", "Sundanese"},
};

}  // namespace

std::expected<std::string, ModelSettingError> parse_model_setting(std::string_view current_language,
                                                                  std::string_view model_id,
                                                                  std::optional<std::string_view> language) {
  if (model_id != kModelId) {
    return std::unexpected(ModelSettingError{
        "unknown-model", "unknown model `" + std::string(model_id) + "`; the only model is `tavrin`"});
  }
  const std::string_view chosen = language.value_or(current_language);
  if (auto model = model_for_language(chosen); !model) {
    return std::unexpected(ModelSettingError{
        "invalid-value", model.error().message() + "; " + std::string(kModel.display_name) +
                             " takes auto or one of its languages (et, en, ru, fi, de, …)"});
  }
  return std::string(chosen);
}

std::string_view language_name(std::string_view code) {
  for (const Name& known : kNames) {
    if (known.code == code) return known.name;
  }
  return code;
}

std::string input_source_language(std::span<const std::string> language_ids, std::string_view fallback) {
  for (const std::string& id : language_ids) {
    const std::string_view base = std::string_view(id).substr(0, id.find_first_of("-_"));
    if (check_language(base)) return std::string(base);
  }
  return std::string(fallback);
}

}  // namespace tavrin::transcription::models
