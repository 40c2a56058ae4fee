/*
 * Serves local audio files over HTTP from a thread of its own, whose GLib main context no other
 * thread runs. start fills a State with a fresh token and route, launches run_server, and blocks
 * on a promise until that thread reports whether it could listen. serve_media checks each request
 * before mapping the file as the body, and finish stamps every answer. The destructor quits the
 * loop, joins the thread, then frees the server, loop and context.
 */
#include "media_server.hpp"

#include <libsoup/soup.h>
#include <sys/random.h>

#include <array>
#include <cstring>
#include <future>
#include <thread>
#include <utility>

#include "corvantis/desktop/file_kind.hpp"

namespace corvantis::shell {
namespace {

// Sixteen random bytes written as 32 lowercase hex digits, high nibble first: a byte 0xA7 gives
// "a7". Short reads are topped up until all sixteen are filled.
std::string random_token() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char byte : bytes) {
    token.push_back(kHex[byte >> 4]);
    token.push_back(kHex[byte & 0x0f]);
  }
  return token;
}

struct ExtensionType {
  std::string_view extension;
  const char* mime;
};

// The Content-Type comes from the text after the last dot, lowercased, so "/music/Take.MP3" gives
// ".mp3" and audio/mpeg; "/a.b/take" gives ".b/take", which matches nothing, so the generic binary
// type is sent.
const char* media_type_for(std::string_view path) {
  static constexpr ExtensionType kTypes[] = {
      {".wav", "audio/wav"},   {".mp3", "audio/mpeg"}, {".flac", "audio/flac"},
      {".m4a", "audio/mp4"},   {".aac", "audio/aac"},  {".aiff", "audio/aiff"},
      {".aif", "audio/aiff"},  {".ogg", "audio/ogg"},  {".mka", "audio/x-matroska"},
      {".caf", "audio/x-caf"},
  };
  const auto dot = path.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(path.substr(dot));
    for (auto& c : ext) c = static_cast<char>(g_ascii_tolower(c));
    for (const auto& entry : kTypes) {
      if (ext == entry.extension) return entry.mime;
    }
  }
  return "application/octet-stream";
}

}  // namespace

// Shared by both threads: start sets every field but port and server before the thread exists,
// run_server sets those two before fulfilling the promise, and serve_media reads it as handler
// data, so it must outlive the server.
struct MediaServer::State {
  std::shared_ptr<desktop::MediaAccess> media;
  std::string origin;
  std::string token;
  std::string route;  // "/<token>/media"
  std::uint16_t port = 0;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  SoupServer* server = nullptr;
  std::thread thread;
};

namespace {

// Refusals carry the allowed origin and no-store too, so the page can read error statuses across
// origins.
void finish(SoupServerMessage* msg, guint status, const MediaServer::State& state) {
  auto* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", state.origin.c_str());
  soup_message_headers_replace(headers, "Vary", "Origin");
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_server_message_set_status(msg, status, nullptr);
}

// The handler is registered for every path, so the route is checked here, in a fixed order:
// another method gives 405, another path 404, a missing or empty path query 400, a file
// MediaAccess refuses 403, and one that cannot be opened or mapped 404.
void serve_media(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
                 gpointer user_data) {
  const auto& state = *static_cast<const MediaServer::State*>(user_data);
  const char* method = soup_server_message_get_method(msg);
  if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow",
                                 "GET, HEAD");
    return finish(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, state);
  }
  if (path == nullptr || state.route != path) return finish(msg, SOUP_STATUS_NOT_FOUND, state);
  const char* file =
      query != nullptr ? static_cast<const char*>(g_hash_table_lookup(query, "path")) : nullptr;
  if (file == nullptr || *file == '\0') return finish(msg, SOUP_STATUS_BAD_REQUEST, state);
  if (!state.media->is_allowed(file)) return finish(msg, SOUP_STATUS_FORBIDDEN, state);

  auto fd = desktop::open_regular_file(file);
  if (!fd) return finish(msg, SOUP_STATUS_NOT_FOUND, state);
  GError* error = nullptr;
  GMappedFile* mapped = g_mapped_file_new_from_fd(fd->get(), FALSE, &error);
  if (mapped == nullptr) {
    g_clear_error(&error);
    return finish(msg, SOUP_STATUS_NOT_FOUND, state);
  }
  // The GBytes keeps the mapping alive, so the mapped file's reference can go now, and the body
  // holds its own reference after the append.
  GBytes* bytes = g_mapped_file_get_bytes(mapped);
  g_mapped_file_unref(mapped);
  // A complete body lets the server answer Range requests (206, 416) on its own.
  soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes);
  g_bytes_unref(bytes);
  auto* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_content_type(headers, media_type_for(file), nullptr);
  soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
  finish(msg, SOUP_STATUS_OK, state);
}

// Runs on the server's thread: listens on the loopback address and serves until quit.
void run_server(MediaServer::State* state, std::promise<std::string> ready) {
  // Made the thread default before the server exists, so its listening and connection sources
  // attach to this context and run only here.
  g_main_context_push_thread_default(state->context);
  state->server = soup_server_new("server-header", "", nullptr);
  soup_server_add_handler(state->server, nullptr, serve_media, state, nullptr);
  GError* error = nullptr;
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  // Port 0 lets the system choose a free port; the chosen one is read back from the server's URIs.
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  g_object_unref(loopback);
  const gboolean listening =
      soup_server_listen(state->server, address, static_cast<SoupServerListenOptions>(0), &error);
  g_object_unref(address);
  if (!listening) {
    ready.set_value(error != nullptr ? error->message : "cannot listen");
    g_clear_error(&error);
    g_main_context_pop_thread_default(state->context);
    return;
  }
  GSList* uris = soup_server_get_uris(state->server);
  if (uris != nullptr)
    state->port = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  // Fulfilled only after port is written, so start sees the port once get() returns.
  ready.set_value(std::string());
  g_main_loop_run(state->loop);
  // Reached once the destructor quits the loop; the server is disconnected on its own thread
  // before the caller unrefs it.
  soup_server_disconnect(state->server);
  g_main_context_pop_thread_default(state->context);
}

}  // namespace

std::unique_ptr<MediaServer> MediaServer::start(std::shared_ptr<desktop::MediaAccess> media,
                                                std::string allowed_origin, std::string* error) {
  auto state = std::make_unique<State>();
  state->media = std::move(media);
  state->origin = std::move(allowed_origin);
  state->token = random_token();
  state->route = "/" + state->token + "/media";
  state->context = g_main_context_new();
  state->loop = g_main_loop_new(state->context, FALSE);
  std::promise<std::string> ready;
  auto outcome = ready.get_future();
  state->thread = std::thread(run_server, state.get(), std::move(ready));
  std::string failure = outcome.get();
  if (!failure.empty()) {
    state->thread.join();
    if (error != nullptr) *error = failure;
    // Set when soup_server_new ran but listening failed; the thread is already joined, so nothing
    // else touches it.
    if (state->server != nullptr) g_object_unref(state->server);
    g_main_loop_unref(state->loop);
    g_main_context_unref(state->context);
    return nullptr;
  }
  return std::unique_ptr<MediaServer>(new MediaServer(std::move(state)));
}

MediaServer::MediaServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

MediaServer::~MediaServer() {
  g_main_loop_quit(state_->loop);
  state_->thread.join();
  g_object_unref(state_->server);
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->context);
}

std::uint16_t MediaServer::port() const {
  return state_->port;
}
const std::string& MediaServer::token() const {
  return state_->token;
}

std::string MediaServer::url_for(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + state_->route +
         "?path=" + percent_encode(path);
}

// Each byte is encoded alone, so "a b/é" becomes "a%20b%2F%C3%A9".
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (g_ascii_isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0f]);
    }
  }
  return out;
}

}  // namespace corvantis::shell
