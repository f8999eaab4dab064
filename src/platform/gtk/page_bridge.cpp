// The page's messages both ways: its calls ({cmd, args}, a byte body beside them) go to the
// shell's plug-ins or to the dispatcher and are answered in the script context they came from;
// the back end's events go to the page's hook.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "bridge/dispatcher.h"
#include "platform/gtk/detail/gtk_shell_impl.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/main_thread.h"
#include "shell/shell_plugins.h"

namespace qn::gtk {

namespace {

using Impl = GtkShell::Impl;

// The page-side hook that receives events; the payload travels as an argument.
constexpr const char* DELIVER_EVENT_JS =
    "const hook = window.__QN_IPC__;"
    "if (hook && typeof hook.emit === 'function') hook.emit(event, JSON.parse(payload));";

std::string take_string(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

void on_event_delivered(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  // A page that is loading or gone simply misses the event; events are stored nowhere.
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
}

// ---- the page's calls ----

// What the page's postMessage promise is resolved through. The web view turns a reply into the
// script context it holds at that moment, whichever context the reply's value was made in, and
// it ends an idle context after some seconds and makes a new one: a value made in the context the
// message arrived in, once that context was ended, crossed into the new one, and the web view
// crashed on it (in its string tables, or freeing the string).
struct PendingReply {
  std::weak_ptr<Impl> shell;
  WebKitScriptMessageReply* reply;
};

std::shared_ptr<PendingReply> hold_reply(Impl& shell, WebKitScriptMessageReply* reply) {
  webkit_script_message_reply_ref(reply);
  return std::shared_ptr<PendingReply>(
      new PendingReply{shell.weak_from_this(), reply}, [](PendingReply* p) {
        // The last holder may be a worker thread.
        run_on_main([reply = p->reply]() { webkit_script_message_reply_unref(reply); });
        delete p;
      });
}

// Resolves the page's postMessage promise with `envelope` ({ok}/{err}), on the main thread, in
// a script context the web view has just handed over (see answer_in_current_context).
void send_reply(std::shared_ptr<PendingReply> pending, std::string envelope) {
  run_on_main([pending = std::move(pending), envelope = std::move(envelope)]() mutable {
    // A shell that is gone took its page with it: nobody waits for the answer.
    auto self = pending->shell.lock();
    if (!self) return;
    self->answer_in_current_context(
        [pending = std::move(pending), envelope = std::move(envelope)](JSCContext* context) {
          // The envelope goes as one string that the page parses: an object would be walked by
          // the web view outside the context's lock, and a garbage collection during a large
          // answer crashed the program.
          JSCValue* value = jsc_value_new_string(context, envelope.c_str());
          webkit_script_message_reply_return_value(pending->reply, value);
          g_object_unref(value);
        });
  });
}

ReplyFn command_reply(std::shared_ptr<PendingReply> pending) {
  return [pending = std::move(pending)](bool ok, const std::string& json_text) {
    send_reply(pending, std::string(ok ? "{\"ok\":" : "{\"err\":") + json_text + "}");
  };
}

std::function<void(shell_plugins::Reply)> plugin_reply(std::shared_ptr<PendingReply> pending) {
  return [pending = std::move(pending)](shell_plugins::Reply r) {
    if (r.ok && r.bytes && r.value.is_string()) {
      // The page takes the base64 text out of this exact form as it is, without parsing a
      // second copy of the picture (standard base64 needs no escaping in JSON).
      const auto& text = r.value.get_ref<const std::string&>();
      std::string envelope;
      envelope.reserve(text.size() + 32);
      envelope.append("{\"ok\":\"").append(text).append("\",\"bytes\":true}");
      send_reply(pending, std::move(envelope));
      return;
    }
    nlohmann::json envelope = nlohmann::json::object();
    if (r.ok) {
      envelope["ok"] = std::move(r.value);
      if (r.bytes) envelope["bytes"] = true;
    } else {
      envelope["err"] = std::move(r.value);
    }
    send_reply(pending, envelope.dump());
  };
}

}  // namespace

// A value the web view hands over was made in the context it holds then, and that context stays
// its own for some seconds after any use: answers made within the same turn of the loop are in
// the context the web view turns them into. An empty script's result is the cheapest such value;
// the answers that become ready while it is on its way go out together.
void GtkShell::Impl::answer_in_current_context(std::function<void(JSCContext*)> answer) {
  answers.push_back(std::move(answer));
  if (context_asked || !view) return;
  context_asked = true;
  webkit_web_view_call_async_javascript_function(
      view, "return 0", -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::weak_ptr<Impl>> weak(static_cast<std::weak_ptr<Impl>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (error) g_error_free(error);
        if (auto self = weak->lock()) {
          self->context_asked = false;
          // No value: the page that asked is gone (its process ended, or the view did). The
          // replies are dropped, and the web view answers each with undefined in its own context.
          auto ready = std::exchange(self->answers, {});
          if (value)
            for (auto& answer : ready) answer(jsc_value_get_context(value));
        }
        if (value) g_object_unref(value);
      },
      new std::weak_ptr<Impl>(weak_from_this()));
}

void GtkShell::emit(const std::string& event, const nlohmann::json& payload) {
  impl_->emit(event, payload);
}

void GtkShell::Impl::emit(const std::string& event, const nlohmann::json& payload) {
  std::string text = payload.dump();
  std::weak_ptr<Impl> weak = weak_from_this();
  run_on_main([weak, event, text = std::move(text)]() {
    auto self = weak.lock();
    if (!self || !self->view) return;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(text.c_str()));
    webkit_web_view_call_async_javascript_function(self->view, DELIVER_EVENT_JS, -1,
                                                   g_variant_builder_end(&args), nullptr, nullptr,
                                                   nullptr, on_event_delivered, nullptr);
  });
}

gboolean GtkShell::Impl::on_message(WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  auto pending = hold_reply(*self, reply);
  // A byte body crosses as one base64 text (a typed array would arrive as an object with a
  // key per byte), taken out before the rest of the message ({cmd, args}) is read as JSON and
  // decoded on the plug-ins' thread, so the main loop only copies it.
  shell_plugins::PluginHost::Body body{{}, true};
  if (jsc_value_is_object(message) && jsc_value_object_has_property(message, "body")) {
    JSCValue* text = jsc_value_object_get_property(message, "body");
    const bool is_text = jsc_value_is_string(text);
    if (is_text) body.data = take_string(jsc_value_to_string(text));
    g_object_unref(text);
    if (!is_text) {
      command_reply(pending)(
          false, nlohmann::json("the shell expects a message's body as base64 text").dump());
      return TRUE;
    }
    jsc_value_object_delete_property(message, "body");
  }
  // Arguments the page wrote as JSON text itself (a large export, built off its thread) come as
  // that text, read once here instead of walked value by value and written out again.
  std::string args_text;
  bool args_as_text = false;
  if (jsc_value_is_object(message) && jsc_value_object_has_property(message, "argsJson")) {
    JSCValue* text = jsc_value_object_get_property(message, "argsJson");
    args_as_text = jsc_value_is_string(text);
    if (args_as_text) args_text = take_string(jsc_value_to_string(text));
    g_object_unref(text);
    jsc_value_object_delete_property(message, "argsJson");
    if (!args_as_text) {
      command_reply(pending)(
          false, nlohmann::json("the shell expects a message's argsJson as text").dump());
      return TRUE;
    }
  }
  std::string text = take_string(jsc_value_to_json(message, 0));
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (args_as_text && parsed.is_object())
    parsed["args"] = nlohmann::json::parse(args_text, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string() ||
      (args_as_text && !parsed["args"].is_object())) {
    command_reply(pending)(false, nlohmann::json("the shell expects a message {cmd, args}").dump());
    return TRUE;
  }
  std::string command = parsed["cmd"].get<std::string>();
  nlohmann::json args =
      parsed.contains("args") ? std::move(parsed["args"]) : nlohmann::json::object();
  if (self->options.on_command) self->options.on_command(command);
  if (shell_plugins::is_plugin_command(command)) {
    // Served on the plug-ins' own threads: a dialog there waits for this loop.
    self->plugins->call(shell_plugins::Caller{}, std::move(command), std::move(args),
                        std::move(body), plugin_reply(std::move(pending)));
    return TRUE;
  }
  if (!body.data.empty()) {
    command_reply(pending)(false,
                           nlohmann::json("the command " + command + " takes no byte body").dump());
    return TRUE;
  }
  CommandCall call;
  call.command = std::move(command);
  call.payload = std::move(args);
  call.reply = command_reply(std::move(pending));
  self->dispatcher->dispatch_or_reject(std::move(call));
  return TRUE;
}

}  // namespace qn::gtk
