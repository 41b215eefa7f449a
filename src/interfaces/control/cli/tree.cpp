// The command tree of `tavrin`: the top-level command, the control subcommands and the run modes,
// with every summary, description and help text as users see them. Texts that on macOS name a
// key, a place or a system of its own say the Linux counterpart here: Alt for Option, X11 for
// macOS, the background for the menu bar, which this build does not have.

#include <string>
#include <utility>
#include <vector>

#include "control/cli/cli.hpp"
#include "desktop/i18n.hpp"

namespace tavrin::control::cli {
namespace {

namespace bc = base::cli;

// Every text is translated as the tree is built, which is after the language is chosen.
std::string tree_text(std::string_view text) { return std::string(desktop::i18n::translate(text)); }

void long_about_of(bc::Command& c, std::string_view text) { c.long_about(tree_text(text)); }

bc::Arg flag(std::string id, std::string help = {}) {
  bc::Arg arg = bc::Arg::flag(std::move(id));
  arg.help(tree_text(help));
  return arg;
}

bc::Arg text_option(std::string id, std::string help = {}) {
  bc::Arg arg = bc::Arg::option(std::move(id));
  arg.help(tree_text(help));
  return arg;
}

bc::Arg required_text(std::string id, std::string help = {}) {
  bc::Arg arg = bc::Arg::positional(std::move(id));
  arg.required().help(tree_text(help));
  return arg;
}

bc::Command make_command(std::string name, std::string about) {
  bc::Command c(std::move(name));
  c.about(tree_text(about));
  return c;
}

// A command whose only argument is the shared --json flag.
bc::Command with_json(std::string name, std::string about) {
  bc::Command c = make_command(std::move(name), std::move(about));
  c.arg(Output::arg());
  return c;
}

constexpr const char* device_help = "Capture from this microphone instead of the saved one or the system default";
constexpr const char* labs_page_help = "Show the Labs page in the desktop window";
constexpr const char* since_help = "Lower time bound: 3d, today, YYYY-MM-DD, or RFC 3339";
constexpr const char* until_help = "Exclusive upper bound; a date includes that entire local day";

bc::Command status() {
  bc::Command c = with_json("status", "Show what the running Tavrin is doing");
  long_about_of(c,
      "Show what the running Tavrin is doing.\n\n"
      "Recording, meeting, model, features, permissions, window, version, pid, and memory footprint.");
  return c;
}

bc::Command start() {
  bc::Command c = make_command("start", "Open Tavrin if it isn't running, and wait until it answers");
  c.arg(flag("labs", labs_page_help)).arg(Output::arg());
  return c;
}

bc::Command quit() {
  bc::Command c = make_command("quit", "Quit Tavrin");
  long_about_of(c, "Quit Tavrin.\n\nRefused while a meeting or dictation is in progress unless --force.");
  c.arg(flag("force", "Quit even while recording; the recording is lost")).arg(Output::arg());
  return c;
}

bc::Command restart() {
  bc::Command c = make_command("restart", "Quit and reopen Tavrin (or open it if it isn't running)");
  c.arg(flag("force", "Restart even while recording; the recording is lost")).arg(Output::arg());
  return c;
}

bc::Command dictation() {
  bc::Command c = make_command("dictation", "Start, stop, toggle, or cancel a dictation, as the shortcut would");
  long_about_of(c,
      "Start, stop, toggle, or cancel a dictation, as the shortcut would.\n\n"
      "`start` locks the recording: `stop` or the shortcut finishes it, `cancel` discards it. "
      "Repeating a command changes nothing.");
  bc::Arg action = bc::Arg::positional("action");
  action.required().choices({
      {"start", tree_text("Start recording, locked as after a double tap: the shortcut or `stop` finishes it")},
      {"stop", tree_text("Finish the recording and transcribe it")},
      {"toggle", tree_text("Start when idle, otherwise stop")},
      {"cancel",
       tree_text("Discard the recording: nothing is transcribed, pasted, or saved. Dictations already transcribing finish")},
  });
  c.arg(std::move(action));
  c.arg(flag("print",
             "With `stop`: wait for the transcript and print it instead of pasting it. Exits 4, printing nothing, "
             "when no speech was heard"));
  c.arg(Output::arg());
  return c;
}

bc::Command screenshot() {
  bc::Command c = make_command(
      "screenshot",
      "Take a screenshot of the display under the pointer and print its path (Labs \u203A Screenshots, X11)");
  c.arg(flag("pick", "Open the area and window picker instead, as its shortcut does")).arg(Output::arg());
  return c;
}

bc::Command settings() {
  bc::Command c = make_command("settings", "Read and change any persisted setting, shortcuts included");
  c.subcommand_required();

  c.subcommand(with_json("list", "Every setting with its value, kind, and whether it can be set"));

  bc::Command get = make_command("get", "One setting's value, or every setting under a prefix (`meetings`)");
  get.arg(required_text("key")).arg(Output::arg());
  c.subcommand(std::move(get));

  bc::Command set = make_command("set", "Change a setting as the window would");
  long_about_of(set,
      "Change a setting as the window would.\n\n"
      "Booleans take on/off, shortcuts take text such as `option+shift+v`, `right-command`, `fn`, or `f5`, and "
      "optional settings take `none`.");
  set.arg(required_text("key")).arg(required_text("value")).arg(Output::arg());
  c.subcommand(std::move(set));

  bc::Command apply = make_command(
      "apply",
      "Set several settings at once from a JSON object of `key: value`, all or none; other settings keep their "
      "values");
  long_about_of(apply,
      "Set several settings at once from a JSON object of `key: value`, all or none; other settings keep their "
      "values.\n\n"
      "Values are JSON (`true`, `0.4`, `\"option+space\"`, `null` for none); `transcription.model` and "
      "`transcription.language` select the model and its language. With Tavrin stopped, writes settings.json "
      "directly.");
  bc::Arg file = required_text("file", "A JSON file, or `-` for standard input");
  file.type(bc::ValueType::path);
  apply.arg(std::move(file)).arg(Output::arg());
  c.subcommand(std::move(apply));
  return c;
}

bc::Command model() {
  bc::Command c = make_command("model", "Select the transcription model and its language");
  c.subcommand_required().visible_alias("models");
  bc::Command use = make_command("use", "Select the Tavrin model, and optionally its language. It is the only model");
  use.arg(required_text("model", "`tavrin`"))
      .arg(text_option("language", "A language code Tavrin knows (default: the current language)"))
      .arg(Output::arg());
  c.subcommand(std::move(use));
  return c;
}

bc::Command window() {
  bc::Command c = make_command("window", "Open the Tavrin window at a pane, or close it");
  c.subcommand_required();

  bc::Command show = make_command("show", "Open the window, at a pane if given");
  bc::Arg pane = bc::Arg::positional("pane");
  pane.choices({{"dictation", ""}, {"settings", ""}, {"history", ""}, {"meetings", ""}, {"guide", ""}});
  show.arg(std::move(pane)).arg(Output::arg());
  c.subcommand(std::move(show));

  c.subcommand(with_json("hide", "Close the window. Tavrin keeps running in the background"));

  bc::Command story = make_command(
      "story",
      "Labs: open the window on a playground story by its path, name, or slug (`Prototypes/HUD/Processing`, "
      "`prototypes-hud-processing`)");
  story.arg(required_text("story"))
      .arg(text_option("variant", "The variant, by number from 1 or by name"))
      .arg(flag("play", "Run the story's `r` trigger once it's open, as pressing R does"))
      .arg(Output::arg());
  c.subcommand(std::move(story));
  return c;
}

bc::Command onboarding() {
  bc::Command c = make_command("onboarding", "Replay the first-run onboarding");
  c.subcommand_required();
  bc::Command reset = with_json("reset", "Open the first-run onboarding in the window now, as on a new install");
  reset.visible_alias("restart");
  long_about_of(reset,
      "Open the first-run onboarding in the window now, as on a new install.\n\n"
      "Forgets that onboarding finished. Settings, history, models, and permissions stay, so their steps pass at "
      "once.");
  c.subcommand(std::move(reset));
  return c;
}

bc::Command launch_at_login() {
  bc::Command c = make_command("launch-at-login", "Show Launch at Login, or turn it on or off");
  bc::Arg state = bc::Arg::positional("state");
  state.choices({{"on", ""}, {"off", ""}});
  c.arg(std::move(state)).arg(Output::arg());
  return c;
}

bc::Command vocabulary() {
  bc::Command c = make_command("vocabulary", "List, add, and remove vocabulary terms");
  c.subcommand_required();
  c.subcommand(with_json("list", "Every term with its \"sounds like\" spellings"));
  bc::Command add = make_command("add", "Add a term, or more spellings to a term already in the list");
  bc::Arg sounds_like = text_option(
      "sounds_like", "Spellings a transcript may show instead, comma-separated (`--sounds-like \"capuchin,cap a chino\"`)");
  sounds_like.value_name("SPELLINGS");
  add.arg(required_text("term")).arg(std::move(sounds_like)).arg(Output::arg());
  c.subcommand(std::move(add));
  bc::Command remove = make_command("remove", "Remove a term and its spellings");
  remove.arg(required_text("term")).arg(Output::arg());
  c.subcommand(std::move(remove));
  return c;
}

bc::Command replacements() {
  bc::Command c = make_command(
      "replacements",
      "List, add, and remove Replace words' pairs: what Tavrin hears, and what every dictation pastes instead");
  c.subcommand_required();
  c.subcommand(with_json("list", "Every pair, in the order they apply"));
  bc::Command add = make_command("add", "Add a pair, or give a phrase already in the list another text");
  add.arg(required_text("heard", "What Tavrin hears; case doesn't matter"))
      .arg(required_text("pasted", "What it pastes instead (`\"\"` leaves the phrase out)"))
      .arg(Output::arg());
  c.subcommand(std::move(add));
  bc::Command remove = make_command("remove", "Remove the pair for a phrase");
  remove.arg(required_text("heard")).arg(Output::arg());
  c.subcommand(std::move(remove));
  return c;
}

bc::Command history() {
  bc::Command c = make_command(
      "history",
      "Read retained dictation history without starting the app, or clear it in the running Tavrin (`tavrin "
      "history clear --yes`)");
  c.args_conflicts_with_subcommands();
  bc::Arg search = text_option("search", "Rank by relevance with the meeting search's stemmed, fuzzy BM25");
  search.conflicts_with("oldest_first");
  bc::Arg limit = bc::Arg::option("limit");
  limit.range(1, 10000).default_value("50");
  c.arg(text_option("since", since_help))
      .arg(text_option("until", until_help))
      .arg(text_option("app", "Exact application name, ignoring case"))
      .arg(text_option("grep", "Case-insensitive substring in final or raw text"))
      .arg(std::move(search))
      .arg(std::move(limit))
      .arg(flag("raw", "Include the stored pre-processing transcript"))
      .arg(flag("json"))
      .arg(flag("oldest_first"));

  bc::Command clear = make_command("clear", "Delete every retained dictation");
  clear.arg(flag("yes", "Confirm deleting the history")).arg(Output::arg());
  c.subcommand(std::move(clear));

  bc::Command stats = make_command(
      "stats",
      "Sum up the retained dictations: words, speaking speed, top apps, how often Output changed the text, and the "
      "daily streak (Labs \u203A Dictation stats). Read-only");
  stats.arg(text_option("since", since_help)).arg(text_option("until", until_help)).arg(flag("json"));
  c.subcommand(std::move(stats));
  return c;
}

bc::Command mcp() {
  bc::Command c = make_command("mcp", "Serve recorded meetings to agents over MCP (stdio). Read-only");
  bc::Arg dir = text_option(
      "meetings_dir",
      "Read meetings from this folder instead of Application Support, such as a mirrored copy on another computer");
  dir.type(bc::ValueType::path);
  c.arg(std::move(dir));
  return c;
}

bc::Command labs() {
  bc::Command c = make_command("labs", "List the Labs features, or turn one on or off");
  c.subcommand(make_command("list", "List every Labs feature and whether it is on (the default)"));
  bc::Command on = make_command("on", "Turn a Labs feature on");
  on.arg(required_text("feature"));
  c.subcommand(std::move(on));
  bc::Command off = make_command("off", "Turn a Labs feature off");
  off.arg(required_text("feature"));
  c.subcommand(std::move(off));
  bc::Command link = make_command("link", "Print the link that opens Tavrin's Labs page at a feature's row");
  link.arg(required_text("feature"));
  c.subcommand(std::move(link));
  return c;
}

bc::Command experiments() {
  bc::Command c = make_command("experiments", "Replaced by `tavrin labs`");
  c.hide();
  bc::Arg args = bc::Arg::positional("args");
  args.multiple().trailing_var_arg().allow_hyphen_values();
  c.arg(std::move(args));
  return c;
}

bc::Command annotate() {
  bc::Command c = make_command(
      "annotate",
      "Annotate: record your screen with drawing and narration in the running Tavrin, then list and send what you "
      "recorded (`tavrin capture` still works)");
  c.subcommand_required().alias("capture");
  c.subcommand(with_json("start", "Start recording a capture"));
  c.subcommand(with_json("stop", "End the capture and write it in the background"));
  c.subcommand(with_json("cancel", "End the capture and discard it"));
  c.subcommand(with_json("toggle", "Stop the capture that records, else start one (for a key that fires on the press only)"));
  c.subcommand(with_json("status", "What records, what is being written, and the last capture"));
  c.subcommand(with_json(
      "replay",
      "Export the last 15 s from the rolling screen buffer into a capture bundle (`labs.annotate_replay`; needs an X display)"));
  bc::Command list = make_command("list", "The newest captures, newest first");
  bc::Arg limit = text_option("limit", "How many to show (20 unless given)");
  limit.type(bc::ValueType::u64);
  list.arg(std::move(limit)).arg(Output::arg());
  c.subcommand(std::move(list));
  bc::Command show = make_command("show", "One capture's words and files");
  show.arg(required_text("capture", "A bundle name, path, or `latest`")).arg(Output::arg());
  c.subcommand(std::move(show));
  return c;
}

bc::Command logs() {
  bc::Command c = make_command("logs", "Print Tavrin's recent log lines; works without Tavrin running");
  bc::Arg lines = bc::Arg::option("lines");
  lines.short_name('n').type(bc::ValueType::u64).default_value("50").help(tree_text("How many lines from the end"));
  bc::Arg follow = flag("follow", "Keep printing new lines until interrupted");
  follow.short_name('f');
  c.arg(flag("process",
             "Read process.log, the log of the app's own and native diagnostics, instead of the live.ndjson event log"))
      .arg(std::move(lines))
      .arg(std::move(follow));
  return c;
}

}  // namespace

bc::Arg Output::arg() { return flag("json", "Print the versioned JSON reply (see docs/cli.md)"); }

bc::Command MeetingsCommand::subcommands(bc::Command meetings) {
  bc::Command list = make_command("list", "List recorded meetings, newest first, including recordings in progress");
  bc::Arg list_limit = bc::Arg::option("limit");
  list_limit.range(1, 200).default_value("20");
  list.arg(text_option("since", "Include meetings overlapping this time or later"))
      .arg(text_option("until"))
      .arg(std::move(list_limit))
      .arg(flag("json"));
  meetings.subcommand(std::move(list));

  bc::Command show = make_command("show", "Read a full transcript and stored notes, by id, unique prefix, or latest");
  bc::Arg md = flag("md", "Markdown output (the default)");
  md.conflicts_with("json");
  bc::Arg srt = flag("srt", "SubRip subtitles, one cue per speaker turn (Labs \u203A Subtitle export)");
  srt.conflicts_with("md").conflicts_with("json").conflicts_with("vtt");
  bc::Arg vtt = flag("vtt", "WebVTT subtitles, one cue per speaker turn (Labs \u203A Subtitle export)");
  vtt.conflicts_with("md").conflicts_with("json");
  bc::Arg chapter = text_option("chapter", "Only chapter N (counting from 1), as `tavrin meetings chapters` lists them");
  chapter.type(bc::ValueType::u64).conflicts_with("from").conflicts_with("to");
  show.arg(required_text("id"))
      .arg(std::move(md))
      .arg(flag("json"))
      .arg(std::move(srt))
      .arg(std::move(vtt))
      .arg(text_option("from", "Only entries overlapping this offset or later: mm:ss, h:mm:ss, or seconds"))
      .arg(text_option("to", "Only entries starting before this offset: mm:ss, h:mm:ss, or seconds"))
      .arg(std::move(chapter))
      .arg(text_option("speaker",
                       "Only one speaker's lines: a name (case and accents don't matter), a number (\"2\" for Speaker "
                       "2), Tavrin's label (SPEAKER_01), or you, them, all"));
  meetings.subcommand(std::move(show));

  bc::Command chapters = make_command("chapters", "List a meeting's chapters (Labs), by id, unique prefix, or latest");
  chapters.arg(required_text("id")).arg(flag("json"));
  meetings.subcommand(std::move(chapters));

  bc::Command search = make_command("search", "Search transcripts and notes with the same stemmed, fuzzy BM25 query as MCP");
  bc::Arg search_limit = bc::Arg::option("limit");
  search_limit.range(1, 50).default_value("10");
  search.arg(required_text("query"))
      .arg(text_option("since"))
      .arg(text_option("until"))
      .arg(text_option("speaker", "Only what one speaker said, as `show --speaker` takes them"))
      .arg(std::move(search_limit));
  meetings.subcommand(std::move(search));

  bc::Command record = make_command(
      "record",
      "Start recording a meeting in the running Tavrin, visibly (needs meetings.enabled)");
  record.arg(text_option("title", "The meeting's title (default: the calendar event's, or a provisional one)"))
      .arg(flag("in_person", "People in the room: record the microphone alone, without the computer's audio"))
      .arg(Output::arg());
  meetings.subcommand(std::move(record));

  meetings.subcommand(with_json("stop", "Stop the recording meeting and transcribe it (Stop & Transcribe)"));
  meetings.subcommand(with_json("copy-last", "Copy the last meeting's transcript to the clipboard"));

  bc::Command import = make_command(
      "import",
      "Import a local video (MP4, MKV, WebM, MOV) or audio file as a meeting, running local vision speaker ID "
      "alongside Tavrin's diarization");
  bc::Arg file = required_text("file", "Path to the local video or audio file");
  file.type(bc::ValueType::path);
  bc::Arg fps = text_option("fps", "Video sampling rate in frames per second (default: 2.0)");
  fps.type(bc::ValueType::f32).default_value("2");
  bc::Arg attendees =
      text_option("attendees", "Comma-separated known participant names for diacritic-aware OCR reconciliation");
  attendees.append().delimiter(',');
  import.arg(std::move(file))
      .arg(text_option("title", "Meeting title (default: file name)"))
      .arg(flag("no_vision", "Skip local vision speaker ID (transcribe audio only)"))
      .arg(std::move(fps))
      .arg(std::move(attendees))
      .arg(flag("json"));
  meetings.subcommand(std::move(import));
  return meetings;
}

bc::Command Command::subcommands(bc::Command top) {
  top.subcommand(status());
  top.subcommand(start());
  top.subcommand(quit());
  top.subcommand(restart());
  top.subcommand(dictation());
  top.subcommand(with_json("paste-last", "Paste the last dictation at the current focus (Alt-Shift-V)"));
  top.subcommand(screenshot());
  top.subcommand(settings());
  top.subcommand(model());
  top.subcommand(window());
  top.subcommand(onboarding());
  top.subcommand(with_json("check-for-updates", "Check for a Tavrin update now; Tavrin shows what it finds"));
  top.subcommand(launch_at_login());
  top.subcommand(vocabulary());
  top.subcommand(replacements());
  top.subcommand(history());
  bc::Command meetings = make_command(
      "meetings",
      "Read and search recorded meetings without starting the app; record and stop them in the running Tavrin");
  meetings.subcommand_required();
  top.subcommand(MeetingsCommand::subcommands(std::move(meetings)));
  top.subcommand(mcp());
  top.subcommand(labs());
  top.subcommand(experiments());
  top.subcommand(annotate());
  top.subcommand(logs());
  top.about(tree_text("The control commands at the top of `tavrin`"));
  return top;
}

bc::Command Cli::command() {
  bc::Command top("tavrin");
  top.arg(flag("labs", labs_page_help));
  top = Command::subcommands(std::move(top));

  bc::Command app = make_command("app", "Run the desktop app with local dictation");
  bc::Arg link = bc::Arg::positional("link");
  link.help(tree_text("A tavrin:// link to open in the window, handed to Tavrin when it already runs"));
  bc::Arg kivra_args = bc::Arg::positional("kivra_args");
  kivra_args.multiple().last().help(tree_text("Arguments for a headless render, such as `--snap out.png --scene general`"));
  app.arg(flag("hidden", "Start in the background without opening the window"))
      .arg(flag("labs", labs_page_help))
      .arg(text_option("device", device_help))
      .arg(std::move(link))
      .arg(std::move(kivra_args));
  top.subcommand(std::move(app));

  bc::Command listen = make_command("listen", "Listen and transcribe until interrupted");
  listen.arg(text_option("device", device_help));
  top.subcommand(std::move(listen));

  bc::Command service = make_command("service", "Run the headless local API service");
  service.hide().arg(flag("embedded", "Run as a direct child whose stdin is owned by the host application"));
  top.subcommand(std::move(service));

  top.version("1.0.4")
      .about(tree_text("Local, observable voice control"))
      .long_about(tree_text(
          "Local, observable voice control.\n\n"
          "Control commands (status, dictation, meetings record, settings, model, window, \u2026) drive the one "
          "running Tavrin over its owner-only local API and never launch it, except `start` and `restart`. Every "
          "one takes --json for a versioned reply (docs/cli.md). Exit codes: 0 done or nothing to change, 1 refused "
          "or failed, 2 usage, 3 Tavrin isn't running."))
      .after_help(tree_text("Run `tavrin <command> --help` for details, or `tavrin settings list` for every setting."));
  return top;
}

}  // namespace tavrin::control::cli
