#pragma once

// The platform the host gives the back end: folders under one data folder, one window kept
// in memory, and dialogs, notifications and a file manager that show nothing.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "corvantis/desktop/platform.hpp"

namespace corvantis::host {

// "library.db" in `data_dir`, the local data folder `data_dir`/local, the Music folder as given
// (nothing is created), the system's temporary folder, the environment as it is.
class HostPaths final : public desktop::Paths {
 public:
  HostPaths(std::filesystem::path data_dir, std::filesystem::path music_dir)
      : data_dir_(std::move(data_dir)), music_dir_(std::move(music_dir)) {}
  std::optional<std::filesystem::path> app_data_dir() const override { return data_dir_; }
  std::optional<std::filesystem::path> app_local_data_dir() const override {
    return data_dir_ / "local";
  }
  std::optional<std::filesystem::path> app_config_dir() const override { return data_dir_; }
  std::optional<std::filesystem::path> music_dir() const override { return music_dir_; }
  // The folder of the executable, as for the program run from the build tree.
  std::optional<std::filesystem::path> resource_dir() const override;
  std::filesystem::path temp_dir() const override;
  std::filesystem::path current_dir() const override;
  std::optional<std::string> env(std::string_view name) const override;

 private:
  std::filesystem::path data_dir_;
  std::filesystem::path music_dir_;
};

// The one window, "main". Its close request goes to `request_close` on the main loop, as a
// user's close of the program's window goes through its close handling.
class HostWindow final : public desktop::WindowHandle {
 public:
  HostWindow(std::shared_ptr<desktop::MainLoop> loop, std::function<void()> request_close)
      : loop_(std::move(loop)), request_close_(std::move(request_close)) {}
  std::string label() const override { return "main"; }
  bool close() override;
  std::optional<std::string> set_taskbar_progress(std::optional<desktop::TaskbarState> state,
                                                  std::optional<std::uint64_t> progress) override;
  desktop::TaskbarProgress taskbar_progress() const override;
  // The window has closed: later requests fail as they do for a closed window.
  void mark_gone() { alive_ = false; }

 private:
  std::shared_ptr<desktop::MainLoop> loop_;
  std::function<void()> request_close_;
  std::atomic<bool> alive_{true};
  mutable std::mutex mutex_;
  desktop::TaskbarProgress taskbar_;  // guarded by `mutex_`
};

class QuietNotifier final : public desktop::Notifier {
 public:
  void notify(std::string_view, std::string_view) override {}
};

// Every dialog closes with nothing chosen, answered on the main loop as a closed dialog is.
class NothingChosenDialogs final : public desktop::Dialogs {
 public:
  explicit NothingChosenDialogs(std::shared_ptr<desktop::MainLoop> loop) : loop_(std::move(loop)) {}
  void pick_files(std::shared_ptr<desktop::WindowHandle>, std::string_view,
                  FilesChosen done) override;
  void pick_folder(std::shared_ptr<desktop::WindowHandle>, std::string_view,
                   std::optional<std::string>, FolderChosen done) override;

 private:
  std::shared_ptr<desktop::MainLoop> loop_;
};

// There is no file manager to show a folder in: the request is taken and nothing opens.
class NoFileManager final : public desktop::FolderOpener {
 public:
  std::optional<std::string> open_folder(const std::filesystem::path&) override {
    return std::nullopt;
  }
};

}  // namespace corvantis::host
