#pragma once

// The file and folder pickers, the proposed destination folder and showing a folder in
// the desktop's file manager. The dialogs and the file manager sit behind the Dialogs
// and FolderOpener interfaces (platform.hpp); this is what the back end decides.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "corvantis/desktop/chosen_paths.hpp"
#include "corvantis/desktop/platform.hpp"

namespace corvantis::desktop {

inline constexpr std::string_view kPickFilesTitle = "Select Audio Tracks";
inline constexpr std::string_view kPickFolderTitle = "Select Audio Folder";

// The two file-type choices of the open-file dialog, in this order. The first admits
// the seven extensions of kAudioExtensions (aif included, though its label names six),
// matched without regard to case; the second admits every file.
inline constexpr std::string_view kAudioFilesFilterLabel =
    "Audio Files (*.wav;*.flac;*.mp3;*.aiff;*.m4a;*.aac)";
inline constexpr std::string_view kAllFilesFilterLabel = "All Files (*.*)";
inline constexpr std::string_view kAllFilesPattern = "*";

// The glob patterns of the audio choice for a matcher that compares case, one per
// extension: "*.[wW][aA][vV]", ...
std::vector<std::string> audio_file_patterns();

inline constexpr std::string_view kDefaultOutputFolderName = "Corvantis_Normalized";

// The display paths of the chosen files, in the same order; a path that is not valid
// UTF-8 is kept behind its display path in `chosen_paths`.
std::vector<std::string> collect_picked_paths(std::vector<std::string>&& chosen,
                                              ChosenPaths& chosen_paths);

// The starting folder of the folder dialog for the page's `initialDir`: the trimmed
// path when it names a folder, else its parent when that names a folder, else none.
std::optional<std::string> initial_dialog_folder(const std::optional<std::string>& initial_dir);

// The path without its last component, by components ("/a/b/" gives "/a"); none for a
// path without a last component ("/", "").
std::optional<std::filesystem::path> parent_by_component(const std::filesystem::path& path);

// The Music folder (else $USERPROFILE/Music, else $HOME/Music, else the temporary folder)
// joined with kDefaultOutputFolderName, as a display path. Nothing is created.
std::string default_output_dir(const Paths& paths);

// Shows the folder at `folder_path` (blank-trimmed), creating it first when it is missing
// and `create_if_missing`; a file's own folder is shown. The error is the page's text.
tl::expected<void, std::string> open_folder_in_file_manager(FolderOpener& opener,
                                                            std::string_view folder_path,
                                                            bool create_if_missing);

}  // namespace corvantis::desktop
