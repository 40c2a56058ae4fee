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
#include <vector>

#include "corvantis/desktop/startup.hpp"

namespace corvantis::shell {
namespace {

constexpr std::string_view kActivateVerb = "activate\n";
constexpr std::string_view kTakenAnswer = "ok\n";
constexpr std::string_view kClosingAnswer = "closing\n";
constexpr std::size_t kMaxMessage = 4096;
// A hand-over connection must have sent its whole message within this time.
constexpr guint kMessageBoundMs = 2000;
// Connections read at once at most; more are turned away (their start tries again).
constexpr std::size_t kMaxClients = 8;
constexpr auto kRetryPause = std::chrono::milliseconds(100);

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

// What the running instance said to a hand-over.
enum class Answer {
  Taken,    // its window came forward
  Closing,  // it is on its way out
  None      // nobody listens, or no answer came
};

// Sends the token to the running instance and waits a while for its answer.
Answer hand_over(const std::filesystem::path& socket_path, const std::string& token) {
  sockaddr_un address{};
  if (!fill_address(socket_path, address)) return Answer::None;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Answer::None;
  Answer answer = Answer::None;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      write_all(fd, std::string(kActivateVerb) + token + "\n")) {
    ::shutdown(fd, SHUT_WR);
    const std::string reply = read_message(fd, 5000);
    if (reply == kTakenAnswer) answer = Answer::Taken;
    if (reply == kClosingAnswer) answer = Answer::Closing;
  }
  ::close(fd);
  return answer;
}

// One hand-over connection being read by the running instance.
struct Client {
  SingleInstance::Watch* watch = nullptr;
  int fd = -1;
  guint reader = 0;
  guint bound = 0;
  std::string message;
};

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
  std::function<bool(const std::string&)> on_activate;
  std::vector<std::unique_ptr<Client>> clients;

  void accept_client();
  void finish(Client* client);
  void drop(Client* client);
  ~Watch();
};

std::unique_ptr<SingleInstance> SingleInstance::claim(std::string_view identifier,
                                                      const std::string& activation_token,
                                                      std::string* error,
                                                      std::chrono::milliseconds wait) {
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
  // The running instance brings its window forward; one that is closing (or gone quiet
  // while it ends) lets this start wait for its lock and take over.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const Answer answer = hand_over(socket_path, activation_token);
    if (answer == Answer::Taken || std::chrono::steady_clock::now() >= deadline) {
      ::close(lock_fd);
      if (answer != Answer::Taken && error != nullptr) {
        *error = answer == Answer::Closing
                     ? "the running instance is still closing"
                     : "the running instance did not answer at " + socket_path.string();
      }
      instance->role_ = Role::HandedOver;
      return instance;
    }
    std::this_thread::sleep_for(kRetryPause);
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

void SingleInstance::watch(std::function<bool(const std::string&)> on_activate) {
  if (role_ != Role::Primary || listen_fd_ < 0 || watch_) return;
  watch_ = std::make_unique<Watch>();
  watch_->listen_fd = listen_fd_;
  watch_->on_activate = std::move(on_activate);
  watch_->source = g_unix_fd_add(
      listen_fd_, G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        static_cast<Watch*>(data)->accept_client();
        return G_SOURCE_CONTINUE;
      },
      watch_.get());
}

void SingleInstance::stop_listening() {
  watch_.reset();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
}

SingleInstance::~SingleInstance() {
  stop_listening();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

// ---- the running instance's side of a hand-over ------------------------------------

void SingleInstance::Watch::accept_client() {
  const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  if (clients.size() >= kMaxClients) {
    ::close(fd);
    return;
  }
  auto client = std::make_unique<Client>();
  client->watch = this;
  client->fd = fd;
  // Whatever has come is read when it comes; the main loop never waits for the rest.
  client->reader = g_unix_fd_add(
      fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](gint, GIOCondition, gpointer data) -> gboolean {
        auto* c = static_cast<Client*>(data);
        char buffer[512];
        for (;;) {
          const ssize_t n = ::read(c->fd, buffer, sizeof buffer);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
          if (n > 0) c->message.append(buffer, static_cast<std::size_t>(n));
          if (n <= 0 || c->message.size() >= kMaxMessage) break;  // whole, or too long
        }
        c->reader = 0;  // removed by the return below
        c->watch->finish(c);
        return G_SOURCE_REMOVE;
      },
      client.get());
  client->bound = g_timeout_add(
      kMessageBoundMs,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Client*>(data);
        c->bound = 0;  // removed by the return below
        c->watch->drop(c);
        return G_SOURCE_REMOVE;
      },
      client.get());
  clients.push_back(std::move(client));
}

// The whole message is in: the window comes forward (or not), and the start is told.
void SingleInstance::Watch::finish(Client* client) {
  const std::string message = client->message;
  const int fd = client->fd;
  client->fd = -1;
  drop(client);
  if (message.rfind(kActivateVerb, 0) != 0) {
    ::close(fd);
    return;
  }
  std::string token = message.substr(kActivateVerb.size());
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  const bool taken = on_activate(token);
  write_all(fd, taken ? kTakenAnswer : kClosingAnswer);
  ::close(fd);
}

void SingleInstance::Watch::drop(Client* client) {
  if (client->reader != 0) g_source_remove(client->reader);
  if (client->bound != 0) g_source_remove(client->bound);
  if (client->fd >= 0) ::close(client->fd);
  std::erase_if(clients, [client](const auto& c) { return c.get() == client; });
}

SingleInstance::Watch::~Watch() {
  while (!clients.empty()) drop(clients.back().get());
  if (source != 0) g_source_remove(source);
}

}  // namespace corvantis::shell
