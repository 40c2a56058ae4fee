#pragma once

// The embedded front end: every file of the built web interface, compiled into the binary
// as a GResource, served under corvantis://localhost/. Nothing is read from disk at run
// time; a key that is not embedded answers 404.

#include <string>
#include <unordered_map>

#include <webkit2/webkit2.h>

namespace corvantis::shell {

class AssetTable {
 public:
  // Registers the embedded bundle and indexes its files with their media types. Runs on
  // the start-up context thread. Fails (empty table) only when the bundle is damaged.
  static AssetTable build();

  bool empty() const { return types_.empty(); }
  // The media type of the asset at `key` ("/index.html"), or null when not embedded.
  const char* media_type(const std::string& key) const;
  // Answers one request of the custom scheme.
  void serve(WebKitURISchemeRequest* request) const;

 private:
  std::unordered_map<std::string, std::string> types_;
};

// The media type for a file name by its extension; module scripts are text/javascript.
const char* media_type_for_name(const std::string& name);

}  // namespace corvantis::shell
