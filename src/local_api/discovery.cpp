#include "local_api/discovery.hpp"

#include <fstream>
#include <sstream>

#include "app_paths/app_paths.hpp"
#include "base/json.hpp"

namespace tavrin::local_api::discovery {

constexpr auto json_record(base::json::For<DiscoveryDocument>) {
  using base::json::field;
  return base::json::record<DiscoveryDocument>(
      "DiscoveryDocument", field("port", &DiscoveryDocument::port).required(),
      field("token", &DiscoveryDocument::token).required(),
      field("apiVersion", &DiscoveryDocument::api_version).required(),
      field("pid", &DiscoveryDocument::pid).required());
}

base::Result<DiscoveryDocument> read() {
  const auto path = BASE_TRY(app_paths::app_data_dir()) / "local-api.json";
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(base::errno_report("could not read " + path.string()));
  std::ostringstream text;
  text << in.rdbuf();
  auto document = base::json::read_text<DiscoveryDocument>(text.str());
  if (!document) return std::unexpected(base::Report(document.error().text()).context("invalid " + path.string()));
  return *document;
}

}  // namespace tavrin::local_api::discovery
