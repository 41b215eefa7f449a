#include "kivra_ui/state/language_label.hpp"

#include <iterator>
#include <utility>

#include "desktop/i18n.hpp"
#include "transcription/models.hpp"

namespace tavrin::kivra_ui::inline state {

namespace {

struct Label {
  std::string_view code;
  std::string_view estonian;
  std::string_view russian;
};

constexpr Label kLabels[] = {
    {"en", "Inglise", "Английский"},
    {"zh", "Mandariini hiina", "Китайский (мандарин)"},
    {"yue", "Kantoni", "Кантонский"},
    {"ja", "Jaapani", "Японский"},
    {"ko", "Korea", "Корейский"},
    {"es", "Hispaania", "Испанский"},
    {"fr", "Prantsuse", "Французский"},
    {"de", "Saksa", "Немецкий"},
    {"pt", "Portugali", "Португальский"},
    {"it", "Itaalia", "Итальянский"},
    {"ar", "Araabia", "Арабский"},
    {"hi", "Hindi", "Хинди"},
    {"bn", "Bengali", "Бенгальский"},
    {"vi", "Vietnami", "Вьетнамский"},
    {"ru", "Vene", "Русский"},
    {"uk", "Ukraina", "Украинский"},
    {"nl", "Hollandi", "Нидерландский"},
    {"pl", "Poola", "Польский"},
    {"tr", "Türgi", "Турецкий"},
    {"sv", "Rootsi", "Шведский"},
    {"da", "Taani", "Датский"},
    {"no", "Norra", "Норвежский"},
    {"fi", "Soome", "Финский"},
    {"cs", "Tšehhi", "Чешский"},
    {"el", "Kreeka", "Греческий"},
    {"ro", "Rumeenia", "Румынский"},
    {"hu", "Ungari", "Венгерский"},
    {"id", "Indoneesia", "Индонезийский"},
    {"ms", "Malai", "Малайский"},
    {"th", "Tai", "Тайский"},
    {"fa", "Pärsia", "Персидский"},
    {"he", "Heebrea", "Иврит"},
    {"bg", "Bulgaaria", "Болгарский"},
    {"hr", "Horvaadi", "Хорватский"},
    {"et", "Eesti", "Эстонский"},
    {"lv", "Läti", "Латышский"},
    {"lt", "Leedu", "Литовский"},
    {"mt", "Malta", "Мальтийский"},
    {"sk", "Slovaki", "Словацкий"},
    {"sl", "Sloveeni", "Словенский"},
    {"mk", "Makedoonia", "Македонский"},
    {"fil", "Filipiini", "Филиппинский"},
    {"nn", "Uusnorra", "Новонорвежский"},
    {"ca", "Katalaani", "Каталанский"},
    {"ta", "Tamili", "Тамильский"},
    {"ur", "Urdu", "Урду"},
    {"la", "Ladina", "Латинский"},
    {"mi", "Maoori", "Маори"},
    {"ml", "Malajalami", "Малаялам"},
    {"cy", "Kõmri", "Валлийский"},
    {"te", "Telugu", "Телугу"},
    {"sr", "Serbia", "Сербский"},
    {"az", "Aserbaidžaani", "Азербайджанский"},
    {"kn", "Kannada", "Каннада"},
    {"br", "Bretooni", "Бретонский"},
    {"eu", "Baski", "Баскский"},
    {"is", "Islandi", "Исландский"},
    {"hy", "Armeenia", "Армянский"},
    {"ne", "Nepali", "Непальский"},
    {"mn", "Mongoli", "Монгольский"},
    {"bs", "Bosnia", "Боснийский"},
    {"kk", "Kasahhi", "Казахский"},
    {"sq", "Albaania", "Албанский"},
    {"sw", "Suahiili", "Суахили"},
    {"gl", "Galeegi", "Галисийский"},
    {"mr", "Marathi", "Маратхи"},
    {"pa", "Pandžabi", "Панджаби"},
    {"si", "Singali", "Сингальский"},
    {"km", "Khmeeri", "Кхмерский"},
    {"sn", "Šona", "Шона"},
    {"yo", "Joruba", "Йоруба"},
    {"so", "Somaali", "Сомалийский"},
    {"af", "Afrikaani", "Африкаанс"},
    {"oc", "Oksitaani", "Окситанский"},
    {"ka", "Gruusia", "Грузинский"},
    {"be", "Valgevene", "Белорусский"},
    {"tg", "Tadžiki", "Таджикский"},
    {"sd", "Sindhi", "Синдхи"},
    {"gu", "Gudžarati", "Гуджарати"},
    {"am", "Amhaari", "Амхарский"},
    {"yi", "Jidiši", "Идиш"},
    {"lo", "Lao", "Лаосский"},
    {"uz", "Usbeki", "Узбекский"},
    {"fo", "Fääri", "Фарерский"},
    {"ht", "Haiti kreooli", "Гаитянский креольский"},
    {"ps", "Puštu", "Пушту"},
    {"tk", "Türkmeeni", "Туркменский"},
    {"sa", "Sanskriti", "Санскрит"},
    {"lb", "Letseburgi", "Люксембургский"},
    {"my", "Birma", "Бирманский"},
    {"bo", "Tiibeti", "Тибетский"},
    {"tl", "Tagalogi", "Тагальский"},
    {"mg", "Malagassi", "Малагасийский"},
    {"as", "Assami", "Ассамский"},
    {"tt", "Tatari", "Татарский"},
    {"haw", "Havai", "Гавайский"},
    {"ln", "Lingala", "Лингала"},
    {"ha", "Hausa", "Хауса"},
    {"ba", "Baškiiri", "Башкирский"},
    {"jw", "Jaava", "Яванский"},
    {"su", "Sunda", "Сунданский"},
};

// Each language by its own name, searched in this order.
constexpr std::pair<std::string_view, std::string_view> kOwnNames[] = {
    {"et", "eesti"},      {"en", "English"},    {"ru", "русский"},     {"fi", "suomi"},
    {"lv", "latviešu"},   {"lt", "lietuvių"},   {"de", "Deutsch"},     {"sv", "svenska"},
    {"no", "norsk"},      {"nn", "nynorsk"},    {"da", "dansk"},       {"is", "íslenska"},
    {"uk", "українська"}, {"be", "беларуская"}, {"pl", "polski"},      {"cs", "čeština"},
    {"sk", "slovenčina"}, {"sl", "slovenščina"}, {"hr", "hrvatski"},   {"bs", "bosanski"},
    {"sr", "српски"},     {"bg", "български"},  {"mk", "македонски"},  {"hu", "magyar"},
    {"ro", "română"},     {"el", "Ελληνικά"},   {"tr", "Türkçe"},      {"fr", "français"},
    {"es", "español"},    {"ca", "català"},     {"pt", "português"},   {"it", "italiano"},
    {"nl", "Nederlands"}, {"kk", "қазақ тілі"}, {"zh", "中文"},        {"ja", "日本語"},
    {"ko", "한국어"},     {"he", "עברית"},      {"ar", "العربية"},     {"vi", "Tiếng Việt"},
    {"id", "Bahasa Indonesia"},
};
static_assert(std::size(kOwnNames) == 41);

}  // namespace

std::string language_display_name(std::string_view code) {
  for (const auto& [known, name] : kOwnNames) {
    if (known == code) return std::string(name);
  }
  return std::string(transcription::models::language_name(code));
}

std::string language_label(std::string_view code) {
  namespace i18n = desktop::i18n;
  if (code == "auto") return std::string(i18n::translate("Auto"));
  const auto ui = i18n::UI_LANGUAGE.load();
  if (ui != i18n::UiLanguage::english) {
    for (const Label& label : kLabels) {
      if (label.code == code) return std::string(ui == i18n::UiLanguage::estonian ? label.estonian : label.russian);
    }
  }
  return std::string(transcription::models::language_name(code));
}

}  // namespace tavrin::kivra_ui::state

