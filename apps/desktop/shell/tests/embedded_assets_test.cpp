// The front end compiled into the program is exactly the built folder: the same files under
// the same names, with the same bytes, and nothing else.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

// Registers the compiled-in resource bundle; every lookup under kWebRoot needs it done first.
extern "C" void corvantis_web_register_resource(void);

namespace {

namespace fs = std::filesystem;

constexpr const char* kWebRoot = "/app/corvantis/web";

// Walks the resource tree depth first. Enumerated names ending in "/" are folders, recursed into
// with the slash removed. Every other name is read whole and stored under its path from the root,
// e.g. "assets/app.js". An ASSERT here returns from this call only, so a failed lookup ends that
// level of the walk while the test goes on.
void collect_embedded(const std::string& folder, const std::string& relative,
                      std::map<std::string, std::string>& files) {
  char** children =
      g_resources_enumerate_children(folder.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  ASSERT_NE(children, nullptr) << folder;
  for (char** child = children; *child != nullptr; ++child) {
    std::string name = *child;
    if (name.ends_with('/')) {
      name.pop_back();
      collect_embedded(folder + "/" + name, relative + name + "/", files);
      continue;
    }
    GBytes* bytes = g_resources_lookup_data((folder + "/" + name).c_str(),
                                            G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    ASSERT_NE(bytes, nullptr) << name;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    files.emplace(relative + name, std::string(data, size));
    g_bytes_unref(bytes);
  }
  g_strfreev(children);
}

// Keys are relative paths with forward slashes, the same form collect_embedded builds, so the two
// maps compare directly.
std::map<std::string, std::string> read_folder(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files.emplace(entry.path().lexically_relative(root).generic_string(),
                  std::string(std::istreambuf_iterator<char>(in), {}));
  }
  return files;
}

TEST(EmbeddedAssets, AreTheBuiltFolderFileForFile) {
  corvantis_web_register_resource();
  std::map<std::string, std::string> embedded;
  collect_embedded(kWebRoot, "", embedded);
  const auto on_disk = read_folder(CORVANTIS_WEB_DIST_DIR);

  // Requiring index.html catches an empty or wrong folder, which would otherwise match an empty
  // bundle.
  ASSERT_TRUE(on_disk.contains("index.html"));
  std::vector<std::string> embedded_names, disk_names;
  for (const auto& [name, bytes] : embedded) embedded_names.push_back(name);
  for (const auto& [name, bytes] : on_disk) disk_names.push_back(name);
  // Both maps are sorted by name, so equal lists mean the same set of files. A name present on
  // only one side fails here, and its bytes are skipped below.
  EXPECT_EQ(embedded_names, disk_names);
  for (const auto& [name, bytes] : on_disk) {
    auto found = embedded.find(name);
    if (found == embedded.end()) continue;
    // Comparing with == inside EXPECT_TRUE prints only the name on a mismatch, not the file
    // contents.
    EXPECT_TRUE(found->second == bytes) << name << " differs from the built file";
  }
}

}  // namespace
