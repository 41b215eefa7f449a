#include "kivra_ui/stories/scenes.hpp"

#include <algorithm>
#include <utility>

#include "kivra/app/scene.hpp"

namespace tavrin::kivra_ui::scenes {

const std::array<StoryTitle, STORY_COUNT> STORY_ORDER{{
    {"linux-settings", "Window/General/Settings"},
    {"linux-settings-sides", "Window/General/Left Alt shortcut"},
    {"toggle-cancel", "Window/General/Toggle cancel shortcut"},
    {"portal-toggle-cancel", "Window/General/Toggle cancel on Wayland"},
    {"linux-settings-advanced", "Window/General/Advanced"},
    {"linux-general-settings", "Window/General/General settings"},
    {"linux-signed-out", "Window/General/Signed out"},
    {"linux-settings-mic-level", "Window/General/Microphone level"},
    {"linux-settings-mic-released", "Window/General/Microphone released while idle"},
    {"linux-settings-ducking", "Window/General/Duck while dictating"},
    {"linux-settings-pause-browser", "Window/General/Pause the browser too"},
    {"linux-settings-permissions", "Window/General/Permissions missing"},
    {"linux-settings-permissions-stale", "Window/General/Permissions · stale entry"},
    {"linux-microphone-missing", "Window/General/Microphone missing"},
    {"linux-microphone-lid-closed", "Window/General/Lid closed"},
    {"linux-microphone-bluetooth", "Window/General/Bluetooth default passed over"},
    {"general-replace-words", "Window/General/Replace words"},
    {"shortcut-row", "Window/General/Shortcut/Left Alt"},
    {"shortcut-row-right", "Window/General/Shortcut/Right Alt"},
    {"shortcut-row-sided-chord", "Window/General/Shortcut/Sided chord"},
    {"shortcut-row-recording", "Window/General/Shortcut/Recording"},
    {"linux-settings-recording", "Window/General/Shortcut/Recording · held"},
    {"shortcut-row-held", "Window/General/Shortcut/Held"},
    {"shortcut-row-rejected", "Window/General/Shortcut/Rejected"},
    {"shortcut-row-saved", "Window/General/Shortcut/Saved"},
    {"linux-update-checking", "Window/General/Updates/Checking"},
    {"linux-update-downloading", "Window/General/Updates/Downloading"},
    {"linux-update-ready", "Window/General/Updates/Ready to restart"},
    {"linux-settings-dev-channel", "Window/General/Updates/Dev channel"},
    {"linux-local-build", "Window/General/Updates/Local build"},
    {"linux-test-build", "Window/General/Updates/Test build"},
    {"language-menu", "Window/Language/Menu"},
    {"shortcut-mode", "Window/Shortcut mode/Modifier"},
    {"shortcut-mode-key", "Window/Shortcut mode/Key"},
    {"shortcut-mode-chord", "Window/Shortcut mode/Chord"},
    {"shortcut-mode-motion", "Window/Shortcut mode/Looping"},
    {"sound-sets", "Window/Sounds/Sheet"},
    {"sound-sets-playing", "Window/Sounds/Playing"},
    {"labs-keyboard-language", "Window/Labs/Keyboard language"},
    {"meetings", "Window/Meetings/Meetings"},
    {"meetings-recording", "Window/Meetings/Recording"},
    {"meetings-chapters", "Window/Meetings/Chapters"},
    {"meetings-speakers", "Window/Meetings/Speakers"},
    {"meetings-speakers-remember", "Window/Meetings/Remember this speaker"},
    {"meetings-speakers-saved", "Window/Meetings/Saved speakers"},
    {"meetings-speakers-add", "Window/Meetings/Add speaker"},
    {"meetings-speakers-adding", "Window/Meetings/Adding a speaker"},
    {"meetings-playing", "Window/Meetings/Playing"},
    {"meetings-speaker-menu", "Window/Meetings/Speaker menu"},
    {"meetings-editing", "Window/Meetings/Editing"},
    {"meetings-actions", "Window/Meetings/Actions menu"},
    {"meetings-rename", "Window/Meetings/Rename"},
    {"meetings-delete", "Window/Meetings/Delete"},
    {"meetings-failed", "Window/Meetings/Failed"},
    {"meetings-transcribe-again", "Window/Meetings/Transcribe again"},
    {"meetings-incomplete", "Window/Meetings/Incomplete"},
    {"meetings-recording-no-preview", "Window/Meetings/Recording without live transcript"},
    {"meetings-empty", "Window/Meetings/Empty"},
    {"meetings-off", "Window/Meetings/Off"},
    {"meetings-low-space", "Window/Meetings/Low disk space"},
    {"meetings-settings", "Window/Meetings/Settings"},
    {"meetings-settings-live", "Window/Meetings/Settings · live transcript"},
    {"meetings-vocabulary", "Window/Meetings/Vocabulary"},
    {"meetings-vocabulary-empty", "Window/Meetings/Vocabulary · empty"},
    {"meetings-summaries", "Window/Meetings/Summaries"},
    {"meetings-summaries-unavailable", "Window/Meetings/Summaries without Apple Intelligence"},
    {"meetings-summaries-tavrin", "Window/Meetings/Summaries by Tavrin, without an on-device model"},
    {"meetings-summaries-own-ai", "Window/Meetings/Summaries by your AI"},
    {"meetings-summaries-no-agent", "Window/Meetings/Summaries by your AI, no agent chosen"},
    {"meetings-summaries-agent-problem", "Window/Meetings/Summaries by your AI, not signed in"},
    {"meetings-tavrin-summary", "Window/Meetings/Summary written by Tavrin"},
    {"meetings-allow", "Window/Meetings/Allow system audio"},
    {"meetings-calendar", "Window/Meetings/Calendar"},
    {"meetings-calendar-denied", "Window/Meetings/Calendar denied"},
    {"history", "Window/History/History"},
    {"history-menu", "Window/History/Retention menu"},
    {"history-clear", "Window/History/Clear all asks first"},
    {"history-empty", "Window/History/Empty"},
    {"linux-marvex", "Window/Screen recording/On"},
    {"linux-marvex-off", "Window/Screen recording/Off"},
    {"linux-marvex-permission", "Window/Screen recording/Screen Recording missing"},
    {"linux-marvex-restart", "Window/Screen recording/Screen Recording needs restart"},
    {"linux-hud-lab", "Window/HUD Lab/HUD Lab"},
    {"labs-page", "Window/General/Labs"},
    {"linux-labs-link", "Window/General/Labs link"},
    {"linux-labs-on", "Window/General/Labs turned on"},
    {"linux-labs-screenshots", "Window/General/Labs screenshots"},
    {"linux-labs-category", "Window/General/Labs category"},
    {"linux-labs-search", "Window/General/Labs search"},
    {"linux-production", "Window/General/Production build"},
    {"linux-activity", "Window/Activity/Activity"},
    {"linux-onboarding", "Window/Onboarding/Account"},
    {"linux-onboarding-permissions", "Window/Onboarding/Permissions"},
    {"linux-onboarding-denied", "Window/Onboarding/Permissions · denied"},
    {"linux-onboarding-stale", "Window/Onboarding/Permissions · stale entry"},
    {"linux-onboarding-restart", "Window/Onboarding/Permissions · restart"},
    {"linux-onboarding-sentence", "Window/Onboarding/First sentence"},
    {"linux-onboarding-reopen", "Window/Onboarding/First sentence · reopen"},
    {"linux-onboarding-meetings", "Window/Onboarding/Meetings"},
    {"portal", "Linux & Windows/Settings · portal shortcuts"},
    {"commands", "Linux & Windows/Settings · tavrin commands"},
    {"portal-mouse", "Linux & Windows/Settings · mouse button"},
    {"windows-settings", "Linux & Windows/Settings · Windows"},
    {"windows-labs", "Linux & Windows/Labs · Windows"},
    {"linux-labs", "Linux & Windows/Labs · Linux"},
    {"disabled", "Linux & Windows/Disabled"},
    {"capturing", "Linux & Windows/Recording a shortcut"},
    {"menus", "Linux & Windows/Microphone menu"},
    {"linux-no-microphone", "Linux & Windows/No microphone · Linux"},
    {"history-cjk", "Linux & Windows/History in Chinese and Japanese"},
    {"estonian", "Linux & Windows/Estonian"},
    {"guide", "Linux & Windows/User guide"},
    {"guide-estonian", "Linux & Windows/User guide · Estonian"},
    {"guide-russian", "Linux & Windows/User guide · Russian"},
    {"onboarding", "Linux & Windows/Onboarding · account"},
    {"onboarding-estonian", "Linux & Windows/Onboarding · Estonian"},
    {"onboarding-russian", "Linux & Windows/Onboarding · Russian"},
    {"onboarding-signing-in", "Linux & Windows/Onboarding · signing in"},
    {"onboarding-sign-in-failed", "Linux & Windows/Onboarding · sign-in failed"},
    {"onboarding-paste", "Linux & Windows/Onboarding · paste permission"},
    {"onboarding-sentence", "Linux & Windows/Onboarding · first sentence"},
    {"onboarding-sentence-listening", "Linux & Windows/Onboarding · listening"},
    {"onboarding-sentence-landed", "Linux & Windows/Onboarding · sentence landed"},
    {"onboarding-meetings", "Linux & Windows/Onboarding · meetings"},
    {"onboarding-meetings-estonian", "Linux & Windows/Onboarding · meetings in Estonian"},
    {"windows-onboarding-microphone", "Linux & Windows/Onboarding · Windows microphone"},
}};

const SceneEntry* find_scene(std::string_view name) {
  for (const auto& scene : SCENES) {
    if (scene.id == name) return &scene;
  }
  return nullptr;
}

namespace {

// Kivra's tooling takes a plain function per scene: one for each registry position.
template <std::size_t I>
void apply_scene_at(kivra::app::SceneState& scene) {
  SCENES[I].build(scene.states().get<DesktopWindowState>());
}

template <std::size_t... I>
constexpr std::array<void (*)(kivra::app::SceneState&), SCENE_COUNT> scene_appliers(std::index_sequence<I...>) {
  return {&apply_scene_at<I>...};
}

}  // namespace

std::vector<kivra::playground::NamedScene<kivra::app::SceneState>> kivra_scenes(std::span<const std::string> names) {
  static constexpr auto kAppliers = scene_appliers(std::make_index_sequence<SCENE_COUNT>{});
  std::vector<kivra::playground::NamedScene<kivra::app::SceneState>> table;
  for (const auto& name : names) {
    const SceneEntry* scene = find_scene(name);
    if (scene == nullptr) continue;
    const auto position = static_cast<std::size_t>(scene - SCENES.data());
    table.push_back({scene->id, kAppliers[position]});
  }
  return table;
}

std::size_t story_position(std::string_view id) {
  for (std::size_t i = 0; i < STORY_COUNT; ++i) {
    if (STORY_ORDER[i].id == id) return i;
  }
  return STORY_COUNT;
}

std::vector<PlaygroundStory> order_stories(std::span<const SceneEntry> registry) {
  std::vector<const SceneEntry*> entries;
  for (const auto& entry : registry) {
    if (entry.id != "live") entries.push_back(&entry);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const SceneEntry* a, const SceneEntry* b) {
    return story_position(a->id) < story_position(b->id);
  });
  std::vector<PlaygroundStory> stories;
  stories.reserve(entries.size());
  for (const SceneEntry* entry : entries) {
    const std::size_t position = story_position(entry->id);
    const std::string_view title = position < STORY_COUNT ? STORY_ORDER[position].title : entry->id;
    stories.push_back({std::string(title), entry->build});
  }
  return stories;
}

const std::vector<PlaygroundStory>& playground_stories() {
  static const std::vector<PlaygroundStory> stories = order_stories(SCENES);
  return stories;
}

}  // namespace tavrin::kivra_ui::scenes
