#pragma once

// The open-file and folder pickers: GtkFileChooserNative (the desktop portal's dialog where
// there is one, GTK's own otherwise), shown with gtk_native_dialog_show and answered from
// its "response" signal. Nothing waits while a picker is open: the main loop keeps serving
// every other command, event and reply.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "corvantis/desktop/platform.hpp"
#include "main_loop.hpp"

namespace corvantis::shell {

class GtkDialogs final : public desktop::Dialogs {
 public:
  explicit GtkDialogs(std::shared_ptr<desktop::MainLoop> loop) : loop_(std::move(loop)) {}
  void pick_files(std::shared_ptr<desktop::WindowHandle> owner, std::string_view title,
                  FilesChosen done) override;
  void pick_folder(std::shared_ptr<desktop::WindowHandle> owner, std::string_view title,
                   std::optional<std::string> initial_dir, FolderChosen done) override;

 private:
  std::shared_ptr<desktop::MainLoop> loop_;
};

}  // namespace corvantis::shell
