#include "destination_checks.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <sys/stat.h>

#include "corvantis/audio_core/cancel.hpp"
#include "corvantis/audio_core/paths.hpp"
#include "corvantis/media_io/error.hpp"

namespace corvantis::processor::detail {
namespace {

namespace fs = std::filesystem;

std::error_code last_os_error() {
  return {errno, std::system_category()};
}

// Whether a directory entry exists at `path` (a dangling link counts).
bool entry_exists(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

Result<fs::path> canonical_path(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  if (error) return tl::make_unexpected(ProcessorError::io(error));
  return resolved;
}

ProcessorError same_file_error(std::string_view source_path) {
  return ProcessorError::same_file(
      fmt::format("Destination path resolves to source file: {}", source_path));
}

// The source's canonical path; a missing source is reported as missing, anything else (no
// permission, a name too long, a loop of links) as the system reports it.
Result<fs::path> check_source(std::string_view source_text, const std::atomic<bool>* cancel) {
  const fs::path source(source_text);
  struct stat source_info {};
  if (::stat(source.c_str(), &source_info) != 0) {
    const std::error_code error = last_os_error();
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
      return tl::make_unexpected(
          ProcessorError::io(std::make_error_code(std::errc::no_such_file_or_directory),
                             fmt::format("Source file does not exist: {}", source_text)));
    }
    return tl::make_unexpected(ProcessorError::io(error));
  }
  if (audio_core::cancel_raised(cancel)) return cancelled_error();
  return canonical_path(source);
}

// The destination's folder, made when missing, and its canonical path.
Result<fs::path> make_destination_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error)
    return tl::make_unexpected(ProcessorError::media_io(media_io::MediaIoError::io(error)));
  return canonical_path(folder);
}

}  // namespace

Result<CheckedPaths> check_paths(const audio_core::ProcessingPlan& plan,
                                 std::string_view source_text, const std::atomic<bool>* cancel) {
  auto canonical_source = check_source(source_text, cancel);
  if (!canonical_source) return tl::make_unexpected(std::move(canonical_source.error()));

  CheckedPaths paths;
  paths.destination = fs::path(plan.destination_path);
  paths.destination_folder = paths.destination.parent_path();
  if (paths.destination_folder.empty()) paths.destination_folder = ".";
  auto canonical_folder = make_destination_folder(paths.destination_folder);
  if (!canonical_folder) return tl::make_unexpected(std::move(canonical_folder.error()));

  struct stat destination_info {};
  if (::stat(paths.destination.c_str(), &destination_info) == 0) {
    auto canonical_destination = canonical_path(paths.destination);
    if (!canonical_destination)
      return tl::make_unexpected(std::move(canonical_destination.error()));
    if (*canonical_destination == *canonical_source) {
      return tl::make_unexpected(same_file_error(source_text));
    }
    return tl::make_unexpected(ProcessorError::destination_exists(plan.destination_path));
  }

  // On a case-sensitive folder the source's own name in other letter case does not exist
  // yet; it would still name the source wherever the folder ignores case.
  const auto destination_name =
      audio_core::path_last_component(std::string_view(plan.destination_path));
  const auto source_name = audio_core::path_last_component(source_text);
  if (destination_name && source_name && *canonical_folder == canonical_source->parent_path() &&
      audio_core::ascii_lowercase(*destination_name) == audio_core::ascii_lowercase(*source_name)) {
    return tl::make_unexpected(same_file_error(source_text));
  }
  return paths;
}

std::string temporary_suffix(const audio_core::ProcessingPlan& plan) {
  const auto extension = audio_core::path_extension(std::string_view(plan.destination_path));
  std::string suffix = ".";
  if (extension && audio_core::is_valid_utf8(*extension)) {
    suffix += *extension;
  } else {
    suffix += kDefaultExtension;
  }
  return suffix;
}

Result<void> commit_output(TemporaryOutput& temporary, const CheckedPaths& paths,
                           const audio_core::ProcessingPlan& plan, const std::atomic<bool>* cancel,
                           const StepObserver& observe) {
  if (audio_core::cancel_raised(cancel)) return cancelled_error();
  if (entry_exists(paths.destination)) {
    return tl::make_unexpected(ProcessorError::destination_exists(plan.destination_path));
  }
  observe(ProcessStep::BeforeRename);
  if (const std::error_code error = temporary.commit(paths.destination)) {
    // Only a destination that is there now was in the way; any other failure (no
    // permission, a full disk, another file system) is shown as it is.
    if (error == std::errc::file_exists || entry_exists(paths.destination)) {
      return tl::make_unexpected(ProcessorError::destination_exists(plan.destination_path));
    }
    return tl::make_unexpected(ProcessorError::io(error));
  }
  observe(ProcessStep::Committed);
  return {};
}

}  // namespace corvantis::processor::detail
