#pragma once
// The file dialogs a window's handlers ask for: what a dialog is (its kind, title, filters,
// start folder and proposed name), the handle a handler fills and the runtime empties, the
// pending dialog as scripted runs read it, and the one error type of every dialog failure.
// Showing them is the window layer's (kivra/platform/file_dialogs.hpp).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_fwd.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/el/states.hpp"

namespace kivra::file_dialog {

struct FileFilter {
  std::string name;                     // "Audio"
  std::vector<std::string> extensions;  // "wav", "m4a"
  friend bool operator==(const FileFilter&, const FileFilter&) = default;
};
using Filter = FileFilter;

enum class DialogKind : std::uint8_t { Open, Save, Folder };

// "Open", "Save" or "Folder".
std::string_view kind_name(DialogKind kind);
// "open", "save" or "folder".
std::string_view kind_json_name(DialogKind kind);

// A dialog's description and kind.
struct DialogRequest {
  DialogKind kind = DialogKind::Open;
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::filesystem::path> directory;  // where it starts
  std::optional<std::string> file_name;            // the proposed name, for saving
  friend bool operator==(const DialogRequest&, const DialogRequest&) = default;
};

// A failure of a dialog; it displays as its message alone.
struct FileDialogError {
  std::string message;
  const std::string& display_text() const { return message; }
  friend bool operator==(const FileDialogError&, const FileDialogError&) = default;
};

// The path chosen, none when the user cancelled, or the failure.
using Answer = std::expected<std::optional<std::filesystem::path>, FileDialogError>;

// A dialog a handler asked for, shared between the transaction and the runtime that serves it
// on the window's thread. The first `take` empties it, so the answer can only run once.
class Call {
 public:
  using Answer = std::move_only_function<void(states::States&, file_dialog::Answer, el::tx::Tx&)>;
  struct Pending {
    DialogRequest request;
    Answer answer;
  };

  Call(DialogRequest request, Answer answer) : pending_(Pending{std::move(request), std::move(answer)}) {}
  std::optional<Pending> take() { return std::exchange(pending_, std::nullopt); }
  bool pending() const { return pending_.has_value(); }

 private:
  std::optional<Pending> pending_;
};
// A request: the dialog with the callback of its answer.
using Request = Call::Pending;

// The window's dialog as the runtime records it, without its callback.
struct Pending {
  DialogRequest dialog;
  std::uint64_t id = 0;
  bool shown = false;
};
// {"kind", "title", "filters": [{"name", "extensions"}], "directory" and "fileName" when set}.
base::json::Value to_json(const Pending& pending);

}  // namespace kivra::file_dialog
