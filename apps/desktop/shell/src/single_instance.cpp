#include "single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "corvantis/desktop/startup.hpp"

namespace corvantis::shell {
namespace {

constexpr std::string_view kActivateVerb = "activate\n";
constexpr std::size_t kMaxMessage = 4096;

bool fill_address(const std::filesystem::path& socket_path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string text = socket_path.string();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// Reads until end of stream, a full buffer or `timeout_ms` without data.
std::string read_message(int fd, int timeout_ms) {
  std::string text;
  char buffer[512];
  while (text.size() < kMaxMessage) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) break;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Sends the token to the running instance and waits until it has taken it (it closes the
// connection). Retries for a while: the running instance may be between lock and listen.
bool hand_over(const std::filesystem::path& socket_path, const std::string& token) {
  sockaddr_un address{};
  if (!fill_address(socket_path, address)) return false;
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      const bool sent = write_all(fd, std::string(kActivateVerb) + token + "\n");
      ::shutdown(fd, SHUT_WR);
      if (sent) read_message(fd, 5000);
      ::close(fd);
      return sent;
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace

std::filesystem::path runtime_dir(std::string* error) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  struct stat info {};
  if (xdg != nullptr && xdg[0] == '/' && ::stat(xdg, &info) == 0 && S_ISDIR(info.st_mode)) {
    return xdg;
  }
  const auto own =
      std::filesystem::path(g_get_tmp_dir()) / ("corvantis-runtime-" + std::to_string(::getuid()));
  if (auto ok = desktop::ensure_private_dir(own); !ok) {
    if (error != nullptr) *error = ok.error();
    return {};
  }
  return own;
}

struct SingleInstance::Watch {
  int listen_fd = -1;
  guint source = 0;
  std::function<void(const std::string&)> on_activate;
};

std::unique_ptr<SingleInstance> SingleInstance::claim(std::string_view identifier,
                                                      const std::string& activation_token,
                                                      std::string* error) {
  std::unique_ptr<SingleInstance> instance(new SingleInstance());
  const auto dir = runtime_dir(error);
  if (dir.empty()) return instance;
  const auto lock_path = dir / (std::string(identifier) + ".lock");
  const auto socket_path = dir / (std::string(identifier) + ".sock");

  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) {
    if (error != nullptr) *error = lock_path.string() + ": " + std::strerror(errno);
    return instance;
  }
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd);
    if (!hand_over(socket_path, activation_token) && error != nullptr) {
      *error = "the running instance did not answer at " + socket_path.string();
    }
    instance->role_ = Role::HandedOver;
    return instance;
  }
  instance->lock_fd_ = lock_fd;
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(lock_fd, 0) == 0) {
    [[maybe_unused]] const ssize_t n = ::pwrite(lock_fd, pid.data(), pid.size(), 0);
  }

  sockaddr_un address{};
  const int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd < 0 || !fill_address(socket_path, address)) {
    if (listen_fd >= 0) ::close(listen_fd);
    if (error != nullptr) *error = socket_path.string() + ": cannot create the socket";
    return instance;
  }
  ::unlink(socket_path.c_str());  // left over from a run that ended without cleaning up
  if (::bind(listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd, 8) != 0) {
    if (error != nullptr) *error = socket_path.string() + ": " + std::strerror(errno);
    ::close(listen_fd);
    return instance;
  }
  instance->listen_fd_ = listen_fd;
  return instance;
}

void SingleInstance::watch(std::function<void(const std::string&)> on_activate) {
  if (role_ != Role::Primary || listen_fd_ < 0 || watch_) return;
  watch_ = std::make_unique<Watch>();
  watch_->listen_fd = listen_fd_;
  watch_->on_activate = std::move(on_activate);
  watch_->source = g_unix_fd_add(
      listen_fd_, G_IO_IN,
      [](gint fd, GIOCondition, gpointer data) -> gboolean {
        auto* watch = static_cast<Watch*>(data);
        const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return G_SOURCE_CONTINUE;
        const std::string message = read_message(client, 1000);
        ::close(client);
        if (message.rfind(kActivateVerb, 0) == 0) {
          std::string token = message.substr(kActivateVerb.size());
          while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
          watch->on_activate(token);
        }
        return G_SOURCE_CONTINUE;
      },
      watch_.get());
}

SingleInstance::~SingleInstance() {
  if (watch_ && watch_->source != 0) g_source_remove(watch_->source);
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace corvantis::shell
