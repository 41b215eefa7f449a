#include "kivra/el/file_dialog.hpp"

#include <system_error>

namespace kivra::file_dialog {

namespace {

class UnavailableDialog final : public NativeDialog {
 public:
  void set_start_folder(const std::optional<std::filesystem::path>&) override {}
  void add_filter(const FileFilter&) override {}
  std::expected<std::vector<std::filesystem::path>, FileDialogError> run(const DialogRequest&) override {
    return std::unexpected(
        FileDialogError{FileDialogError::Kind::unavailable, "this build of Tavrin has no file dialog"});
  }
};

}  // namespace

std::string_view kind_name(DialogKind kind) {
  switch (kind) {
    case DialogKind::Open: return "Open";
    case DialogKind::Save: return "Save";
    case DialogKind::Folder: return "Folder";
  }
  return "Open";
}

std::string FileDialogError::display_text() const {
  switch (kind) {
    case Kind::unavailable: return "File dialogs are not available: " + message;
    case Kind::failed: return "The file dialog failed: " + message;
  }
  return message;
}

std::unique_ptr<NativeDialog> platform_dialog() { return std::make_unique<UnavailableDialog>(); }

void run_dialog_thread(DialogRequest request, base::Sender<DialogOutcome> answer, const DialogFactory& make_dialog) {
  // A starting folder that is gone (or a file) would leave the dialog nowhere: start at the
  // platform's default place instead.
  if (request.start_folder) {
    std::error_code error;
    if (!std::filesystem::is_directory(*request.start_folder, error)) request.start_folder.reset();
  }
  auto dialog = make_dialog();
  dialog->set_start_folder(request.start_folder);
  if (request.filters) {
    for (const FileFilter& filter : *request.filters) dialog->add_filter(filter);
  }
  auto chosen = dialog->run(request);
  DialogOutcome outcome = chosen ? DialogOutcome(std::move(*chosen)) : std::unexpected(chosen.error().display_text());
  (void)answer.send(std::move(outcome));
}

}  // namespace kivra::file_dialog
