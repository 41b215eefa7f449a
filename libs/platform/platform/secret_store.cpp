#include "platform/secret_store.hpp"

#include <libsecret/secret.h>

#include <cstdlib>

namespace platform::secret_store {

namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = [] {
    SecretSchema made{};
    made.name = "app.tavrin.Secret";
    made.flags = SECRET_SCHEMA_NONE;
    made.attributes[0] = {"name", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
  return &kSchema;
}

// "disabled:" is D-Bus's own word for "no session bus here"; libsecret is not even started then.
bool bus_disabled() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address != nullptr && std::string_view(address).starts_with("disabled:");
}

constexpr std::string_view kNoBus = "no session bus";

// Takes the error's text and frees it.
std::string take_text(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "the secret store failed";
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace

std::expected<void, std::string> store(std::string_view name, std::string_view label, std::string_view secret) {
  if (bus_disabled()) return std::unexpected(std::string(kNoBus));
  const std::string key(name);
  const std::string shown(label);
  const std::string value(secret);
  GError* error = nullptr;
  const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, shown.c_str(), value.c_str(),
                                                     nullptr, &error, "name", key.c_str(), nullptr);
  if (!stored || error != nullptr) return std::unexpected(take_text(error));
  return {};
}

std::expected<std::optional<std::string>, std::string> lookup(std::string_view name) {
  if (bus_disabled()) return std::unexpected(std::string(kNoBus));
  const std::string key(name);
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "name", key.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(take_text(error));
  if (found == nullptr) return std::optional<std::string>();
  std::string value(found);
  secret_password_free(found);
  return std::optional<std::string>(std::move(value));
}

std::expected<void, std::string> clear(std::string_view name) {
  if (bus_disabled()) return std::unexpected(std::string(kNoBus));
  const std::string key(name);
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "name", key.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(take_text(error));
  return {};
}

}  // namespace platform::secret_store
