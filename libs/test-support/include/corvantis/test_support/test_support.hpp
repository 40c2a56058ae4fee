#pragma once

// Helpers shared by the test programs: temporary folders, commands (sox, ffmpeg), files.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvantis::test_support {

// A fresh folder under the system temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Names of the entries in the folder, sorted.
  std::vector<std::string> entries() const;

 private:
  std::filesystem::path path_;
};

// Sets (or, with no value, unsets) an environment variable for its lifetime and restores the
// old value afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

struct CommandResult {
  int exit_code = -1;  // -1 when the program could not be started or ended by a signal
  std::string output;  // standard output and standard error together
};

// Runs a program without a shell, searching PATH for argv[0].
CommandResult run_command(const std::vector<std::string>& argv);

// Runs a program and fails the current test (ADD_FAILURE) when it does not exit 0.
// Returns true on success.
bool run_or_fail(const std::vector<std::string>& argv);

// Writes a sine tone with sox: `seconds` long, `frequency_hz`, at `amplitude_dbfs`
// (0 = full scale), with the given rate, channels and sox output options appended before
// the file name (for example {"-b", "24"} or {"-e", "floating-point", "-b", "32"}).
bool make_tone(const std::filesystem::path& file, double seconds, double frequency_hz,
               double amplitude_dbfs, int sample_rate = 48000, int channels = 2,
               const std::vector<std::string>& format_options = {});

// Converts `source` into `destination` with ffmpeg, with extra output arguments before
// the destination (for example {"-c:a", "libmp3lame", "-b:a", "192k"}).
bool ffmpeg_convert(const std::filesystem::path& source, const std::filesystem::path& destination,
                    const std::vector<std::string>& output_arguments = {});

// Paths (relative to `folder`, sorted) of the processor's temporary outputs (names holding
// ".corvantis.tmp.") anywhere under `folder`.
std::vector<std::string> temporary_outputs(const std::filesystem::path& folder);

// Reads a whole file; writes bytes to a file (replacing it).
std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, const std::string& bytes);

// How long a test waits for a state before it counts as hung. Generous on purpose: the tests
// run on two busy cores, and a bound only ends a test that would never pass.
inline constexpr std::chrono::minutes kWaitBound{1};

// Polls `condition` until it holds or `bound` has passed; answers whether it held.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds bound = kWaitBound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace corvantis::test_support
