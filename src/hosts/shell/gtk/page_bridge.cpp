// The page bridge: the script that gives each page `window.__VELMORA_IPC__`, the
// message handler that takes its calls to the command entry, and events to the pages.
#include <fmt/format.h>

#include <cstring>

#include "core/json.h"
#include "core/log.h"
#include "hosts/shell/gtk/shell_impl.h"

namespace velmora::platform::gtk {
namespace {

// The same name stands in the bridge script (`messageHandlers.velmora`) and in the signal detail
// in `connect_bridge`; all three must agree or page calls never reach `on_message`.
constexpr const char* kHandlerName = "velmora";

// {KEY} and {LABEL} are JSON string literals. Arguments and JSON answers cross as JSON
// text, so that nothing between the page and the back end reorders or reshapes them; a
// bytes answer is fetched from the one-time address it names and becomes a Uint8Array.
constexpr const char* kBridgeScript = R"JS((function () {
  "use strict";
  var key = {KEY};
  var label = {LABEL};
  var handler = window.webkit.messageHandlers.velmora;
  var post = handler.postMessage.bind(handler);
  var fetchBytes = window.fetch.bind(window);
  var listeners = [];
  var early = [];
  function decode(value) {
    if (typeof value === "string") return JSON.parse(value);
    if (value && typeof value.bytes === "string") {
      return fetchBytes(value.bytes, { cache: "no-store" }).then(function (response) {
        if (!response.ok) throw "The answer's bytes could not be read";
        return response.arrayBuffer();
      }).then(function (buffer) { return new Uint8Array(buffer); });
    }
    return value;
  }
  function errorText(error) {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  }
  function deliver(name, payload) {
    for (var i = 0; i < listeners.length; i++) {
      try { listeners[i](name, payload); } catch (e) { console.error(e); }
    }
  }
  var ipc = Object.freeze({
    label: label,
    os: "linux",
    invoke: function (cmd, args) {
      var text;
      try {
        text = JSON.stringify(args === undefined ? {} : args);
      } catch (error) {
        return Promise.reject(errorText(error));
      }
      return post({ key: key, cmd: String(cmd), args: text })
        .then(decode, function (error) { throw errorText(error); });
    },
    onEvent: function (callback) {
      if (typeof callback !== "function") return;
      listeners.push(callback);
      var queued = early;
      early = [];
      for (var i = 0; i < queued.length; i++) deliver(queued[i][0], queued[i][1]);
    }
  });
  Object.defineProperty(window, "__VELMORA_IPC__", { value: ipc, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(window, "__VELMORA_EVENT__", {
    value: function (name, payload) {
      var value = JSON.parse(payload);
      if (listeners.length === 0) { if (early.length < 1000) early.push([name, value]); return; }
      deliver(name, value);
    },
    enumerable: false, configurable: false, writable: false
  });
})();)JS";

// Holds what an answer needs after `on_message` has returned. Both pointers are counted references
// taken there and dropped at the end of `answer_page`, so copies of this struct share one pair of
// references and must be used for one answer only.
struct PendingReply {
  JSCContext* context;
  WebKitScriptMessageReply* reply;
};

// Settles the page's promise. Runs on the window thread through `post`, because it touches the
// page's script objects, and gives up the references in `pending`.
void answer_page(GtkShell::Impl* shell, PendingReply pending, commands::Answer answer) {
  if (answer.ok) {
    JSCValue* value = nullptr;
    if (auto* bytes = std::get_if<commands::Bytes>(&answer.value)) {
      // A reply carries plain values only (a typed array arrives as an object with a
      // key per byte), so the bytes wait under a one-time address that the page fetches.
      value = jsc_value_new_object(pending.context, nullptr, nullptr);
      // The bytes move into the shell's store and only their address crosses. The script's
      // `decode` recognises an object whose `bytes` is a string and fetches it.
      JSCValue* address = jsc_value_new_string(pending.context, shell->hold_bytes(std::move(*bytes)).c_str());
      jsc_value_object_set_property(value, "bytes", address);
      g_object_unref(address);
    } else {
      // The answer crosses as JSON text in a string, which `decode` parses: the number 5 goes over
      // as "5", and the text hi goes over with its quotes.
      std::string text = answer.json_text();
      value = jsc_value_new_string(pending.context, text.c_str());
    }
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
  } else {
    auto json = answer.json();
    // An error that is a plain string is sent without JSON quotes, so the page rejects with
    // readable text; any other value is sent as its JSON form.
    std::string text = json.is_string() ? json.get<std::string>() : json.dump();
    webkit_script_message_reply_return_error_message(pending.reply, text.c_str());
  }
  // Both references are released on the success path and on the error path alike.
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.context);
}

// Handles one `invoke` from a page: checks the key, parses the arguments, then passes a request on
// with a reply that can be answered later. Returning TRUE tells WebKit that the reply is taken
// care of, whether it was answered here or kept.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  auto* shell = window->shell;
  // This can give null, which is then read as the JSON value null and refused below for not being
  // an object.
  char* text = jsc_value_to_json(value, 0);
  // The message is flat (its arguments arrive as text); anything deeper is not ours.
  auto parsed_message = core::parse_json(text ? text : "null", {.reject_duplicate_keys = false});
  g_free(text);
  core::Json message = parsed_message ? std::move(*parsed_message) : core::Json();
  // The order matters: `contains` is only asked of an object, and `[]` on a non-const object would
  // insert a missing member. Text that did not parse, a wrong key and a missing `cmd` all get the
  // same refusal.
  if (!message.is_object() || !message.contains("key") || !message["key"].is_string() ||
      message["key"].get<std::string>() != shell->options.invocation_key || !message.contains("cmd") ||
      !message["cmd"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, kInvalidInvocationKeyMessage);
    return TRUE;
  }
  commands::CommandRequest request;
  request.name = message["cmd"].get<std::string>();
  // Arguments that are absent or not text leave an empty object, so the command still runs with
  // `{}`.
  core::Json args = core::Json::object();
  if (auto it = message.find("args"); it != message.end() && it->is_string()) {
    auto parsed = core::parse_json(it->get<std::string>(), {.reject_duplicate_keys = false});
    if (!parsed) {
      const std::string why =
          parsed.error().too_deep ? commands::arguments_too_deep_text() : "The command's arguments are not JSON";
      webkit_script_message_reply_return_error_message(reply, why.c_str());
      return TRUE;
    }
    args = std::move(*parsed);
  }
  request.payload = std::move(args);
  // The label and address come from the window the message arrived on, not from the message, so a
  // page cannot name another window as the sender.
  request.window = window->label;
  // The address can be null, in which case `page_url` keeps its default.
  if (const gchar* uri = webkit_web_view_get_uri(window->view)) request.page_url = uri;
  // WebKit only lends the context and the reply for the length of this call, so a reference to
  // each is taken to let the command answer after it returns.
  PendingReply pending{JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), webkit_script_message_reply_ref(reply)};
  GtkShell* self = shell->self;
  // The reply captures the shell and the pending references but not `window`, which may be closed
  // before the answer comes. Going through `post` lets a command answer from another thread.
  request.reply = commands::Reply(request.name, [self, shell, pending](commands::Answer answer) {
    self->post([shell, pending, answer = std::move(answer)]() mutable { answer_page(shell, pending, std::move(answer)); });
  });
  if (shell->options.on_command) {
    shell->options.on_command(std::move(request));
  } else {
    // Without a command entry the call is still answered, so the page's promise rejects instead of
    // waiting forever.
    request.reply.reject("Command " + request.name + " not found");
  }
  return TRUE;
}

// Keeps a plain pointer to the shell's state, so the sink must not be used after the shell is
// destroyed, even though it is handed out as a shared pointer.
class WindowEvents final : public core::EventSink {
 public:
  explicit WindowEvents(GtkShell::Impl* shell) : shell_(shell) {}

 protected:
  // Success means only that the delivery was posted; whether a window takes the event is decided
  // later in `deliver_event`.
  std::expected<void, std::string> deliver(const std::optional<std::string>& window, std::string_view event,
                                           const core::Json& payload) override {
    std::string name(event);
    // The payload is turned into text at once, so the caller's reference need not outlive the
    // call. Invalid UTF-8 becomes the replacement character instead of throwing.
    std::string text = payload.dump(-1, ' ', false, core::Json::error_handler_t::replace);
    GtkShell::Impl* shell = shell_;
    shell_->self->post([shell, window, name, text] { shell->deliver_event(window, name, text); });
    return {};
  }

 private:
  GtkShell::Impl* shell_;
};

}  // namespace

// Builds the content manager for one window, with the key and label written into its script;
// `options` must therefore be filled in first. The caller receives the reference to the new
// manager.
WebKitUserContentManager* GtkShell::Impl::bridge_for(const std::string& label) {
  std::string script = kBridgeScript;
  auto replace = [&script](std::string_view marker, const std::string& value) {
    // Replaces the first occurrence only. The marker must be in the script, since `replace` throws
    // when `find` reports no match.
    script.replace(script.find(marker), marker.size(), value);
  };
  // `dump` adds the quotes and escapes, so the values become valid script literals: the label main
  // gives `var label = "main";`.
  replace("{KEY}", core::Json(options.invocation_key).dump());
  replace("{LABEL}", core::Json(label).dump(-1, ' ', false, core::Json::error_handler_t::replace));
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const gchar* allowed[] = {"velmora://localhost/*", nullptr};
  // Running at document start lets the script bind `postMessage` and `fetch` before page code can
  // replace them.
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
  return content;
}

// The handler keeps the address of `window`, so the object must stay at that address for as long
// as the manager can emit the signal.
void GtkShell::Impl::connect_bridge(WebWindow& window, WebKitUserContentManager* content) {
  g_signal_connect(content, "script-message-with-reply-received::velmora", G_CALLBACK(on_message), &window);
}

// Without a target the event goes to every window whose label passes the grant; with one, only to
// that window, and the grant still applies. Until `event_transport` has set the grant function,
// nothing is delivered.
void GtkShell::Impl::deliver_event(const std::optional<std::string>& target, const std::string& name,
                                   const std::string& payload) {
  for (const auto& [label, window] : windows) {
    if (target && *target != label) continue;
    if (!may_receive_events || !may_receive_events(label)) continue;
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    // A new variant is floating; sinking it gives this function a reference of its own, held
    // across the call and released after it.
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&builder));
    // The dictionary's keys become the script's `name` and `payload` variables, so the texts need
    // no escaping into the source. The test skips pages where the bridge did not run. No callback
    // is given, so the outcome is not reported.
    webkit_web_view_call_async_javascript_function(
        window->view, "if (window.__VELMORA_EVENT__) window.__VELMORA_EVENT__(name, payload);", -1, arguments,
        nullptr, nullptr, nullptr, nullptr, nullptr);
    g_variant_unref(arguments);
  }
}

// There is one grant function for the whole shell: a later call replaces it for sinks handed out
// earlier too.
std::shared_ptr<core::EventSink> GtkShell::event_transport(std::function<bool(std::string_view)> may_receive) {
  impl_->may_receive_events = std::move(may_receive);
  return std::make_shared<WindowEvents>(impl_.get());
}

}  // namespace velmora::platform::gtk
