#pragma once

#include "kivra/runtime/basis.hpp"

namespace kivra::runtime::records {

// What the turns asked of the window and the host has not taken yet: closing, the clipboard, URLs,
// deferred jobs, picks, pop-up menus and file dialogs.
struct Requests {
  // --- Window requests as serving left them (taken by the host, the harness and tooling).
  std::optional<bool> pending_close;  // none, close the window (false) or quit (true)
  bool pending_minimize = false;      // the window is to be minimised
  bool request_flag = false;          // the transactions' one-bit request, OR-ed
  // The clipboard requests the turns left, until the host flushes them (`window::flush_clipboard`)
  // or, with an in-memory clipboard, the end of the turn carries them out.
  std::optional<clipboard::ClipboardWrite> pending_write;  // a newer write replaces it
  bool clear_requested = false;
  // A paste asked for: the element to receive it, or none for the focus scope's target.
  std::optional<std::optional<std::string>> pending_paste;
  std::vector<std::uint64_t> queued_reads;
  std::vector<std::pair<std::uint64_t, el::handler_kinds::ClipboardAnswer>> read_callbacks;
  std::uint64_t next_read_id = 0;  // the last id given; the first read gets 1
  // Headless and desktop runs: the clipboard the requests are carried out on, at once.
  std::optional<clipboard::MemoryClipboard> memory_clipboard;

  // With the switch on the runtime opens URLs itself; else they wait here for the host.
  bool opens_urls = false;
  std::vector<el::tx::UrlRequest> pending_urls;
  // Opens one URL: the platform's opener, which the window host installs, or a test's.
  std::function<std::optional<open_url::OpenUrlError>(std::string_view)> url_opener = open_url::no_opener;

  std::vector<std::pair<std::uint64_t, el::tx::DeferredJob>> jobs;
  std::uint64_t job_counter = 0;

  std::vector<el::pick::PickRequest> pending_picks;

  // The pop-up menus asked for, worked from the front, and whether one is on screen.
  std::deque<popup_menu::Request> popup_queue;
  bool menu_showing = false;

  std::function<void(popup_menu::Show)> popup_presenter;

  // The answers of file dialogs, by dialog number, until their answer is delivered.
  std::vector<std::pair<std::uint64_t, file_dialog::Call::Answer>> dialog_callbacks;

  std::optional<FileDialogRequest> file_dialog;
  std::optional<FileDialogRequest> presented_dialog;  // what the presenter shows, until it answers
  std::uint64_t next_dialog_id = 1;
};

}  // namespace kivra::runtime::records
