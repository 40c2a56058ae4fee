/*
 * Checks that sha256_file_fingerprint gives the lower-case hex SHA-256 of a file's whole content.
 * It must agree with sha256_hex and with the sha256sum tool, and it depends on the bytes only, not
 * on the file's name or folder. A missing path or a folder fails with the matching std::errc.
 */
#include <string>

#include <gtest/gtest.h>

#include "corvantis/media_io/fingerprint.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::media_io {
namespace {

using test_support::TempDir;
using test_support::write_file;

TEST(Fingerprint, IsTheLowerCaseSha256OfTheWholeContent) {
  TempDir dir;
  // Longer than one read piece, and not a multiple of it.
  std::string large(65536 * 3 + 17, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 31 % 256);
  const struct {
    const char* name;
    std::string content;
  } cases[] = {{"empty", ""}, {"abc.bin", "abc"}, {"large.wav", large}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / c.name, c.content);
    auto fingerprint = sha256_file_fingerprint(dir / c.name);
    ASSERT_TRUE(fingerprint) << fingerprint.error().message();
    EXPECT_EQ(*fingerprint, sha256_hex(c.content));
    // sha256sum prints the digest followed by the file name, so only its first 64 characters, the
    // 32 digest bytes in hex, are compared.
    const auto reference = test_support::run_command({"sha256sum", (dir / c.name).string()});
    ASSERT_EQ(reference.exit_code, 0);
    EXPECT_EQ(*fingerprint, reference.output.substr(0, 64));
  }
  // These fixed digests check sha256_hex itself, so that the checks above do not merely compare
  // the helper with its own results.
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Fingerprint, DependsOnTheContentOnly) {
  TempDir dir;
  write_file(dir / "one.flac", "same bytes");
  std::filesystem::create_directory(dir / "sub");
  write_file(dir / "sub" / "other name.mp3", "same bytes");
  EXPECT_EQ(sha256_file_fingerprint(dir / "one.flac").value(),
            sha256_file_fingerprint(dir / "sub" / "other name.mp3").value());
}

TEST(Fingerprint, UnreadablePathIsASystemError) {
  TempDir dir;
  const struct {
    std::filesystem::path path;
    std::errc error;
  } cases[] = {{dir / "missing.wav", std::errc::no_such_file_or_directory},
               {dir.path(), std::errc::is_a_directory}};
  for (const auto& c : cases) {
    auto fingerprint = sha256_file_fingerprint(c.path);
    ASSERT_FALSE(fingerprint);
    EXPECT_EQ(fingerprint.error(), c.error);
  }
}

}  // namespace
}  // namespace corvantis::media_io
