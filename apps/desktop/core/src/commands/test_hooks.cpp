// Commands that exist only in test builds (CORVANTIS_TEST_HOOKS), for the end-to-end
// checks of the shell: the order of channel messages, events and replies, and the
// media server's allow list.

#include <string>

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

}  // namespace corvantis::desktop::commands
