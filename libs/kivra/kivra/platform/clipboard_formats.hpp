#pragma once
// Conversions the clipboard needs from the platform on Linux: file URLs to paths (and uri-list
// texts to paths), and RTF to HTML for pastes that bring RTF without HTML.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivra::platform {

// The path of a "file" URL whose host is empty or "localhost", with percent escapes decoded;
// none for another scheme, a foreign host, a bad escape or an escaped NUL.
std::optional<std::string> file_url_path(std::string_view url);
// The paths of a "text/uri-list" text, in order: comment lines, blank lines and URLs that give
// no path are skipped, and lines may end in CR LF.
std::vector<std::string> uri_list_paths(std::string_view list);
// A file URL for an absolute path, escaping every byte outside the unreserved set and "/".
std::string path_file_url(std::string_view path);

// HTML for the text of an RTF document: paragraphs, line breaks, tabs, bold, italic, underline
// and strike-through, with the text escaped; destinations that hold no text are skipped. The
// result is outside HTML like any other and is sanitized before use.
std::string rtf_to_html(std::string_view rtf);

}  // namespace kivra::platform
