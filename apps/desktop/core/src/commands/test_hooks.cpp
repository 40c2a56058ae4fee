// Commands that exist only in test builds (CORVANTIS_TEST_HOOKS), for the end-to-end
// checks of the shell: the order of channel messages, events and replies, the media
// server's allow list, a worker that runs until the test lets it end, and a slow library save.

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/commands.hpp"

namespace corvantis::desktop::commands {

// onProgress: channel; count: unsigned integer. Sends count messages 0..count-1 on the
// channel, emits "test-event" with the count, then replies null; all from the pool.
void test_channel_then_reply(Call& call) {
  const ArgReader args(call);
  CORVANTIS_READ(channel, args.channel("onProgress"));
  CORVANTIS_READ(count, args.unsigned_integer("count"));
  auto events = call.backend.platform.events;
  reply_from_pool(call, [channel = *channel, count = *count, events] {
    for (std::uint64_t i = 0; i < count; ++i) channel->send(std::to_string(i));
    if (events) events->emit("test-event", std::to_string(count));
    return null_reply();
  });
}

// path: text. Lets the media server serve the file.
void test_allow_media(Call& call) {
  CORVANTIS_READ(path, ArgReader(call).text("path"));
  if (!call.backend.platform.media) return call.responder.reject("no media access");
  call.backend.platform.media->allow(*path);
  send_reply(call.responder, null_reply());
}

namespace {

// Workers registered by __test_hold_worker, until __test_release_workers.
std::mutex held_mutex;
std::vector<WorkerGuard> held_workers;

}  // namespace

// No arguments. Registers a worker with the shutdown coordinator that runs until released,
// as a job stuck in a slow write would: a close request drains until then.
void test_hold_worker(Call& call) {
  auto guard = call.backend.app->shutdown->register_task();
  if (!guard) return call.responder.reject(std::move(guard.error()));
  {
    std::lock_guard lock(held_mutex);
    held_workers.push_back(std::move(*guard));
  }
  send_reply(call.responder, null_reply());
}

// No arguments. Releases every worker __test_hold_worker registered.
void test_release_workers(Call& call) {
  std::vector<WorkerGuard> released;
  {
    std::lock_guard lock(held_mutex);
    released.swap(held_workers);
  }
  released.clear();
  send_reply(call.responder, null_reply());
}

// milliseconds: unsigned integer. Takes that long of the library saves' turn, as a save of a
// large library to a slow disk would: saves sent after it wait behind it. Replies at once.
void test_slow_library_saves(Call& call) {
  CORVANTIS_READ(milliseconds, ArgReader(call).unsigned_integer("milliseconds"));
  call.backend.session_saves.spawn(
      call.backend.runtime,
      [milliseconds = *milliseconds] {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
      },
      {});
  send_reply(call.responder, null_reply());
}

}  // namespace corvantis::desktop::commands
