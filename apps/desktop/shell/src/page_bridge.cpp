// The page bridge: the page posts {"kind":"invoke","name":…,"args":…} (and a few shell
// messages) to the "corvantis" script-message handler and gets one reply envelope back,
// {"ok":true,"value":…} or {"ok":false,"error":"…","kind":"…"} (reply_envelope.hpp). Replies,
// events and channel messages go page-ward as scripts on the main loop, in the order posted, so
// a call's channel messages arrive before its reply.
//
// Each message is answered within its handler, {"later":n}, and its reply envelope comes as
// the script `__reply(n, envelope)` once the call is done. Nothing of the web engine's script
// values outlives the handler that was given it: the engine reads every answer in its own
// script context of the moment, which it lets go after some idle seconds and makes anew, so
// a value made in the context of a message answered later would belong to a context the
// engine has let go, and its release would end a script engine from inside a reply.
//
// Long texts travel in pieces (message_pieces.hpp), each hand-over its own task in the web
// process. A reply longer than a piece comes as {"held":id,"pieces":n}; the page then posts
// {"kind":"reply_piece","held":id,"index":i} for each piece and gets its text back. A long
// message comes as pieces, each posted as {"kind":"request_piece","call":c,"index":i,
// "count":n} followed by a newline and the piece's text; every piece but the last is
// answered null, and the joined text is read as one message when the last has come.
//
// Messages are read in the order they came on the intake thread; the calls on the saved
// library are made on a second one (session_messages.hpp), where a long save is also read.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "corvantis/audio_core/json.hpp"
#include "message_intake.hpp"
#include "reply_envelope.hpp"
#include "session_messages.hpp"
#include "shell_window.hpp"

namespace corvantis::shell {
namespace {

using audio_core::JsonValue;

constexpr std::string_view kReplyPiecePrefix = "{\"kind\":\"reply_piece\"";
constexpr std::string_view kRequestPiecePrefix = "{\"kind\":\"request_piece\"";

// A field of a page message, of the type asked for; anything else reads as the fallback
// (the page can post any value, so nothing here may throw).
std::string text_field(const JsonValue& message, const char* key) {
  const auto it = message.find(key);
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool bool_field(const JsonValue& message, const char* key) {
  const auto it = message.find(key);
  return it != message.end() && it->is_boolean() && it->get<bool>();
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::uint64_t count_field(const JsonValue& message, const char* key) {
  const auto it = message.find(key);
  return it != message.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

// Hands `text` to the page as the reply's value (a string), from the bytes with their
// length: no scan for the end, and the text is read once.
void return_text(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
  GBytes* bytes = g_bytes_new_static(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// The envelope the page gets: the reply itself, or for a long one, where it is held.
std::string envelope_for_page(bool ok, std::string body, audio_core::ErrorKind kind,
                              const std::weak_ptr<Shell::Page>& page, std::uint64_t generation) {
  std::string envelope = reply_envelope(ok, std::move(body), kind);
  const auto target = page.lock();
  if (envelope.size() <= kReplyPieceBytes || !target) return envelope;
  const auto held = target->pieces.hold_reply(generation, std::move(envelope));
  return "{\"held\":" + std::to_string(held.id) + ",\"pieces\":" + std::to_string(held.pieces) +
         "}";
}

// Piece `index` of a held reply, on the main thread: the piece is cut already, and the
// page's next hand-over should not wait behind the messages being read.
void answer_reply_piece(Shell::Page& page, const std::string& text, JSCValue* value,
                        WebKitScriptMessageReply* reply) {
  const JsonValue message = JsonValue::parse(text, nullptr, /*allow_exceptions=*/false);
  const auto piece =
      message.is_object()
          ? page.pieces.take_piece(page.generation.load(), count_field(message, "held"),
                                   static_cast<std::size_t>(count_field(message, "index")))
          : std::nullopt;
  if (!piece) {
    webkit_script_message_reply_return_error_message(reply, "The reply is no longer held");
    return;
  }
  return_text(reply, jsc_value_get_context(value), *piece);
}

void run_script(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Runs `script` in the page load `generation` of `page`, if it is still shown; main thread.
void run_in_page(const std::weak_ptr<Shell::Page>& page, std::uint64_t generation,
                 const std::string& script) {
  const auto target = page.lock();
  if (!target || target->view == nullptr || target->generation != generation) return;
  run_script(target->view, script);
}

class BridgeChannel final : public desktop::Channel {
 public:
  BridgeChannel(std::weak_ptr<Shell::Page> page, std::uint64_t generation, std::uint64_t id,
                std::shared_ptr<desktop::MainLoop> loop)
      : page_(std::move(page)), generation_(generation), id_(id), loop_(std::move(loop)) {}

  bool send(std::string message_json) override {
    auto page = page_.lock();
    if (!page || !page->alive || page->generation != generation_) return false;
    loop_->post([weak = page_, generation = generation_,
                 script = "window.__CORVANTIS__&&window.__CORVANTIS__.__deliver(" +
                          std::to_string(id_) + "," + message_json +
                          ")"] { run_in_page(weak, generation, script); });
    return true;
  }

 private:
  std::weak_ptr<Shell::Page> page_;
  std::uint64_t generation_;
  std::uint64_t id_;
  std::shared_ptr<desktop::MainLoop> loop_;
};

// Who a page message came from and what answering it needs, copied for the intake thread.
struct MessageSender {
  std::shared_ptr<desktop::Backend> backend;  // null before the database has opened
  std::shared_ptr<GtkWindowHandle> window;
  std::weak_ptr<Shell::Page> page;
  std::shared_ptr<GtkMainLoop> loop;
  std::shared_ptr<desktop::Notifier> notifier;
  std::uint64_t generation = 0;  // the page load that sent it
  // Where the calls on the saved library go; null on that thread itself. Outlives the intake.
  MessageIntake* session_intake = nullptr;
};

// Reads one whole page message and answers it.
void answer_whole_message(const std::string& text, desktop::Responder responder,
                          const MessageSender& sender) {
  JsonValue message = JsonValue::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) message = JsonValue::object();
  const std::string kind = text_field(message, "kind");
  const auto name = message.find("name");

  if (kind == "invoke" && name != message.end() && name->is_string()) {
    const std::string command = name->get<std::string>();
    if (!sender.backend) {
      responder.reject("Command " + command + " not found");
      return;
    }
    desktop::CallContext context;
    context.window = sender.window;
    context.bytes_payload = bool_field(message, "bytes");
    context.resolve_channel = [page = sender.page, loop = sender.loop](
                                  const JsonValue& ref) -> std::shared_ptr<desktop::Channel> {
      const auto target = page.lock();
      if (!target || !ref.is_object()) return nullptr;
      const auto id = ref.find("__channel__");
      if (id == ref.end() || !id->is_number_unsigned()) return nullptr;
      return std::make_shared<BridgeChannel>(page, target->generation.load(),
                                             id->get<std::uint64_t>(), loop);
    };
    auto call = [backend = sender.backend, command, message = std::move(message),
                 context = std::move(context), responder = std::move(responder)]() mutable {
      static const JsonValue kNoArgs = JsonValue::object();
      const auto args_it = message.find("args");
      const JsonValue& args =
          args_it != message.end() && !context.bytes_payload ? *args_it : kNoArgs;
      try {
        desktop::invoke(*backend, command, args, std::move(context), std::move(responder));
      } catch (...) {
        // the responder, dropped, has rejected the call
      }
    };
    if (sender.session_intake != nullptr && is_session_command(command)) {
      sender.session_intake->post(
          [call = std::make_shared<decltype(call)>(std::move(call))] { (*call)(); });
    } else {
      call();
    }
    return;
  }
  if (kind == "close_window") {
    sender.loop->post([handle = sender.window] { handle->close(); });
    responder.resolve("null");
  } else if (kind == "notify") {
    sender.loop->post([notifier = sender.notifier, title = text_field(message, "title"),
                       body = text_field(message, "body")] { notifier->notify(title, body); });
    responder.resolve("null");
  } else {
    responder.reject("The bridge received a message it does not know");
  }
}

// Takes one piece of a long message; the last one has the joined message answered.
void answer_request_piece(const std::string& text, desktop::Responder responder,
                          const MessageSender& sender) {
  const auto page = sender.page.lock();
  const std::size_t head_end = text.find('\n');
  const JsonValue head =
      head_end == std::string::npos
          ? JsonValue()
          : JsonValue::parse(text.substr(0, head_end), nullptr, /*allow_exceptions=*/false);
  if (!page || !head.is_object()) {
    responder.reject("The bridge received a piece of a message it does not know");
    return;
  }
  auto joined = page->pieces.add_request_piece(sender.generation, count_field(head, "call"),
                                               static_cast<std::size_t>(count_field(head, "index")),
                                               static_cast<std::size_t>(count_field(head, "count")),
                                               std::string_view(text).substr(head_end + 1));
  if (joined.refused) {
    responder.reject("The bridge received a piece of a message it does not know");
  } else if (!joined.whole) {
    responder.resolve("null");
  } else if (sender.session_intake != nullptr && calls_session_command(*joined.whole)) {
    // A whole library's save is read where it is stored, behind the saves before it.
    MessageSender on_session = sender;
    on_session.session_intake = nullptr;
    sender.session_intake->post(
        [text = std::move(*joined.whole),
         responder = std::make_shared<desktop::Responder>(std::move(responder)),
         on_session = std::move(on_session)] {
          answer_whole_message(text, std::move(*responder), on_session);
        });
  } else {
    answer_whole_message(*joined.whole, std::move(responder), sender);
  }
}

// Reads one page message and answers it (on the intake thread, in the order they came).
void answer_message(const std::string& text, desktop::Responder responder,
                    const MessageSender& sender) {
  if (starts_with(text, kRequestPiecePrefix)) {
    answer_request_piece(text, std::move(responder), sender);
  } else {
    answer_whole_message(text, std::move(responder), sender);
  }
}

}  // namespace

std::string json_string(std::string_view text) {
  std::string out;
  audio_core::write_json_string(out, text);
  return out;
}

void Shell::connect_bridge(Window& w, WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "corvantis",
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::corvantis",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                     auto* window = static_cast<Window*>(data);
                     window->shell->on_message(*window, value, reply);
                     return TRUE;
                   }),
                   &w);
  const std::string config = "{\"windowLabel\":" + json_string(w.entry.label) +
                             ",\"mediaBase\":" + json_string(options_.media_base) + "}";
  const std::string source =
      resource_text(std::string(kShellRoot) + "/src/bridge.js") + "(" + config + ");\n";
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void Shell::end_replaced_page_batch() {
  if (!backend_) return;
  intake_->post([backend = backend_] {
    for (const char* command : {"cancel_processing", "end_job_session"}) {
      desktop::invoke(*backend, command, JsonValue::object(), desktop::CallContext{},
                      desktop::Responder([](bool, std::string, audio_core::ErrorKind) {}));
    }
  });
}

void Shell::emit(std::string_view event, std::string payload_json) {
  loop_->post([this, event = std::string(event), payload = std::move(payload_json)] {
    for (auto& [label, w] : windows_) send_event(*w, event, payload, false);
  });
}

void Shell::emit_to(std::string_view window_label, std::string_view event,
                    std::string payload_json) {
  loop_->post([this, label = std::string(window_label), event = std::string(event),
               payload = std::move(payload_json)] {
    const auto it = windows_.find(label);
    if (it != windows_.end()) send_event(*it->second, event, payload, true);
  });
}

void Shell::send_event(Window& w, std::string_view event, const std::string& payload_json,
                       bool to_window_only) {
  const std::string target = to_window_only ? json_string(w.entry.label) : "null";
  run_script(w.view, "window.__CORVANTIS__&&window.__CORVANTIS__.__emit(" + json_string(event) +
                         "," + (payload_json.empty() ? "null" : payload_json) + "," + target + ")");
}

void Shell::on_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  // Only the text is taken here; it is read, and the call made, on the intake thread.
  std::string text;
  if (jsc_value_is_string(value)) {
    gchar* chars = jsc_value_to_string(value);
    text = chars;
    g_free(chars);
  }
  if (starts_with(text, kRequestPiecePrefix)) w.page->last_piece_us = g_get_monotonic_time();
  if (starts_with(text, kReplyPiecePrefix)) {
    answer_reply_piece(*w.page, text, value, reply);
    return;
  }
  const std::uint64_t generation = w.page->generation.load();
  const std::uint64_t later = ++w.page->last_later;
  return_text(reply, jsc_value_get_context(value), "{\"later\":" + std::to_string(later) + "}");
  // The envelope is written, and a long one put aside, on the thread that answers.
  desktop::Responder responder([loop = loop_, page = std::weak_ptr<Page>(w.page), generation,
                                later](bool ok, std::string body, audio_core::ErrorKind kind) {
    std::string script =
        "window.__CORVANTIS__&&window.__CORVANTIS__.__reply(" + std::to_string(later) + "," +
        json_string(envelope_for_page(ok, std::move(body), kind, page, generation)) + ")";
    loop->post(
        [page, generation, script = std::move(script)] { run_in_page(page, generation, script); });
  });
  intake_->post([text = std::move(text),
                 responder = std::make_shared<desktop::Responder>(std::move(responder)),
                 sender = MessageSender{backend_, w.handle, w.page, loop_, notifier_, generation,
                                        session_intake_.get()}] {
    answer_message(text, std::move(*responder), sender);
  });
}

}  // namespace corvantis::shell
