/*
 * Gives each fuzzing process one private temporary folder, made on first use. A target writes its
 * input there with write_input, runs the code under test, then calls expect_unchanged and
 * expect_only, which abort the process so the fuzzer records a crash, and finally clear_work_dir
 * so the next run starts empty.
 */
#include "fuzz_support.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace corvantis::fuzz {

const std::filesystem::path& work_dir() {
  // A static local is set up only once per process, even with several threads.
  static const std::filesystem::path dir = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "corvantis-fuzz-XXXXXX").string();
    // mkdtemp replaces the XXXXXX with unique characters and creates the folder; without a folder
    // no run can go on.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return dir;
}

std::filesystem::path write_input(std::string_view name, std::span<const std::uint8_t> bytes) {
  const auto path = work_dir() / std::string(name);
  // trunc replaces whatever an earlier run left under the same name.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return path;
}

void expect_only(std::initializer_list<std::string_view> allowed) {
  // Folders count as entries too; names in `allowed` that are absent are not an error.
  for (const auto& entry : std::filesystem::directory_iterator(work_dir())) {
    const auto name = entry.path().filename().string();
    bool ok = false;
    for (const auto a : allowed) ok = ok || name == a;
    if (!ok) {
      std::fprintf(stderr, "left behind in the working folder: %s\n", name.c_str());
      std::abort();
    }
  }
}

void expect_unchanged(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened reads as empty, so it passes only when `bytes` is empty.
  const std::vector<char> now((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
  if (now.size() != bytes.size() ||
      !std::equal(now.begin(), now.end(), reinterpret_cast<const char*>(bytes.data()))) {
    std::fprintf(stderr, "input file was changed: %s\n", file.c_str());
    std::abort();
  }
}

void clear_work_dir() {
  for (const auto& entry : std::filesystem::directory_iterator(work_dir())) {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing; the folder itself stays.
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

}  // namespace corvantis::fuzz
