/*
 * Fills in the host's platform pieces: each path falls back to a fixed folder when its system call
 * fails, the window forwards close requests to the main loop and keeps its taskbar state under a
 * mutex, and the dialogs answer with nothing chosen.
 */
#include "host_platform.hpp"

#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

namespace corvantis::host {

std::optional<std::filesystem::path> HostPaths::resource_dir() const {
  std::error_code ec;
  // Where the executable's link cannot be read, no resource folder is given.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

std::filesystem::path HostPaths::temp_dir() const {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : dir;
}

std::filesystem::path HostPaths::current_dir() const {
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path("/") : dir;
}

std::optional<std::string> HostPaths::env(std::string_view name) const {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool HostWindow::close() {
  // Once mark_gone has run, close answers false and posts nothing, so a late termination signal
  // asks for no second close.
  if (!alive_) return false;
  loop_->post(request_close_);
  return true;
}

std::optional<std::string> HostWindow::set_taskbar_progress(
    std::optional<desktop::TaskbarState> state, std::optional<std::uint64_t> progress) {
  // Each of state and progress is changed only when given, so a call that passes one keeps the
  // other as it was.
  if (!alive_) return "window " + label() + " is closed";
  const std::lock_guard lock(mutex_);
  if (state) taskbar_.state = *state;
  if (progress) taskbar_.progress = *progress;
  return std::nullopt;
}

desktop::TaskbarProgress HostWindow::taskbar_progress() const {
  const std::lock_guard lock(mutex_);
  return taskbar_;
}

void NothingChosenDialogs::pick_files(std::shared_ptr<desktop::WindowHandle>, std::string_view,
                                      FilesChosen done) {
  // The answer is posted, not called, so it runs on the main loop after pick_files has returned.
  loop_->post([done = std::move(done)] { done({}); });
}

void NothingChosenDialogs::pick_folder(std::shared_ptr<desktop::WindowHandle>, std::string_view,
                                       std::optional<std::string>, FolderChosen done) {
  loop_->post([done = std::move(done)] { done(std::nullopt); });
}

}  // namespace corvantis::host
