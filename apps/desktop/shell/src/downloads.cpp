// The page's downloads (its reports) go to the user's download folder, each under a name
// of its own: the file is reserved before WebKit writes to it, so none is ever replaced.

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "download_file.hpp"
#include "shell_window.hpp"

namespace corvantis::shell {
namespace {

constexpr const char* kReservedKey = "corvantis-reserved-file";

std::filesystem::path download_folder() {
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (xdg != nullptr && *xdg != '\0') return xdg;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  const auto file = reserve_download_file(download_folder(), suggested != nullptr ? suggested : "");
  if (!file) {
    std::fprintf(stderr, "No file could be created for the download in %s\n",
                 download_folder().c_str());
    webkit_download_cancel(download);
    return TRUE;
  }
  gchar* uri = g_filename_to_uri(file->c_str(), nullptr, nullptr);
  webkit_download_set_allow_overwrite(download, TRUE);  // only the empty file reserved above
  webkit_download_set_destination(download, uri);
  g_free(uri);
  g_object_set_data_full(G_OBJECT(download), kReservedKey, g_strdup(file->c_str()), g_free);
  return TRUE;
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
  const auto* reserved =
      static_cast<const char*>(g_object_get_data(G_OBJECT(download), kReservedKey));
  std::fprintf(stderr, "Download failed: %s\n", error != nullptr ? error->message : "unknown");
  std::error_code ignored;
  if (reserved != nullptr && std::filesystem::file_size(reserved, ignored) == 0) {
    std::filesystem::remove(reserved, ignored);  // the reservation, nothing of the user's
  }
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
}

}  // namespace

void connect_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace corvantis::shell
