#pragma once

// The loopback HTTP server that lets the page play local audio: WebKitGTK cannot play
// media from a custom scheme. It listens on 127.0.0.1 only, on a random port, under a
// random per-run token, and serves only files the library knows (MediaAccess). Range
// requests (206, 416) are answered by libsoup from the mapped file.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvantis/desktop/platform.hpp"

namespace corvantis::shell {

class MediaServer {
 public:
  // Starts the server on a thread of its own. `allowed_origin` is sent as
  // Access-Control-Allow-Origin (the page's origin; audio analysers need CORS).
  // Returns nothing when the server cannot listen; the reason goes to `error`.
  static std::unique_ptr<MediaServer> start(std::shared_ptr<desktop::MediaAccess> media,
                                            std::string allowed_origin, std::string* error);
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  std::uint16_t port() const;
  const std::string& token() const;
  // http://127.0.0.1:<port>/<token>/media?path=<percent-encoded path>
  std::string url_for(std::string_view path) const;

  struct State;

 private:
  explicit MediaServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Percent-encodes everything but the unreserved characters (RFC 3986), byte by byte.
std::string percent_encode(std::string_view text);

}  // namespace corvantis::shell
