// lying_lengths_seed FILE... -o FOLDER: writes, for each FILE, a copy of it per length or
// count field of its container made to lie far beyond the file's end, as
// FOLDER/<stem>-lie<N>.<extension>. Used by scripts/fuzz.sh to seed the corpora.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "corvantis/test_support/lying_lengths.hpp"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> inputs;
  fs::path folder;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "-o" && i + 1 < argc) {
      folder = argv[++i];
    } else {
      inputs.emplace_back(argument);
    }
  }
  if (folder.empty() || inputs.empty()) {
    std::fputs("usage: lying_lengths_seed FILE... -o FOLDER\n", stderr);
    return 2;
  }
  fs::create_directories(folder);
  int written = 0;
  for (const auto& input : inputs) {
    std::ifstream in(input, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string extension = input.extension().string().substr(input.has_extension() ? 1 : 0);
    int n = 0;
    for (const auto& lie : corvantis::test_support::lying_lengths_for(extension)) {
      const auto patched = lie.apply(bytes);
      if (!patched) {
        std::fprintf(stderr, "%s: no %s\n", input.c_str(), lie.name);
        return 1;
      }
      const fs::path output =
          folder / (input.stem().string() + "-lie" + std::to_string(n++) + "." + extension);
      std::ofstream(output, std::ios::binary) << *patched;
      ++written;
    }
  }
  std::printf("%d seeds\n", written);
  return 0;
}
