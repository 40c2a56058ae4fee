/*
 * Tests MediaServer, a local HTTP server that serves files named in a shared allow list under a
 * per-server token in the URL. It answers byte ranges and sends an Access-Control-Allow-Origin
 * header. Each test gets a fresh folder holding a listed file, an unlisted copy, a FIFO and the
 * folder itself, plus a running server and a libsoup session. get sends one request and gathers
 * the status, the body and the origin header. percent_encode is tested separately.
 */
#include "media_server.hpp"

#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "corvantis/desktop/media_allow_list.hpp"

namespace corvantis::shell {
namespace {

namespace fs = std::filesystem;
constexpr const char* kOrigin = "corvantis://localhost";

struct Reply {
  guint status = 0;
  std::string body;
  std::string allow_origin;
};

class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("corvantis-media-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    listed_ = (dir_ / "listed track.wav").string();
    std::ofstream out(listed_, std::ios::binary);
    // The byte at offset i is i % 251, so any slice can be rebuilt. The value 5 occurs in the file
    // (offsets 5, 256, ...), which lets the refusal cases look for leaked content.
    for (int i = 0; i < 1000; ++i) out.put(static_cast<char>(i % 251));
    out.close();
    unlisted_ = (dir_ / "unlisted.wav").string();
    // The copy has the same bytes as the listed file, so its refusal can come only from the allow
    // list.
    fs::copy_file(listed_, unlisted_, fs::copy_options::overwrite_existing);
    fifo_ = (dir_ / "pipe.wav").string();
    ::mkfifo(fifo_.c_str(), 0600);

    media_ = std::make_shared<desktop::MediaAllowList>();
    media_->allow(listed_);
    // The FIFO and the folder are listed, so their refusal must come from checking what kind of
    // file the path is.
    media_->allow(fifo_);
    media_->allow(dir_.string());
    std::string error;
    server_ = MediaServer::start(media_, kOrigin, &error);
    ASSERT_NE(server_, nullptr) << error;
    session_ = soup_session_new();
  }
  void TearDown() override {
    if (session_ != nullptr) g_object_unref(session_);
    server_.reset();
    fs::remove_all(dir_);
  }

  // A transport failure is recorded as a test failure and leaves the body empty; the status and
  // header are still read.
  Reply get(const std::string& url, const char* range = nullptr) {
    SoupMessage* msg = soup_message_new("GET", url.c_str());
    if (range != nullptr) {
      soup_message_headers_replace(soup_message_get_request_headers(msg), "Range", range);
    }
    GError* error = nullptr;
    GBytes* bytes = soup_session_send_and_read(session_, msg, nullptr, &error);
    Reply reply;
    if (bytes == nullptr) {
      ADD_FAILURE() << error->message;
      g_clear_error(&error);
    } else {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      // An empty reply may give null data, so an empty literal is used in its place.
      reply.body.assign(data != nullptr ? data : "", size);
      g_bytes_unref(bytes);
    }
    reply.status = soup_message_get_status(msg);
    const char* origin = soup_message_headers_get_one(soup_message_get_response_headers(msg),
                                                      "Access-Control-Allow-Origin");
    reply.allow_origin = origin != nullptr ? origin : "";
    g_object_unref(msg);
    return reply;
  }

  fs::path dir_;
  std::string listed_, unlisted_, fifo_;
  std::shared_ptr<desktop::MediaAllowList> media_;
  std::unique_ptr<MediaServer> server_;
  SoupSession* session_ = nullptr;
};

TEST_F(MediaServerTest, ListedFileAnswersRangeWithTheRightBytes) {
  const Reply reply = get(server_->url_for(listed_), "bytes=100-109");
  ASSERT_EQ(reply.status, 206u);
  std::string expected;
  // Ranges are inclusive: "bytes=100-109" is 10 bytes, and all offsets are below 251, so each byte
  // equals its offset.
  for (int i = 100; i < 110; ++i) expected.push_back(static_cast<char>(i % 251));
  EXPECT_EQ(reply.body, expected);
  EXPECT_EQ(reply.allow_origin, kOrigin);

  const Reply whole = get(server_->url_for(listed_));
  EXPECT_EQ(whole.status, 200u);
  EXPECT_EQ(whole.body.size(), 1000u);
}

TEST_F(MediaServerTest, RefusesWhatItMustNotServe) {
  struct Case {
    const char* what;
    std::string url;
    const char* range;
    guint status;
  };
  // The bad URLs are built by hand so that each differs from url_for's form only in the part under
  // test.
  const std::string base = "http://127.0.0.1:" + std::to_string(server_->port());
  const Case cases[] = {
      {"unlisted file", server_->url_for(unlisted_), nullptr, 403},
      {"wrong token",
       base + "/00112233445566778899aabbccddeeff/media?path=" + percent_encode(listed_), nullptr,
       404},
      {"no token", base + "/media?path=" + percent_encode(listed_), nullptr, 404},
      {"range past the end", server_->url_for(listed_), "bytes=5000-5010", 416},
      {"listed FIFO", server_->url_for(fifo_), nullptr, 404},
      {"listed folder", server_->url_for(dir_.string()), nullptr, 404},
      {"no path", base + "/" + server_->token() + "/media", nullptr, 400},
  };
  for (const auto& c : cases) {
    const Reply reply = get(c.url, c.range);
    EXPECT_EQ(reply.status, c.status) << c.what;
    // The file contains byte 5, so finding it in any refused body would show file content was
    // sent.
    EXPECT_EQ(reply.body.find('\x05'), std::string::npos) << c.what;  // no file byte leaks
  }
}

TEST(PercentEncode, KeepsOnlyUnreservedCharacters) {
  // Everything outside letters, digits and "-._~" is escaped byte by byte, including "/". "ü"
  // becomes its two UTF-8 bytes, %C3%BC.
  EXPECT_EQ(percent_encode("/music/a b+c%d/ü.wav"), "%2Fmusic%2Fa%20b%2Bc%25d%2F%C3%BC.wav");
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
}

}  // namespace
}  // namespace corvantis::shell
