/*
 * Each picker is built inside a task posted to the main loop, as a GtkFileChooserNative placed
 * over the owner's GTK window, and handed to show, which keeps the answer callback on the heap
 * until its signal closure is freed. The callback reads the chooser's state into paths or a folder
 * and always calls done, so a cancelled dialog still answers, with an empty list or nullopt.
 */
#include "file_pickers.hpp"

#include <gtk/gtk.h>

#include <utility>
#include <vector>

#include "corvantis/desktop/folders.hpp"
#include "platform_gtk.hpp"

namespace corvantis::shell {
namespace {

// A null owner, or one that is not a GtkWindowHandle, gives null and the dialog opens without a
// parent.
GtkWindow* owner_window(const desktop::WindowHandle* owner) {
  const auto* handle = dynamic_cast<const GtkWindowHandle*>(owner);
  return handle != nullptr ? handle->gtk_window() : nullptr;
}

void add_filter(GtkFileChooser* chooser, std::string_view label,
                const std::vector<std::string>& patterns) {
  GtkFileFilter* filter = gtk_file_filter_new();
  // The label is copied into a std::string because a string_view need not be null-terminated.
  gtk_file_filter_set_name(filter, std::string(label).c_str());
  for (const std::string& pattern : patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
  gtk_file_chooser_add_filter(chooser, filter);
}

// Shows `dialog` and hands the answer to `answer` (accepted or not) from its "response"
// signal; the dialog is released afterwards.
template <typename Answer>
void show(GtkFileChooserNative* dialog, Answer answer) {
  // The callback is moved to the heap so it outlives this call; the destroy notify passed with it
  // deletes it when the closure is freed.
  auto* pending = new Answer(std::move(answer));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
        (*static_cast<Answer*>(data))(GTK_FILE_CHOOSER(native), response == GTK_RESPONSE_ACCEPT);
        // Released right after the answer runs, so the answer must not keep the chooser pointer.
        g_object_unref(native);  // the reference this file took when it made the dialog
      }),
      pending, +[](gpointer data, GClosure*) { delete static_cast<Answer*>(data); },
      GConnectFlags{});
  // Returns at once; the answer comes later from the "response" signal.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

void GtkDialogs::pick_files(std::shared_ptr<desktop::WindowHandle> owner, std::string_view title,
                            FilesChosen done) {
  // The title is copied because the caller's string_view may be gone before the task runs; the
  // shared owner handle stays alive until the dialog is made.
  loop_->post([owner = std::move(owner), title = std::string(title), done = std::move(done)] {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), owner_window(owner.get()), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, TRUE);
    add_filter(chooser, desktop::kAudioFilesFilterLabel, desktop::audio_file_patterns());
    add_filter(chooser, desktop::kAllFilesFilterLabel, {std::string(desktop::kAllFilesPattern)});
    show(dialog, [done](GtkFileChooser* answered, bool accepted) {
      std::vector<std::string> paths;
      if (accepted) {
        // The list and each of its strings are owned here and freed together by g_slist_free_full
        // below.
        GSList* files = gtk_file_chooser_get_filenames(answered);
        for (GSList* it = files; it != nullptr; it = it->next) {
          if (it->data != nullptr) paths.emplace_back(static_cast<const char*>(it->data));
        }
        g_slist_free_full(files, g_free);
      }
      // Reached for a cancel too, with an empty vector.
      done(std::move(paths));
    });
  });
}

void GtkDialogs::pick_folder(std::shared_ptr<desktop::WindowHandle> owner, std::string_view title,
                             std::optional<std::string> initial_dir, FolderChosen done) {
  loop_->post([owner = std::move(owner), title = std::string(title),
               initial_dir = std::move(initial_dir), done = std::move(done)] {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), owner_window(owner.get()),
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    // Without an initial folder the chooser picks its own starting place.
    if (initial_dir) gtk_file_chooser_set_current_folder(chooser, initial_dir->c_str());
    show(dialog, [done](GtkFileChooser* answered, bool accepted) {
      std::optional<std::string> folder;
      if (accepted) {
        // The name can be null even when accepted; the folder then stays nullopt, the same answer
        // as a cancel.
        if (char* name = gtk_file_chooser_get_filename(answered)) {
          folder = std::string(name);
          g_free(name);
        }
      }
      done(std::move(folder));
    });
  });
}

}  // namespace corvantis::shell
