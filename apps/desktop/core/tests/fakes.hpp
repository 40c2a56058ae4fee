/*
 * Provides headless fakes for each platform interface the back end takes, and a Harness that opens
 * a cache database in a temporary folder, puts the fakes into a Platform and builds a back end on
 * it. The page-facing fakes (event sink and channel) write into one shared PageLog, so a test can
 * check the order of channel messages, events and replies in a single list. A call goes through
 * invoke with a ReplyBox responder, and Harness::call blocks until that reply arrives or the
 * shared wait bound runs out. Work posted to the fake main loop runs only when a test calls
 * FakeMainLoop::pump.
 */
#pragma once

// Headless stand-ins for what the shell provides, and a small harness that builds a back
// end on a fresh database and collects the replies of calls.

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvantis/cache/cache_db.hpp"
#include "corvantis/desktop/backend.hpp"
#include "corvantis/desktop/backend_internals.hpp"
#include "corvantis/desktop/media_allow_list.hpp"
#include "corvantis/desktop/platform.hpp"
#include "corvantis/test_support/test_support.hpp"

namespace corvantis::desktop::testing {

using test_support::ScopedEnv;

// Queues posted work; the test runs it with pump().
class FakeMainLoop final : public MainLoop {
 public:
  void post(std::function<void()> work) override {
    // The lock lets work be posted from any thread while a test pumps on its own.
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  // Runs everything queued, including work posted while pumping; returns how much ran.
  std::size_t pump() {
    std::size_t ran = 0;
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(mutex_);
        // The lock is held only to take one item, so work that posts more does not deadlock, and
        // items posted while pumping run in this same call.
        if (queue_.empty()) return ran;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
      ++ran;
    }
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

// One ordered record of what reached the page: channel messages, events and replies.
class PageLog {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  // Returns a copy, so the caller reads the entries without holding the lock.
  std::vector<std::string> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

class FakeEventSink final : public EventSink {
 public:
  explicit FakeEventSink(std::shared_ptr<PageLog> log) : log_(std::move(log)) {}
  void emit(std::string_view event, std::string payload_json) override {
    // The entry format "event <name> <payload>" is what tests compare against, for example "event
    // test-event 3".
    log_->add("event " + std::string(event) + " " + payload_json);
  }
  void emit_to(std::string_view window_label, std::string_view event,
               std::string payload_json) override {
    // Targeted emits are written as "event@<label>" so they stay apart from broadcast events.
    log_->add("event@" + std::string(window_label) + " " + std::string(event) + " " + payload_json);
  }

 private:
  std::shared_ptr<PageLog> log_;
};

class FakeChannel final : public Channel {
 public:
  explicit FakeChannel(std::shared_ptr<PageLog> log) : log_(std::move(log)) {}
  // Each message is logged as "channel <json>" and sending is always reported as successful.
  bool send(std::string message_json) override {
    log_->add("channel " + message_json);
    return true;
  }

 private:
  std::shared_ptr<PageLog> log_;
};

class FakeWindow final : public WindowHandle {
 public:
  std::string label() const override { return "main"; }
  // Only counts the request and always reports success.
  bool close() override {
    ++close_requests;
    return true;
  }
  std::optional<std::string> set_taskbar_progress(std::optional<TaskbarState> state,
                                                  std::optional<std::uint64_t> progress) override {
    // throws is checked first, then gone; otherwise only the fields given are applied, so a
    // missing state or progress keeps its earlier value.
    if (throws) throw std::runtime_error("window system failure");
    if (gone) return std::string("window is gone");
    if (state) taskbar_.state = *state;
    if (progress) taskbar_.progress = *progress;
    return std::nullopt;
  }
  TaskbarProgress taskbar_progress() const override { return taskbar_; }

  int close_requests = 0;
  bool gone = false;
  bool throws = false;

 private:
  TaskbarProgress taskbar_;
};

class FakePaths final : public Paths {
 public:
  // All three data folders return data_dir, so unsetting it leaves the back end with no data
  // folder at all.
  std::optional<std::filesystem::path> app_data_dir() const override { return data_dir; }
  std::optional<std::filesystem::path> app_local_data_dir() const override { return data_dir; }
  std::optional<std::filesystem::path> app_config_dir() const override { return data_dir; }
  std::optional<std::filesystem::path> music_dir() const override { return music; }
  std::optional<std::filesystem::path> resource_dir() const override { return resources; }
  std::filesystem::path temp_dir() const override { return temp; }
  // current_dir returns temp as well, so lookups relative to the current directory land in the
  // test folder.
  std::filesystem::path current_dir() const override { return temp; }
  std::optional<std::string> env(std::string_view name) const override {
    // Only this map is consulted, never the process environment.
    const auto it = environment.find(std::string(name));
    if (it == environment.end()) return std::nullopt;
    return it->second;
  }

  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> music;
  std::optional<std::filesystem::path> resources;
  std::filesystem::path temp;
  std::map<std::string, std::string> environment;
};

class FakeNotifier final : public Notifier {
 public:
  // Records each title and body pair in call order.
  void notify(std::string_view title, std::string_view body) override {
    std::lock_guard lock(mutex_);
    shown.emplace_back(std::string(title), std::string(body));
  }
  std::vector<std::pair<std::string, std::string>> shown;

 private:
  std::mutex mutex_;
};

// Answers dialogs with what the test queued and records how they were asked.
class FakeDialogs final : public Dialogs {
 public:
  struct Request {
    const WindowHandle* owner = nullptr;
    std::string title;
    std::optional<std::string> initial_dir;
  };
  void pick_files(std::shared_ptr<WindowHandle> owner, std::string_view title,
                  FilesChosen done) override {
    // The request is recorded and the queued answer copied under the lock; done is then called on
    // the caller's thread after the lock is released.
    std::vector<std::string> answer;
    {
      std::lock_guard lock(mutex);
      // A file dialog is recorded with no initial folder.
      requests.push_back({owner.get(), std::string(title), std::nullopt});
      answer = files;
    }
    done(std::move(answer));
  }
  void pick_folder(std::shared_ptr<WindowHandle> owner, std::string_view title,
                   std::optional<std::string> initial_dir, FolderChosen done) override {
    std::optional<std::string> answer;
    {
      std::lock_guard lock(mutex);
      requests.push_back({owner.get(), std::string(title), std::move(initial_dir)});
      answer = folder;
    }
    done(std::move(answer));
  }

  std::mutex mutex;
  std::vector<Request> requests;
  std::vector<std::string> files;     // the answer of pick_files
  std::optional<std::string> folder;  // the answer of pick_folder
};

// Records the folders it was asked to open; fails with `failure` when set.
class FakeFolderOpener final : public FolderOpener {
 public:
  std::optional<std::string> open_folder(const std::filesystem::path& folder) override {
    // Every folder is recorded, even when the call fails; a nullopt failure means success.
    opened.push_back(folder);
    return failure;
  }
  std::vector<std::filesystem::path> opened;
  std::optional<std::string> failure;
};

// The one reply of a call, waited for across threads.
class ReplyBox {
 public:
  struct Reply {
    bool ok = false;
    std::string body;
    audio_core::ErrorKind kind = audio_core::ErrorKind::Other;  // of a failure
    int count = 0;  // how many times the sink was called
  };

  Responder responder() {
    // The responder holds the shared state, so it can outlive the box; each call overwrites the
    // reply and raises count, so a second reply shows as 2.
    return Responder([state = state_](bool ok, std::string body, audio_core::ErrorKind kind) {
      std::lock_guard lock(state->mutex);
      state->reply.ok = ok;
      state->reply.body = std::move(body);
      state->reply.kind = kind;
      ++state->reply.count;
      state->changed.notify_all();
    });
  }
  // Waits for the reply (for the shared bound at most); fails the test when none came.
  Reply wait() {
    std::unique_lock lock(state_->mutex);
    // wait_for with a predicate returns once count is above zero or the bound has passed.
    const bool came = state_->changed.wait_for(lock, test_support::kWaitBound,
                                               [&] { return state_->reply.count > 0; });
    EXPECT_TRUE(came) << "no reply within " << test_support::kWaitBound.count() << " min";
    // When no reply came the test has already failed, and the default reply, not ok with an empty
    // body, is returned.
    return state_->reply;
  }
  // Checks without waiting whether any reply arrived yet.
  bool replied() {
    std::lock_guard lock(state_->mutex);
    return state_->reply.count > 0;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    Reply reply;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A back end on a fresh database with fake platform parts.
class Harness {
 public:
  Harness() {
    // The database lives in the harness folder, so each harness starts on a fresh one.
    auto db = cache::open_cache_database(dir.path() / "library.db");
    if (!db) ADD_FAILURE() << db.error().to_string();
    platform.main_loop = main_loop;
    platform.events = std::make_shared<FakeEventSink>(log);
    platform.media = media;
    platform.paths = paths;
    platform.notifier = notifier;
    platform.dialogs = dialogs;
    platform.folders = folders;
    // temp_dir of the fakes is the harness folder, so temporary files stay inside it.
    paths->temp = dir.path();
    // The fakes are all placed in platform before the back end is built from it.
    backend = new_backend(platform, std::move(*db), new_preview_state());
  }

  CallContext context() {
    CallContext context;
    context.window = window;
    context.resolve_channel = [log = log](const audio_core::JsonValue& value) {
      std::shared_ptr<Channel> channel;
      // rfind at position 0 is a prefix test: only strings starting with "__CHANNEL__:" get a
      // channel, and any other value gives a null channel.
      if (value.is_string() && value.get<std::string>().rfind("__CHANNEL__:", 0) == 0) {
        // Each resolution makes a new FakeChannel, all writing to the same shared log.
        channel = std::make_shared<FakeChannel>(log);
      }
      return channel;
    };
    return context;
  }

  // Calls the command as the shell would and waits for its one reply.
  ReplyBox::Reply call_value(std::string_view name, const audio_core::JsonValue& args,
                             std::optional<CallContext> call_context = std::nullopt) {
    ReplyBox box;
    // A fresh context is built for each call unless the test passes its own.
    invoke(*backend, name, args, call_context ? *call_context : context(), box.responder());
    return box.wait();
  }
  ReplyBox::Reply call(std::string_view name, std::string_view args_json = "{}") {
    // The JSON text is parsed first; the default "{}" passes an empty object.
    return call_value(name, audio_core::JsonValue::parse(args_json));
  }

  AppState& app() { return *backend->app; }

  // dir is declared first so it exists before the constructor body uses it; backend, declared
  // last, is destroyed first, before the folder holding its database.
  test_support::TempDir dir;
  std::shared_ptr<FakeMainLoop> main_loop = std::make_shared<FakeMainLoop>();
  std::shared_ptr<PageLog> log = std::make_shared<PageLog>();
  std::shared_ptr<MediaAllowList> media = std::make_shared<MediaAllowList>();
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
  std::shared_ptr<FakePaths> paths = std::make_shared<FakePaths>();
  std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
  std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
  std::shared_ptr<FakeFolderOpener> folders = std::make_shared<FakeFolderOpener>();
  Platform platform;
  std::shared_ptr<Backend> backend;
};

// Marks a lock poisoned the way a failing holder does: an exception leaves its guard.
template <typename Lock>
void poison(Lock& lock) {
  // The guard from lock.lock() is still held when the exception leaves its scope; the exception is
  // caught here so the caller carries on with the lock in that state.
  try {
    auto guard = lock.lock();
    throw std::runtime_error("failure inside the lock");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace corvantis::desktop::testing
