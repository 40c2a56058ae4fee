/*
 * Gives tests a temporary directory that deletes itself, a way to run an external program and
 * capture its exit code with its stdout and stderr combined, and helpers that build sox and ffmpeg
 * fixtures. It also reads and writes files byte for byte and lists files whose names contain
 * ".corvantis.tmp.". run_command is the base: run_or_fail turns a nonzero exit code into a gtest
 * failure, and make_tone and ffmpeg_convert only assemble argument lists for it.
 */
#include "corvantis/test_support/test_support.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

// Passed to posix_spawnp so each child inherits the test process's environment.
extern char** environ;

namespace corvantis::test_support {

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable buffer that
  // ends in exactly those six characters.
  std::string pattern = (std::filesystem::temp_directory_path() / "corvantis-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing if removal fails or the directory
  // is already gone.
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration order is unspecified, so the names are sorted to make comparisons against
  // expected lists stable.
  std::sort(names.begin(), names.end());
  return names;
}

CommandResult run_command(const std::vector<std::string>& argv) {
  CommandResult result;
  if (argv.empty()) return result;
  int pipe_fds[2];
  // O_CLOEXEC keeps the pipe's original descriptors out of the child; the dup2 actions below
  // create the child's 1 and 2 without that flag.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return result;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Stdin comes from /dev/null, so a child that reads input gets end-of-file instead of waiting on
  // the test's terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  // Stdout and stderr share one pipe, so the captured output interleaves in the order the child
  // wrote it.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);

  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end before reading, or read would never see end-of-file.
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    result.output = "could not start " + argv[0];
    return result;
  }
  char buffer[4096];
  ssize_t n;
  // Reading stops at end-of-file (0) or on any error (-1).
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  // The child is reaped only after its output is drained, so a child that fills the pipe cannot
  // stall waiting for a reader.
  waitpid(pid, &status, 0);
  // A child ended by a signal reports -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool run_or_fail(const std::vector<std::string>& argv) {
  const auto result = run_command(argv);
  if (result.exit_code != 0) {
    std::string line;
    for (const auto& arg : argv) line += arg + " ";
    ADD_FAILURE() << "command failed (" << result.exit_code << "): " << line << "\n"
                  << result.output;
    return false;
  }
  return true;
}

bool make_tone(const std::filesystem::path& file, double seconds, double frequency_hz,
               double amplitude_dbfs, int sample_rate, int channels,
               const std::vector<std::string>& format_options) {
  // -n makes sox synthesize from nothing. With no format options, (f, 1.0, 440, -3, 48000, 2)
  // gives "sox -q -n -r 48000 -c 2 f synth 1.000000 sine 440.000000 vol -3.000000dB".
  std::vector<std::string> argv{
      "sox", "-q", "-n", "-r", std::to_string(sample_rate), "-c", std::to_string(channels)};
  argv.insert(argv.end(), format_options.begin(), format_options.end());
  argv.push_back(file.string());
  argv.insert(argv.end(), {"synth", std::to_string(seconds), "sine", std::to_string(frequency_hz),
                           "vol", std::to_string(amplitude_dbfs) + "dB"});
  return run_or_fail(argv);
}

bool ffmpeg_convert(const std::filesystem::path& source, const std::filesystem::path& destination,
                    const std::vector<std::string>& output_arguments) {
  // -nostdin and -y keep ffmpeg from prompting, and an error log level limits the captured output
  // to real problems.
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel",
                                "error",  "-y",       "-i",           source.string()};
  argv.insert(argv.end(), output_arguments.begin(), output_arguments.end());
  argv.push_back(destination.string());
  return run_or_fail(argv);
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream buffer;
  // A file that cannot be opened gives an empty string rather than an error.
  buffer << in.rdbuf();
  return buffer.str();
}

void write_file(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> temporary_outputs(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  std::error_code error;
  // With the error_code overload, a missing or unreadable folder ends the scan and returns what
  // was found so far instead of throwing.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().filename().string().find(".corvantis.tmp.") != std::string::npos) {
      // Lexical: the file may go between the listing and this line.
      found.push_back(it->path().lexically_relative(folder).string());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace corvantis::test_support
