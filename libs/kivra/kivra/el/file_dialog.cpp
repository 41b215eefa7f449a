#include "kivra/el/file_dialog.hpp"

#include "base/json_value.hpp"
#include "base/unicode_text.hpp"

namespace kivra::file_dialog {

std::string_view kind_name(DialogKind kind) {
  switch (kind) {
    case DialogKind::Open: return "Open";
    case DialogKind::Save: return "Save";
    case DialogKind::Folder: return "Folder";
  }
  return "Open";
}

std::string_view kind_json_name(DialogKind kind) {
  switch (kind) {
    case DialogKind::Open: return "open";
    case DialogKind::Save: return "save";
    case DialogKind::Folder: return "folder";
  }
  return "open";
}

base::json::Value to_json(const Pending& pending) {
  const DialogRequest& d = pending.dialog;
  base::json::Value filters = base::json::Value::array();
  for (const FileFilter& f : d.filters) filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
  base::json::Value out{{"kind", kind_json_name(d.kind)}, {"title", d.title}, {"filters", std::move(filters)}};
  if (d.directory) out["directory"] = base::unicode::utf8_lossy(d.directory->string());
  if (d.file_name) out["fileName"] = *d.file_name;
  return out;
}

}  // namespace kivra::file_dialog
