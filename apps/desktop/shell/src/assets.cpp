/*
 * Serves the embedded web front end from a GResource bundle to WebKit custom-scheme requests.
 * AssetTable::build registers the bundle once and walks it recursively into a map from each file's
 * path below the web root to its media type. serve parses the request URI, accepts only the host
 * localhost, unescapes the path, and maps an empty path or "/" to /index.html. It then needs both
 * a map entry and resource bytes; anything else gets a plain-text 404. The map works as a list of
 * servable paths fixed when the table is built.
 */
#include "assets.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <string_view>

extern "C" void corvantis_web_register_resource(void);

namespace corvantis::shell {
namespace {

constexpr const char* kWebRoot = "/app/corvantis/web";

struct ExtensionType {
  std::string_view extension;
  const char* type;
};

// Compared with the name's lower-cased extension, from the last dot to the end; the first match
// wins, and a name with no match is served as application/octet-stream.
constexpr ExtensionType kTypes[] = {
    {".html", "text/html"},
    {".js", "text/javascript"},  // module scripts load only with a
                                 // JavaScript type
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".webp", "image/webp"},
    {".gif", "image/gif"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".wasm", "application/wasm"},
    {".txt", "text/plain"},
    {".wav", "audio/wav"},
    {".mp3", "audio/mpeg"},
};

void index_folder(const std::string& folder, std::unordered_map<std::string, std::string>& types) {
  char** children =
      g_resources_enumerate_children(folder.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (children == nullptr) return;
  for (char** child = children; *child != nullptr; ++child) {
    const std::string path = folder + "/" + *child;
    // Enumerated folder names end in '/'; the slash is cut before recursing so joined paths have
    // single slashes.
    if (std::string_view(*child).ends_with('/')) {
      index_folder(path.substr(0, path.size() - 1), types);
    } else {
      // The key drops the root, so "/app/corvantis/web/js/app.js" becomes "/js/app.js", the form
      // serve builds from a request path.
      types.emplace(path.substr(std::string_view(kWebRoot).size()), media_type_for_name(path));
    }
  }
  g_strfreev(children);
}

void finish_with(WebKitURISchemeRequest* request, GBytes* bytes, const char* type, int status,
                 const char* reason) {
  // The stream holds its own reference to the bytes, so the caller still unrefs its own afterward.
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, type);
  // The header as well, so that the page's own requests (fetch) see the type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void not_found(WebKitURISchemeRequest* request) {
  static constexpr char kText[] = "Not Found";
  // Static bytes point at the literal without copying; the size leaves out the terminating NUL.
  GBytes* bytes = g_bytes_new_static(kText, sizeof kText - 1);
  finish_with(request, bytes, "text/plain", 404, "Not Found");
  g_bytes_unref(bytes);
}

}  // namespace

const char* media_type_for_name(const std::string& name) {
  const auto dot = name.rfind('.');
  // The dot must come after the last slash; "dir.v/file" has no extension and falls through to
  // octet-stream.
  if (dot != std::string::npos && name.find('/', dot) == std::string::npos) {
    std::string ext = name.substr(dot);
    // Lower-cased, so ".PNG" matches ".png".
    for (auto& c : ext) c = static_cast<char>(g_ascii_tolower(c));
    for (const auto& entry : kTypes) {
      if (ext == entry.extension) return entry.type;
    }
  }
  return "application/octet-stream";
}

AssetTable AssetTable::build() {
  // A function-local static runs the registration only once, however many tables are built.
  static const bool registered = [] {
    corvantis_web_register_resource();
    return true;
  }();
  AssetTable table;
  if (registered) index_folder(kWebRoot, table.types_);
  return table;
}

const char* AssetTable::media_type(const std::string& key) const {
  const auto it = types_.find(key);
  // A null result means the path was not in the bundle when the table was built; serve turns it
  // into a 404.
  return it == types_.end() ? nullptr : it->second.c_str();
}

void AssetTable::serve(WebKitURISchemeRequest* request) const {
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return not_found(request);
  const char* host = g_uri_get_host(uri);
  // Compared without regard to case, so "LOCALHOST" is served as well; any other or missing host
  // gets a 404.
  const bool ours = host != nullptr && g_ascii_strcasecmp(host, "localhost") == 0;
  char* decoded = g_uri_unescape_string(g_uri_get_path(uri), nullptr);
  g_uri_unref(uri);
  // If unescaping gives null, the key is empty and falls through to /index.html below.
  std::string key = decoded != nullptr ? decoded : "";
  g_free(decoded);
  if (key.empty() || key == "/") key = "/index.html";
  const char* type = ours ? media_type(key) : nullptr;
  if (type == nullptr) return not_found(request);
  GBytes* bytes =
      g_resources_lookup_data((kWebRoot + key).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) return not_found(request);
  // A successful lookup returns its own reference; it is dropped after finish_with has started its
  // stream.
  finish_with(request, bytes, type, 200, "OK");
  g_bytes_unref(bytes);
}

}  // namespace corvantis::shell
