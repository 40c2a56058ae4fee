// get_waveform and cancel_waveform end to end on a real library.db: admission, the
// preview of real files, the cache and cancellation.

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/desktop/waveform.hpp"
#include "corvantis/media_io/fingerprint.hpp"
#include "error_text.hpp"
#include "fakes.hpp"

namespace corvantis::desktop {
namespace {

using audio_core::JsonValue;
using testing::Harness;
using testing::ReplyBox;
namespace fs = std::filesystem;

// Sixty-four characters, the length of a hex SHA-256 digest, used where a file gives no real
// digest or its content is never reached.
const std::string kZeros(64, '0');

// Records a test failure when hashing fails, then returns kZeros so the caller can still go on.
std::string fingerprint_of(const fs::path& file) {
  auto digest = media_io::sha256_file_fingerprint(file);
  EXPECT_TRUE(digest) << file;
  return digest ? *digest : kZeros;
}

// The three arguments get_waveform reads: file path, expected fingerprint and the request id that
// cancel_waveform matches against.
JsonValue preview_args(const fs::path& path, const std::string& fingerprint,
                       const std::string& request_id) {
  return JsonValue{
      {"path", path.string()}, {"fingerprint", fingerprint}, {"requestId", request_id}};
}

// A WAV file from its format fields and raw sample bytes.
std::string wav_bytes(std::uint16_t format, std::uint16_t channels, std::uint32_t rate,
                      std::uint16_t bits, const std::string& data) {
  std::string out;
  // Values are appended in host byte order, which gives WAV's little-endian fields on a
  // little-endian host.
  auto u32 = [&](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
  out += "RIFF";
  // The RIFF size counts everything after itself: "WAVE" (4) + the fmt chunk (8 + 16) + the data
  // header (8) = 36, plus the sample bytes.
  u32(static_cast<std::uint32_t>(36 + data.size()));
  out += "WAVEfmt ";
  u32(16);
  // WAV format 1 is integer PCM and 3 is IEEE float, as used by the cases below.
  u16(format);
  u16(channels);
  u32(rate);
  // Byte rate = rate × channels × bytes per sample; for example, 48,000 × 2 × 4 = 384,000 for
  // float stereo.
  u32(rate * channels * (bits / 8u));
  // Block align: the bytes in one frame across all channels.
  u16(static_cast<std::uint16_t>(channels * (bits / 8u)));
  u16(bits);
  out += "data";
  u32(static_cast<std::uint32_t>(data.size()));
  return out + data;
}

// The text of "bins" in a reply: from after its key to before the closing brace.
std::string bins_part(const std::string& reply) {
  // Seven is the length of "bins": with its quotes and colon, so start points at the value's
  // opening bracket.
  const std::size_t start = reply.find("\"bins\":") + 7;
  // Drops the final character, the brace that closes the reply. This needs "bins" to be the last
  // key, as the key-order check below asserts.
  return reply.substr(start, reply.size() - start - 1);
}

std::string float_samples(const std::vector<float>& samples) {
  // Four bytes per float, copied raw for a format 3, 32-bit data chunk.
  std::string out(samples.size() * 4, '\0');
  std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

class WaveformPreviewTest : public ::testing::Test {
 protected:
  // A 440 Hz tone at -6 dBFS and 48 kHz, one second long unless given.
  fs::path tone(const std::string& name, int channels, double seconds = 1.0) {
    const fs::path file = h.dir / name;
    EXPECT_TRUE(test_support::make_tone(file, seconds, 440.0, -6.0, 48000, channels));
    return file;
  }
  // Starts get_waveform without waiting for its reply.
  ReplyBox start(const fs::path& path, const std::string& fingerprint, const std::string& id) {
    ReplyBox box;
    // The reply arrives in the box through its responder; the caller collects it later with
    // wait().
    invoke(*h.backend, "get_waveform", preview_args(path, fingerprint, id), h.context(),
           box.responder());
    return box;
  }
  ReplyBox::Reply preview(const fs::path& path, const std::string& fingerprint,
                          const std::string& id = "r1") {
    return h.call_value("get_waveform", preview_args(path, fingerprint, id));
  }
  std::optional<cache::CachedWaveform> row(const std::string& fingerprint) {
    // The outer result is the lookup itself; a failed lookup fails the test, and the inner
    // optional says whether a row exists.
    auto found = h.app().cache.get_cached_waveform(fingerprint, 1);
    EXPECT_TRUE(found);
    return found ? *found : std::nullopt;
  }
  std::optional<std::string> active_id() {
    // Read under the active slot's lock; an empty slot gives nullopt.
    auto active = h.backend->preview->active.lock();
    if (!active->has_value()) return std::nullopt;
    return (*active)->request_id;
  }
  CancelFlag install_active(const std::string& id) {
    // Planted as the current preview so a test can see whether a later request raises its flag,
    // through the copy returned here.
    CancelFlag flag;
    *h.backend->preview->active.lock() = ActivePreview{id, flag};
    return flag;
  }
  // Tasks still registered with the shutdown coordinator; zero means no preview worker is left
  // behind.
  std::size_t workers() { return h.app().shutdown->snapshot().count; }

  Harness h;
};

// ---- admission ----

TEST_F(WaveformPreviewTest, OpenJobSessionRefusesAndLeavesTheActivePreviewAlone) {
  const fs::path file = tone("a.wav", 1);
  const CancelFlag earlier = install_active("earlier");
  // With a job session open, get_waveform is refused before it touches the active slot or
  // registers a worker.
  ASSERT_TRUE(h.call("start_job_session", R"({"jobId":"j"})").ok);
  const auto reply = preview(file, fingerprint_of(file));
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, kBatchOpenText);
  EXPECT_FALSE(earlier.is_raised());
  EXPECT_EQ(active_id(), "earlier");
  EXPECT_EQ(workers(), 0u);
}

TEST_F(WaveformPreviewTest, FingerprintForms) {
  const fs::path file = tone("a.wav", 1);
  const std::string real = fingerprint_of(file);
  std::string upper = real;
  // Upper-case hex is well formed, so it passes admission but then differs from the lower-case
  // digest of the file.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string fingerprint;
    std::string_view error;
  };
  // Too short, too long, and a non-hex character: each is refused at admission with the same text.
  const Case cases[] = {
      // requested fingerprint, error
      {real.substr(0, 63), kFingerprintRequiredText},
      {real + "0", kFingerprintRequiredText},
      {real.substr(0, 63) + "g", kFingerprintRequiredText},
      {upper, kFileChangedText},  // passes admission, fails the comparison
  };
  for (const Case& c : cases) {
    const auto reply = preview(file, c.fingerprint);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, c.error) << c.fingerprint;
  }
  EXPECT_EQ(active_id(), "r1");  // only the upper-case request was admitted
  EXPECT_EQ(workers(), 0u);
}

TEST_F(WaveformPreviewTest, AfterShutdownBeganTheRequestIsRefusedButHasCancelledTheEarlierOne) {
  const fs::path file = tone("a.wav", 1);
  const CancelFlag earlier = install_active("earlier");
  // Shutdown begins before the request. The request still takes the active slot, raising the
  // earlier flag, and only then is refused.
  h.app().shutdown->begin_shutdown();
  const auto reply = preview(file, fingerprint_of(file), "late");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, kShuttingDownText);
  EXPECT_TRUE(earlier.is_raised());
  EXPECT_EQ(active_id(), "late");
}

TEST_F(WaveformPreviewTest, PoisonedLocksFailWithThePoisonedText) {
  const fs::path file = tone("a.wav", 1);
  const std::string fingerprint = fingerprint_of(file);
  {
    Harness poisoned;
    // Each poisoned lock gets its own harness, so one poison cannot change the outcome of the next
    // case.
    testing::poison(poisoned.app().job_active);
    EXPECT_EQ(poisoned.call_value("get_waveform", preview_args(file, fingerprint, "x")).body,
              kPoisonedLockText);
  }
  {
    Harness poisoned;
    testing::poison(poisoned.backend->preview->active);
    EXPECT_EQ(poisoned.call_value("get_waveform", preview_args(file, fingerprint, "x")).body,
              kPoisonedLockText);
  }
  {
    Harness poisoned;
    // The run lock is taken after a worker is registered, so this case also checks that the
    // failing worker is released.
    testing::poison(*poisoned.backend->preview->run_lock);
    EXPECT_EQ(poisoned.call_value("get_waveform", preview_args(file, fingerprint, "x")).body,
              kPoisonedLockText);
    EXPECT_EQ(poisoned.app().shutdown->snapshot().count, 0u);  // the worker was released
  }
}

TEST_F(WaveformPreviewTest, SecondRequestCancelsTheFirstWhichEndsFirst) {
  const fs::path file = tone("a.wav", 2);
  const std::string fingerprint = fingerprint_of(file);
  // Holding the run lock keeps the first preview waiting, so the second arrives while the first is
  // still queued.
  std::optional<PoisonLock::Guard> busy(h.backend->preview->run_lock->lock());
  ReplyBox first = start(file, fingerprint, "first");
  ReplyBox second = start(file, fingerprint, "second");
  EXPECT_EQ(workers(), 2u);  // a preview waiting for its turn counts as running
  // Once the lock is free, the first preview finds its flag raised by the second request and ends
  // as cancelled.
  busy.reset();
  const auto first_reply = first.wait();
  EXPECT_FALSE(first_reply.ok);
  EXPECT_EQ(first_reply.body, kPreviewCancelledText);
  const auto second_reply = second.wait();
  EXPECT_TRUE(second_reply.ok) << second_reply.body;
  // Waits for the runtime to go idle so the worker count is read after both workers have ended.
  EXPECT_TRUE(h.backend->runtime.wait_idle(test_support::kWaitBound));
  EXPECT_EQ(workers(), 0u);
}

TEST(WaveformRunLock, APreviewWaitsForTheRunningOneToEnd) {
  test_support::TempDir dir;
  const fs::path file = dir / "a.wav";
  ASSERT_TRUE(test_support::make_tone(file, 0.5, 440.0, -6.0, 48000, 1));
  const std::string fingerprint = fingerprint_of(file);
  auto coordinator = ShutdownCoordinator::create();
  // Both jobs share this lock; only it orders them, since each has its own flag and task.
  auto run_lock = std::make_shared<PoisonLock>();

  std::mutex order_mutex;
  std::vector<std::string> order;
  auto note = [&](const std::string& what) {
    std::lock_guard lock(order_mutex);
    order.push_back(what);
  };
  std::mutex gate;
  // The test holds the gate, so the first job blocks inside after_decode, after decoding, while
  // still holding the run lock.
  std::unique_lock<std::mutex> hold_first(gate);
  std::atomic<bool> first_inside{false};

  std::thread first([&] {
    PreviewHooks hooks;
    hooks.after_decode = [&] {
      note("first decoded");
      first_inside = true;
      std::lock_guard wait_for_test(gate);
      note("first resumes");
    };
    EXPECT_TRUE(run_preview_job(file, fingerprint, CancelFlag(), std::nullopt, run_lock,
                                std::move(*coordinator->register_task()), hooks));
  });
  while (!first_inside) std::this_thread::yield();
  std::thread second([&] {
    PreviewHooks hooks;
    hooks.after_decode = [&] { note("second decoded"); };
    EXPECT_TRUE(run_preview_job(file, fingerprint, CancelFlag(), std::nullopt, run_lock,
                                std::move(*coordinator->register_task()), hooks));
  });
  // Give the second preview every chance to run early; the run lock must hold it back.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  hold_first.unlock();
  first.join();
  second.join();
  // "second decoded" after "first resumes" shows the second job did not decode until the first
  // left its hook.
  EXPECT_EQ(order, (std::vector<std::string>{"first decoded", "first resumes", "second decoded"}));
  // Each registered task was released when its job ended.
  EXPECT_EQ(coordinator->snapshot().count, 0u);
}

// ---- the preview ----

TEST_F(WaveformPreviewTest, MonoAndStereoReplies) {
  for (const int channels : {1, 2}) {
    const fs::path file = tone("tone" + std::to_string(channels) + ".wav", channels);
    const std::string fingerprint = fingerprint_of(file);
    const auto reply = preview(file, fingerprint);
    ASSERT_TRUE(reply.ok) << reply.body;
    // Keys in their fixed order.
    EXPECT_EQ(
        reply.body.rfind(R"({"schemaVersion":1,"fingerprint":")" + fingerprint +
                             R"(","sampleRate":48000,"channels":)" + std::to_string(channels) +
                             R"(,"decodedFrames":48000,"framesPerBin":256,"bins":[[[)",
                         0),
        0u)
        << reply.body.substr(0, 200);
    const JsonValue value = JsonValue::parse(reply.body);
    const JsonValue& bins = value["bins"];
    ASSERT_EQ(bins.size(), 188u);  // 48,000 / 256 rounded up
    float low = 1.0f;
    float high = -1.0f;
    for (const JsonValue& bin : bins) {
      ASSERT_EQ(bin.size(), static_cast<std::size_t>(channels));
      low = std::min(low, bin[0][0].get<float>());
      high = std::max(high, bin[0][1].get<float>());
    }
    EXPECT_NEAR(low, -0.5f, 0.01f);  // a -6 dBFS tone
    // A -6 dBFS peak is 10^(-6/20), about 0.501.
    EXPECT_NEAR(high, 0.5f, 0.01f);
    // The same bins text is stored.
    const auto stored = row(fingerprint);
    ASSERT_TRUE(stored);
    // The stored bins text is the same text as in the reply, so a cache hit can pass it through
    // unchanged.
    EXPECT_EQ(stored->bins_json, bins_part(reply.body));
    EXPECT_EQ(stored->decoded_frames, 48000u);
    EXPECT_EQ(stored->channels, static_cast<std::uint64_t>(channels));
  }
}

TEST_F(WaveformPreviewTest, FilesThatGiveNoPreview) {
  const fs::path three = tone("three.wav", 3);
  const fs::path with_inf = h.dir / "inf.wav";
  const fs::path with_nan = h.dir / "nan.wav";
  const fs::path empty = h.dir / "empty.wav";
  const fs::path not_audio = h.dir / "notes.wav";
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Float format with an infinity as the second of three mono samples.
  test_support::write_file(with_inf, wav_bytes(3, 1, 48000, 32, float_samples({0.5f, inf, 0.1f})));
  // Float stereo with a NaN in the first channel of the second frame.
  test_support::write_file(with_nan,
                           wav_bytes(3, 2, 48000, 32, float_samples({0.5f, 0.1f, nan, 0.2f})));
  // 16-bit PCM stereo with an empty data chunk, which decodes to no samples.
  test_support::write_file(empty, wav_bytes(1, 2, 48000, 16, ""));
  test_support::write_file(not_audio, "these are not the samples you are looking for");
  struct Case {
    fs::path file;
    std::string error;  // exact, or the start of it when `prefix`
    bool prefix = false;
  };
  const Case cases[] = {
      // file, error
      {three, std::string(kChannelsText)},
      {with_inf, std::string(kNonFiniteText)},
      {with_nan, std::string(kNonFiniteText)},
      {empty, std::string(kNoSamplesText)},
      {not_audio, "Unsupported format or codec: ", true},
  };
  for (const Case& c : cases) {
    const std::string fingerprint = fingerprint_of(c.file);
    const auto reply = preview(c.file, fingerprint);
    EXPECT_FALSE(reply.ok) << c.file;
    if (c.prefix) {
      EXPECT_EQ(reply.body.rfind(c.error, 0), 0u) << reply.body;
    } else {
      EXPECT_EQ(reply.body, c.error) << c.file;
    }
    // A failed preview stores no row under the file's fingerprint.
    EXPECT_FALSE(row(fingerprint)) << c.file;
  }
  // A missing file: the system's text, bare.
  const auto missing = preview(h.dir / "gone.wav", kZeros);
  EXPECT_EQ(missing.body, "No such file or directory (os error 2)");
  EXPECT_EQ(workers(), 0u);
}

TEST_F(WaveformPreviewTest, CacheHitServesTheStoredRowAfterHashingTheFileAgain) {
  const fs::path file = tone("a.wav", 2);
  const std::string fingerprint = fingerprint_of(file);
  ASSERT_TRUE(preview(file, fingerprint).ok);

  // These values differ from the real file's (rate 12345, 77 frames, 4096 per bin), so a reply
  // carrying them can only have come from this row.
  cache::CachedWaveform stored{
      fingerprint, 1, 12345, 2, 77, 4096, "[[[-0.25,0.75],[0.0,3e-8]]]", 9};
  ASSERT_TRUE(h.app().cache.put_cached_waveform(stored));
  const auto hit = preview(file, fingerprint);
  ASSERT_TRUE(hit.ok) << hit.body;
  EXPECT_EQ(hit.body, R"({"schemaVersion":1,"fingerprint":")" + fingerprint +
                          R"(","sampleRate":12345,"channels":2,"decodedFrames":77,)"
                          R"("framesPerBin":4096,"bins":[[[-0.25,0.75],[0.0,3e-8]]]})");

  // The content is hashed again: a changed file is refused although its row is there.
  test_support::write_file(file, test_support::read_file(file) + "x");
  EXPECT_EQ(preview(file, fingerprint).body, kFileChangedText);
}

TEST_F(WaveformPreviewTest, UnreadableCachedBinsAreRecomputedAndReplaced) {
  const fs::path file = tone("a.wav", 1);
  const std::string fingerprint = fingerprint_of(file);
  // Both texts are among those read_bins_text refuses, so the stored row cannot be served.
  for (const char* bad : {"[[[1,2,3]]]", "[[[1,2]]] trailing"}) {
    ASSERT_TRUE(h.app().cache.put_cached_waveform({fingerprint, 1, 1, 1, 1, 256, bad, 0}));
    const auto reply = preview(file, fingerprint);
    ASSERT_TRUE(reply.ok) << reply.body;
    const JsonValue value = JsonValue::parse(reply.body);
    EXPECT_EQ(value["decodedFrames"], 48000);
    EXPECT_EQ(value["sampleRate"], 48000);
    const auto replaced = row(fingerprint);
    ASSERT_TRUE(replaced);
    // The replacement row carries the real decode of 48,000 frames, not the bad row's 1.
    EXPECT_EQ(replaced->decoded_frames, 48000u);
    EXPECT_EQ(replaced->bins_json, bins_part(reply.body));
    EXPECT_TRUE(read_bins_text(replaced->bins_json));
    EXPECT_EQ(read_bins_text(replaced->bins_json)->size(), 188u);
  }
}

TEST_F(WaveformPreviewTest, ContentChangedWhileDecodingStoresNothing) {
  const fs::path file = tone("a.wav", 1);
  const std::string fingerprint = fingerprint_of(file);
  PreviewHooks hooks;
  // Appends to the file after decoding, so a hash taken after the decode no longer matches the
  // requested fingerprint.
  hooks.after_decode = [&] { std::ofstream(file, std::ios::binary | std::ios::app) << "more"; };
  const cache::CacheDb& db = h.app().cache;
  const auto result = build_waveform_preview(file, fingerprint, CancelFlag(), &db, hooks);
  EXPECT_EQ(testing::error_text(result), kChangedDuringPreviewText);
  EXPECT_FALSE(row(fingerprint));
}

TEST_F(WaveformPreviewTest, CancelWaveformActsOnlyOnTheActiveRequest) {
  const fs::path file = tone("a.wav", 1);
  const std::string fingerprint = fingerprint_of(file);
  {
    std::optional<PoisonLock::Guard> busy(h.backend->preview->run_lock->lock());
    ReplyBox running = start(file, fingerprint, "a");
    // Ids are matched exactly: "b" and "A" both leave request "a" running, and cancel_waveform
    // still replies null.
    EXPECT_EQ(h.call("cancel_waveform", R"({"requestId":"b"})").body, "null");
    EXPECT_EQ(h.call("cancel_waveform", R"({"requestId":"A"})").body, "null");
    busy.reset();
    EXPECT_TRUE(running.wait().ok);
  }
  {
    std::optional<PoisonLock::Guard> busy(h.backend->preview->run_lock->lock());
    ReplyBox running = start(file, fingerprint, "a2");
    // The matching id raises the waiting preview's flag, so it ends as cancelled once it gets the
    // run lock.
    EXPECT_EQ(h.call("cancel_waveform", R"({"requestId":"a2"})").body, "null");
    busy.reset();
    const auto reply = running.wait();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, kPreviewCancelledText);
  }
  // Nothing active to act on, and a poisoned slot: still null.
  testing::poison(h.backend->preview->active);
  // A poisoned slot makes cancel_waveform do nothing, and it still replies null.
  EXPECT_EQ(h.call("cancel_waveform", R"({"requestId":"a2"})").body, "null");
}

TEST_F(WaveformPreviewTest, JobSessionOpenedDuringAPreviewDoesNotStopIt) {
  const fs::path file = tone("a.wav", 1);
  std::optional<PoisonLock::Guard> busy(h.backend->preview->run_lock->lock());
  // The preview is admitted and waiting for the run lock when the job session opens.
  ReplyBox running = start(file, fingerprint_of(file), "a");
  ASSERT_TRUE(h.call("start_job_session", R"({"jobId":"j"})").ok);
  busy.reset();
  EXPECT_TRUE(running.wait().ok);
}

TEST_F(WaveformPreviewTest, FifoDeviceAndFolderAreRefusedAtOnceAndTheNextPreviewRuns) {
  const fs::path fifo = h.dir / "pipe.wav";
  // A FIFO, the character device /dev/zero and a folder each have a .wav-style path, yet each must
  // be refused at once without being read.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = h.dir / "folder.wav";
  fs::create_directory(folder);
  for (const fs::path& path : {fifo, fs::path("/dev/zero"), folder}) {
    const auto reply = preview(path, kZeros);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "Not a regular file: " + path.string());
  }
  EXPECT_EQ(workers(), 0u);
  const fs::path file = tone("a.wav", 1);
  // A refusal leaves nothing held, so the next preview runs.
  EXPECT_TRUE(preview(file, fingerprint_of(file)).ok);
}

TEST(FingerprintFile, MatchesTheMediaFingerprintAndStopsWhenCancelled) {
  test_support::TempDir dir;
  const fs::path file = dir / "bytes.bin";
  // 200,000 = 3 × 65,536 + 3,392, so the file takes four reads.
  test_support::write_file(file, std::string(200'000, 'q'));  // four reads of 65,536 bytes
  const auto digest = fingerprint_file(file, CancelFlag());
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, fingerprint_of(file));
  CancelFlag cancelled;
  // Raised before the start, so both hashing and building stop with the cancelled text.
  cancelled.raise();
  EXPECT_EQ(testing::error_text(fingerprint_file(file, cancelled)), kPreviewCancelledText);
  // No cache database is passed here; cancellation is reported before any store.
  EXPECT_EQ(testing::error_text(build_waveform_preview(file, *digest, cancelled, nullptr)),
            kPreviewCancelledText);
}

}  // namespace
}  // namespace corvantis::desktop
