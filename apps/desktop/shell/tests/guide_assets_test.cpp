// The user guide's pictures are compiled into the program under their fixed keys, and each
// one is a picture that decodes: PNG through GdkPixbuf, WebP through Debian's `dwebp`.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <utility>

extern "C" void corvantis_web_register_resource(void);

namespace {

constexpr const char* kWebRoot = "/app/corvantis/web";

// Every picture the guide folder must hold, each as "<stem>.png" and "<stem>.webp": the five
// figures the guide shows and the mixer screenshot kept beside them.
constexpr const char* kGuideStems[] = {
    "01-empty-library-dropzone",  "02-batch-ingestion-and-planning", "03-track-inspector-and-meter",
    "04-waveform-comparison-hud", "06-batch-verification-results",   "07-multi-deck-meter-mixer",
};

GBytes* embedded(const std::string& key) {
  static const bool registered = [] {
    corvantis_web_register_resource();
    return true;
  }();
  (void)registered;
  return g_resources_lookup_data((kWebRoot + key).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

// Width and height of a decoded PNG, or {0, 0}.
std::pair<int, int> decode_png(GBytes* bytes) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  if (pixbuf == nullptr) return {0, 0};
  std::pair<int, int> size{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)};
  g_object_unref(pixbuf);
  return size;
}

// Width and height of a WebP decoded by `dwebp` into a PPM on its standard output, or {0, 0}.
std::pair<int, int> decode_webp(GBytes* bytes) {
  gchar* path = nullptr;
  const int fd = g_file_open_tmp("corvantis-guide-XXXXXX.webp", &path, nullptr);
  if (fd < 0) return {0, 0};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  FILE* file = fdopen(fd, "wb");
  bool written = file != nullptr && std::fwrite(data, 1, size, file) == size;
  if (file != nullptr) written = std::fclose(file) == 0 && written;
  std::pair<int, int> result{0, 0};
  gchar* out = nullptr;
  gint status = -1;
  gchar* argv[] = {const_cast<gchar*>("dwebp"), path,
                   const_cast<gchar*>("-ppm"),  const_cast<gchar*>("-o"),
                   const_cast<gchar*>("-"),     nullptr};
  if (written &&
      g_spawn_sync(nullptr, argv, nullptr,
                   static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                   nullptr, nullptr, &out, nullptr, &status, nullptr) &&
      g_spawn_check_wait_status(status, nullptr)) {
    std::istringstream header(out);
    std::string magic;
    header >> magic >> result.first >> result.second;
    if (magic != "P6") result = {0, 0};
  }
  g_free(out);
  g_unlink(path);
  g_free(path);
  return result;
}

TEST(GuideAssets, EveryPictureIsEmbeddedAndDecodes) {
  for (const std::string stem : kGuideStems) {
    SCOPED_TRACE(stem);
    GBytes* png = embedded("/guide/" + stem + ".png");
    ASSERT_NE(png, nullptr) << "the PNG is not embedded";
    const auto png_size = decode_png(png);
    g_bytes_unref(png);
    EXPECT_GT(png_size.first, 0) << "the PNG does not decode";
    EXPECT_GT(png_size.second, 0);

    GBytes* webp = embedded("/guide/" + stem + ".webp");
    ASSERT_NE(webp, nullptr) << "the WebP is not embedded";
    const auto webp_size = decode_webp(webp);
    g_bytes_unref(webp);
    EXPECT_GT(webp_size.first, 0) << "the WebP does not decode";
    EXPECT_EQ(webp_size, png_size) << "the two forms differ in size";
  }
}

}  // namespace
