// The translations of the interface texts, keyed by the exact English text. A text that has no
// row here is shown in English. Both languages translate the same English texts: a text added
// to one language's list goes into the other's too, with the same placeholders.

#include <array>

#include "desktop/i18n.hpp"

namespace tavrin::desktop::i18n {

namespace {

// Messages, each language in its own list.
constexpr auto kEstonian = std::to_array<TranslationPair>({
    // Requests that failed.
    {"the server", "server"},
    {"the proxy needs a sign-in Tavrin can't give", "puhverserver nõuab sisselogimist, mida Tavrin anda ei saa"},
    {"the server answered HTTP {}", "server vastas HTTP {}"},
    {"the certificate isn't trusted or the secure connection failed ({})",
     "sertifikaat pole usaldusväärne või turvaline ühendus ebaõnnestus ({})"},
    {"the connection failed ({})", "ühendus ebaõnnestus ({})"},
    {"the connection timed out", "ühendus aegus"},
    {"the name couldn't be looked up (DNS)", "nime ei õnnestunud leida (DNS)"},
    {"the connection failed", "ühendus ebaõnnestus"},
    {"the proxy refused ({})", "puhverserver keeldus ({})"},
    {"Couldn't reach {host}: {reason}", "{host} pole kättesaadav: {reason}"},
    {"Couldn't reach {host} through the proxy {proxy}: {reason}",
     "{host} pole puhverserveri {proxy} kaudu kättesaadav: {reason}"},
    // The account and signing in.
    {"Sign in to your Tavrin account to transcribe ({place})",
     "Transkribeerimiseks logi sisse oma Tavrini kontole ({place})"},
    {"Your Tavrin sign-in expired. {}", "Sinu Tavrini sisselogimine aegus. {}"},
    {"Tavrin's token response was not understood: {}", "Tavrini tõendivastusest ei saadud aru: {}"},
    {"Tavrin's sign-in service answered HTTP {}", "Tavrini sisselogimisteenus vastas HTTP {}"},
    {"couldn't read Tavrin's answer: {}", "Tavrini vastust ei õnnestunud lugeda: {}"},
    {"sign-in canceled", "sisselogimine tühistati"},
    {"Tavrin refused the sign-in: {}", "Tavrin keeldus sisselogimisest: {}"},
    {"Tavrin refused to register this app (HTTP {status}): {reason}",
     "Tavrin keeldus seda rakendust registreerimast (HTTP {status}): {reason}"},
    {"Tavrin's client registration was not understood", "Tavrini kliendiregistreeringust ei saadud aru"},
    {"Tavrin's profile answered HTTP {}", "Tavrini profiil vastas HTTP {}"},
    {"Tavrin's sign-in failed: {}", "Tavrini sisselogimine ebaõnnestus: {}"},
    {"couldn't listen on this computer for the sign-in to come back",
     "selles arvutis ei õnnestunud sisselogimise vastust oodata"},
    {"couldn't open the browser to sign in", "sisselogimiseks ei õnnestunud brauserit avada"},
    {"the sign-in came back for another request; try again",
     "sisselogimine tuli tagasi teise päringu kohta; proovi uuesti"},
    {"the sign-in listener failed", "sisselogimise ootamine ebaõnnestus"},
    {"the sign-in timed out; try again", "sisselogimine aegus; proovi uuesti"},
    {"the sign-in was declined", "sisselogimisest keelduti"},
    // Transcribing.
    {"Tavrin's answer was not understood", "Tavrini vastusest ei saadud aru"},
    {"Tavrin's transcript was not understood", "Tavrini transkriptsioonist ei saadud aru"},
    {"Tavrin's transcript was empty", "Tavrini transkriptsioon oli tühi"},
    {"Tavrin's transcript came back in parts", "Tavrini transkriptsioon tuli tagasi osadena"},
    {"Tavrin couldn't read this file", "Tavrin ei saanud seda faili lugeda"},
    {"Tavrin couldn't read this file: {}", "Tavrin ei saanud seda faili lugeda: {}"},
    {"Tavrin couldn't transcribe the recording: {}", "Tavrin ei saanud salvestist transkribeerida: {}"},
    {"Tavrin couldn't transcribe (HTTP {status}): {reason}",
     "Tavrin ei saanud transkribeerida (HTTP {status}): {reason}"},
    {"Tavrin took too long to transcribe the recording", "Tavrinil kulus salvestise transkribeerimiseks liiga kaua"},
    {"couldn't read the recording", "salvestist ei õnnestunud lugeda"},
    {"couldn't upload the recording to Tavrin", "salvestist ei õnnestunud Tavrinisse üles laadida"},
    {"The recording is too large for Tavrin", "Salvestis on Tavrini jaoks liiga suur"},
    {"Tavrin is busy (too many requests); try again in a moment",
     "Tavrin on hõivatud (liiga palju päringuid); proovi hetke pärast uuesti"},
    {"Your Tavrin account is out of credits. Top up at {}",
     "Sinu Tavrini kontol on krediit otsas. Täienda seda aadressil {}"},
    {"Tavrin didn't allow transcription for this sign-in ({}). Sign out and sign in again.",
     "Tavrin ei lubanud selle sisselogimisega transkribeerida ({}). Logi välja ja uuesti sisse."},
    // Meeting summaries.
    {"Tavrin couldn't write the summary", "Tavrin ei saanud kokkuvõtet kirjutada"},
    {"Tavrin didn't say where to collect the summary", "Tavrin ei öelnud, kust kokkuvõte kätte saada"},
    {"Tavrin no longer has the summary (it is deleted minutes after it is written)",
     "Tavrinil pole kokkuvõtet enam (see kustutatakse mõni minut pärast kirjutamist)"},
    {"Tavrin took too long to write the summary", "Tavrinil kulus kokkuvõtte kirjutamiseks liiga kaua"},
    {"Tavrin's summary was empty", "Tavrini kokkuvõte oli tühi"},
    {"Tavrin's summary was not understood", "Tavrini kokkuvõttest ei saadud aru"},
    {"the transcript has no speech to summarize", "transkriptsioonis pole kõnet, mida kokku võtta"},
    {"the transcript is too long for Tavrin", "transkriptsioon on Tavrini jaoks liiga pikk"},
    // Speakers and playback.
    {"The name is empty", "Nimi on tühi"},
    {"The name is too long", "Nimi on liiga pikk"},
    {"The audio output is unavailable", "Heliväljund pole saadaval"},
    {"This meeting has no recorded audio", "Sellel koosolekul pole salvestatud heli"},
    {"Playback waits until the recording stops", "Taasesitus ootab, kuni salvestamine lõpeb"},
});

constexpr auto kRussian = std::to_array<TranslationPair>({
    // Requests that failed.
    {"the server", "сервер"},
    {"the proxy needs a sign-in Tavrin can't give", "прокси требует вход, который Tavrin не может выполнить"},
    {"the server answered HTTP {}", "сервер ответил HTTP {}"},
    {"the certificate isn't trusted or the secure connection failed ({})",
     "сертификату нет доверия или защищённое соединение не удалось ({})"},
    {"the connection failed ({})", "соединение не удалось ({})"},
    {"the connection timed out", "время ожидания соединения истекло"},
    {"the name couldn't be looked up (DNS)", "не удалось найти имя (DNS)"},
    {"the connection failed", "соединение не удалось"},
    {"the proxy refused ({})", "прокси отказал ({})"},
    {"Couldn't reach {host}: {reason}", "Не удалось связаться с {host}: {reason}"},
    {"Couldn't reach {host} through the proxy {proxy}: {reason}",
     "Не удалось связаться с {host} через прокси {proxy}: {reason}"},
    // The account and signing in.
    {"Sign in to your Tavrin account to transcribe ({place})",
     "Войдите в аккаунт Tavrin, чтобы расшифровывать ({place})"},
    {"Your Tavrin sign-in expired. {}", "Срок входа в Tavrin истёк. {}"},
    {"Tavrin's token response was not understood: {}", "Не удалось понять ответ Tavrin с токеном: {}"},
    {"Tavrin's sign-in service answered HTTP {}", "Служба входа Tavrin ответила HTTP {}"},
    {"couldn't read Tavrin's answer: {}", "не удалось прочитать ответ Tavrin: {}"},
    {"sign-in canceled", "вход отменён"},
    {"Tavrin refused the sign-in: {}", "Tavrin отклонил вход: {}"},
    {"Tavrin refused to register this app (HTTP {status}): {reason}",
     "Tavrin отказался регистрировать это приложение (HTTP {status}): {reason}"},
    {"Tavrin's client registration was not understood", "Не удалось понять регистрацию клиента Tavrin"},
    {"Tavrin's profile answered HTTP {}", "Профиль Tavrin ответил HTTP {}"},
    {"Tavrin's sign-in failed: {}", "Вход в Tavrin не удался: {}"},
    {"couldn't listen on this computer for the sign-in to come back",
     "не удалось дождаться на этом компьютере ответа о входе"},
    {"couldn't open the browser to sign in", "не удалось открыть браузер для входа"},
    {"the sign-in came back for another request; try again", "вход вернулся для другого запроса; попробуйте ещё раз"},
    {"the sign-in listener failed", "ожидание входа не удалось"},
    {"the sign-in timed out; try again", "время входа истекло; попробуйте ещё раз"},
    {"the sign-in was declined", "вход отклонён"},
    // Transcribing.
    {"Tavrin's answer was not understood", "Не удалось понять ответ Tavrin"},
    {"Tavrin's transcript was not understood", "Не удалось понять расшифровку Tavrin"},
    {"Tavrin's transcript was empty", "Расшифровка Tavrin пуста"},
    {"Tavrin's transcript came back in parts", "Расшифровка Tavrin пришла частями"},
    {"Tavrin couldn't read this file", "Tavrin не смог прочитать этот файл"},
    {"Tavrin couldn't read this file: {}", "Tavrin не смог прочитать этот файл: {}"},
    {"Tavrin couldn't transcribe the recording: {}", "Tavrin не смог расшифровать запись: {}"},
    {"Tavrin couldn't transcribe (HTTP {status}): {reason}", "Tavrin не смог расшифровать (HTTP {status}): {reason}"},
    {"Tavrin took too long to transcribe the recording", "Tavrin слишком долго расшифровывал запись"},
    {"couldn't read the recording", "не удалось прочитать запись"},
    {"couldn't upload the recording to Tavrin", "не удалось загрузить запись в Tavrin"},
    {"The recording is too large for Tavrin", "Запись слишком большая для Tavrin"},
    {"Tavrin is busy (too many requests); try again in a moment",
     "Tavrin занят (слишком много запросов); попробуйте чуть позже"},
    {"Your Tavrin account is out of credits. Top up at {}",
     "На аккаунте Tavrin закончились кредиты. Пополните на {}"},
    {"Tavrin didn't allow transcription for this sign-in ({}). Sign out and sign in again.",
     "Tavrin не разрешил расшифровку для этого входа ({}). Выйдите и войдите снова."},
    // Meeting summaries.
    {"Tavrin couldn't write the summary", "Tavrin не смог написать сводку"},
    {"Tavrin didn't say where to collect the summary", "Tavrin не сообщил, где забрать сводку"},
    {"Tavrin no longer has the summary (it is deleted minutes after it is written)",
     "У Tavrin больше нет сводки (она удаляется через несколько минут после создания)"},
    {"Tavrin took too long to write the summary", "Tavrin слишком долго писал сводку"},
    {"Tavrin's summary was empty", "Сводка Tavrin пуста"},
    {"Tavrin's summary was not understood", "Не удалось понять сводку Tavrin"},
    {"the transcript has no speech to summarize", "в расшифровке нет речи для сводки"},
    {"the transcript is too long for Tavrin", "расшифровка слишком длинная для Tavrin"},
    // Speakers and playback.
    {"The name is empty", "Имя пустое"},
    {"The name is too long", "Имя слишком длинное"},
    {"The audio output is unavailable", "Аудиовыход недоступен"},
    {"This meeting has no recorded audio", "У этой встречи нет записанного звука"},
    {"Playback waits until the recording stops", "Воспроизведение начнётся, когда запись остановится"},
});

// Words of the window, kept by screen: (English, Estonian, Russian).
constexpr auto kShared = std::to_array<SharedTranslation>({
    // The window's sections and common actions.
    {"Dictation", "Dikteerimine", "Диктовка"},
    {"Meetings", "Koosolekud", "Встречи"},
    {"Annotate", "Annoteerimine", "Аннотации"},
    {"History", "Ajalugu", "История"},
    {"General", "Üldine", "Общие"},
    {"Settings", "Seaded", "Настройки"},
    {"Guide", "Juhend", "Руководство"},
    {"Labs", "Katsetused", "Лаборатория"},
    {"General settings", "Üldseaded", "Общие настройки"},
    {"Auto", "Automaatne", "Авто"},
    {"On", "Sees", "Вкл."},
    {"Off", "Väljas", "Выкл."},
    {"Pause", "Paus", "Пауза"},
    {"Resume", "Jätka", "Продолжить"},
    {"Stop", "Peata", "Остановить"},
    {"Cancel", "Tühista", "Отмена"},
    {"Cancelled", "Tühistatud", "Отменено"},
    {"Copy", "Kopeeri", "Копировать"},
    {"Delete", "Kustuta", "Удалить"},
    {"Rename", "Nimeta ümber", "Переименовать"},
    // The account.
    {"Tavrin account", "Tavrini konto", "Аккаунт Tavrin"},
    {"Sign in", "Logi sisse", "Войти"},
    {"Sign out", "Logi välja", "Выйти"},
    // Labs groups.
    {"Output", "Väljund", "Вывод"},
    {"Shortcuts", "Otseteed", "Сочетания клавиш"},
    // Meetings and their transcripts.
    {"Today", "Täna", "Сегодня"},
    {"Yesterday", "Eile", "Вчера"},
    {"Meeting — {}", "Koosolek — {}", "Встреча — {}"},
    {"{app} call — {clock}", "Kõne: {app} — {clock}", "Звонок {app} — {clock}"},
    {"Speaker {}", "Kõneleja {}", "Говорящий {}"},
    {"Me", "Mina", "Я"},
    {"Them", "Nemad", "Они"},
});

}  // namespace

std::span<const TranslationPair> estonian_pairs() { return kEstonian; }
std::span<const TranslationPair> russian_pairs() { return kRussian; }
std::span<const SharedTranslation> shared_rows() { return kShared; }

}  // namespace tavrin::desktop::i18n
