#include "net/url.hpp"

#include <curl/curl.h>

#include "base/unicode_text.hpp"

namespace tavrin::net {

namespace {

struct Handle {
  CURLU* url = curl_url();
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { curl_url_cleanup(url); }

  std::optional<std::string> part(CURLUPart which) const {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
  }
};

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view text) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  Handle url;
  if (url.url == nullptr) return std::nullopt;
  const std::string copy(text);
  if (curl_url_set(url.url, CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  ParsedUrl out;
  out.text = url.part(CURLUPART_URL).value_or(copy);
  out.scheme = base::unicode::ascii_lower(url.part(CURLUPART_SCHEME).value_or(""));
  out.host = url.part(CURLUPART_HOST).value_or("");
  out.path = url.part(CURLUPART_PATH).value_or("/");
  if (out.path.empty() || out.path[0] != '/') out.path.insert(out.path.begin(), '/');
  return out;
}

}  // namespace tavrin::net
