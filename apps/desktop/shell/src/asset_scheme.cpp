// The corvantis:// scheme: the embedded front end, served from the asset table, a secure
// origin with CORS. The shell's own bundle (bridge script, icons) is registered here too.

#include <string>

#include "shell_window.hpp"

extern "C" void corvantis_shell_register_resource(void);

namespace corvantis::shell {

void register_shell_resources() {
  static const bool registered = [] {
    corvantis_shell_register_resource();
    return true;
  }();
  (void)registered;
}

std::string resource_text(const std::string& path) {
  GBytes* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data, size);
  g_bytes_unref(bytes);
  return text;
}

void register_asset_scheme(WebKitWebContext* context, const AssetTable& assets) {
  webkit_web_context_register_uri_scheme(
      context, kAppScheme,
      [](WebKitURISchemeRequest* request, gpointer table) {
        static_cast<const AssetTable*>(table)->serve(request);
      },
      const_cast<AssetTable*>(&assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

}  // namespace corvantis::shell
