#pragma once

// What every file-based fuzz target shares: a private working folder, writing the
// input as a file there, and the checks that a run left nothing behind and did not
// change its input.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace corvantis::fuzz {

// The process's own empty working folder (created once, under TMPDIR).
const std::filesystem::path& work_dir();

// Writes `bytes` to work_dir()/name and returns the path.
std::filesystem::path write_input(std::string_view name, std::span<const std::uint8_t> bytes);

// Aborts when the working folder holds anything but `allowed` (file names).
void expect_only(std::initializer_list<std::string_view> allowed);

// Aborts when the file's content differs from `bytes`.
void expect_unchanged(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);

// Removes everything in the working folder.
void clear_work_dir();

}  // namespace corvantis::fuzz
