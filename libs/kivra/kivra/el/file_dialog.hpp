#pragma once
// The file dialog of a window, run on a worker thread of its own so that the window keeps
// drawing while the user chooses; the outcome goes back to the window's runtime on a channel.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/channel.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/el/states.hpp"

namespace kivra::file_dialog {

struct FileFilter {
  std::string name;                     // "Audio"
  std::vector<std::string> extensions;  // "wav", "m4a"
  friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

enum class DialogKind : std::uint8_t { Open, Save, Folder };

// "Open", "Save" or "Folder".
std::string_view kind_name(DialogKind kind);

struct DialogRequest {
  DialogKind kind = DialogKind::Open;
  std::optional<std::filesystem::path> start_folder;
  std::string title;
  std::string button;  // the confirming button's label; empty: the platform's
  bool multiple = false;
  std::optional<std::vector<FileFilter>> filters;
};

struct FileDialogError {
  enum class Kind : std::uint8_t { unavailable, failed };
  Kind kind = Kind::failed;
  std::string message;
  // What the window shows.
  std::string display_text() const;
};

// The chosen paths (none when the user cancelled) or the error's display text.
using DialogOutcome = std::expected<std::vector<std::filesystem::path>, std::string>;

// The platform's dialog for one run.
class NativeDialog {
 public:
  virtual ~NativeDialog() = default;
  // Where the dialog starts; none: the platform's default place.
  virtual void set_start_folder(const std::optional<std::filesystem::path>& folder) = 0;
  virtual void add_filter(const FileFilter& filter) = 0;
  virtual std::expected<std::vector<std::filesystem::path>, FileDialogError> run(const DialogRequest& request) = 0;
};
using DialogFactory = std::function<std::unique_ptr<NativeDialog>()>;

// The platform's dialog. This build has no native file dialog yet, so its dialog answers that
// file dialogs are unavailable.
std::unique_ptr<NativeDialog> platform_dialog();

// A dialog a handler asked for, shared between the transaction and the runtime that serves it
// on the window's thread. The first `take` empties it, so the answer can only run once.
class Call {
 public:
  using Answer = std::move_only_function<void(
      states::States&, std::expected<std::optional<std::filesystem::path>, FileDialogError>, el::tx::Tx&)>;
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

// Body of the file dialog worker: shows one dialog for `request` and sends the outcome on
// `answer`; a closed channel drops it.
void run_dialog_thread(DialogRequest request, base::Sender<DialogOutcome> answer,
                       const DialogFactory& make_dialog = platform_dialog);

}  // namespace kivra::file_dialog
