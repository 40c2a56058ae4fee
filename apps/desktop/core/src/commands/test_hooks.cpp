// Commands that exist only in test builds (CORVANTIS_TEST_HOOKS), for the end-to-end
// checks of the shell and the headless host: the order of channel messages, events and
// replies, the media server's allow list, a worker that runs until the test lets it end, a
// slow library save, the saved library's rows as stored, and the holds (holds.hpp) that make
// restores, analyses and processing jobs slow where the real ones take their time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/commands.hpp"
#include "commands/holds.hpp"
#include "corvantis/audio_core/json.hpp"
#include "corvantis/audio_core/text.hpp"

#include "corvantis/desktop/no_plain_looks.hpp"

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

namespace {

void write_optional_text(audio_core::JsonObjectWriter& writer, std::string_view key,
                         const std::optional<std::string>& value) {
  if (value) {
    writer.text(key, audio_core::utf8_lossy(*value));
  } else {
    writer.null(key);
  }
}

std::string stored_rows_json(const std::vector<cache::SessionTrackRow>& rows) {
  std::string out = "[";
  for (const cache::SessionTrackRow& row : rows) {
    if (out.size() > 1) out += ',';
    audio_core::JsonObjectWriter writer(out);
    writer.text("trackId", audio_core::utf8_lossy(row.track_id))
        .text("sourcePath", audio_core::utf8_lossy(row.source_path))
        .text("stage", audio_core::utf8_lossy(row.stage))
        .boolean("selected", row.selected);
    write_optional_text(writer, "errorMessage", row.error_message);
    write_optional_text(writer, "errorKind", row.error_kind);
    write_optional_text(writer, "completedOutputPath", row.completed_output_path);
    writer.finish();
  }
  out += ']';
  return out;
}

}  // namespace

// No arguments. The saved library's rows as stored, in their order, once the changes sent
// before have been stored: [{"trackId", "sourcePath", "stage", "selected", "errorMessage",
// "errorKind", "completedOutputPath"}], null where a column is empty. Reads only; a restore's
// answer (which changes what it restores) is not touched.
void test_stored_session_rows(Call& call) {
  reply_in_lane(call, call.backend.session_saves, [cache = call.backend.app->cache]() -> Reply {
    auto rows = cache.load_session_tracks();
    if (!rows) return error_reply(rows.error().to_string());
    return stored_rows_json(*rows);
  });
}

namespace {

// milliseconds: unsigned integer. Sets one hold for every later call, until set again; the
// calls held already wait as long as the new setting says from their own start (0 lets them go).
void set_hold(Call& call, std::atomic<std::uint64_t>& hold_ms) {
  CORVANTIS_READ(milliseconds, ArgReader(call).unsigned_integer("milliseconds"));
  hold_ms.store(*milliseconds);
  send_reply(call.responder, null_reply());
}

// A call made while the setting is 0 is not held, whatever the setting becomes.
Hold hold_from(HoldClock::time_point start, const std::atomic<std::uint64_t>& hold_ms) {
  if (hold_ms.load() == 0) return {};
  return Hold(start, &hold_ms);
}

}  // namespace

// A restore's reply comes that long after its read of the stored rows, as a restore that
// looks at many files on a slow disk: a save stored meanwhile is not in it.
void test_slow_library_restores(Call& call) {
  set_hold(call, call.backend.test_holds.restore_ms);
}

// An analysis job starts that long after its call, as one behind a long decode; a raised
// analysis flag still ends it.
void test_slow_analyses(Call& call) {
  set_hold(call, call.backend.test_holds.analysis_ms);
}

// A processing job commits its output no sooner than that long after its call (its row is
// written before the wait); a raised processing flag still ends it, its temporary output and
// its row go.
void test_slow_processing(Call& call) {
  set_hold(call, call.backend.test_holds.processing_ms);
}

// A processing job that committed its output replies no sooner than that long after its call,
// as one whose reply is slow to come; a raised processing flag lets it reply at once.
void test_slow_processing_replies(Call& call) {
  set_hold(call, call.backend.test_holds.processing_reply_ms);
}

Hold analysis_hold(Backend& backend) {
  return hold_from(HoldClock::now(), backend.test_holds.analysis_ms);
}

Hold processing_hold(Backend& backend) {
  return hold_from(HoldClock::now(), backend.test_holds.processing_ms);
}

Hold processing_reply_hold(Backend& backend) {
  return hold_from(HoldClock::now(), backend.test_holds.processing_reply_ms);
}

Hold restore_hold(Backend& backend, HoldClock::time_point read_at) {
  return hold_from(read_at, backend.test_holds.restore_ms);
}

}  // namespace corvantis::desktop::commands
