/*
 * Installs the scripts that let a page call native commands, and converts between their JSON text
 * and C++ values. A call leaves the page API as a DOM event, the bridge script adds the document
 * URL and posts it to the native handler, and the reply text returns by a second DOM event that
 * settles the promise with the same id. The two script worlds share the DOM but not their
 * JavaScript objects, so what crosses between them is text.
 */
#include "platform/gtk/page_bridge.hpp"

#include <iostream>

#include <nlohmann/json.hpp>

#include "platform/page_json.hpp"

namespace havenor::platform {

namespace {

// The page API, in the page's own world: calls go out and replies come back as DOM events, since the bridge
// lives in a world of its own. Built-ins are taken before any page script runs.
constexpr const char* page_api_script = R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__havenor_ipc')) return;
  const stringify = JSON.stringify, parse = JSON.parse, NativeCustomEvent = CustomEvent, NativePromise = Promise;
  const dispatch = EventTarget.prototype.dispatchEvent, listen = EventTarget.prototype.addEventListener;
  const pending = new Map();
  const mapGet = Map.prototype.get, mapSet = Map.prototype.set, mapDelete = Map.prototype.delete;
  let counter = 0;
  listen.call(document, 'havenor-bridge-reply', function (event) {
    let reply;
    try { reply = parse(event.detail); } catch (_) { return; }
    if (!reply || typeof reply.id !== 'number') return;
    const entry = mapGet.call(pending, reply.id);
    if (!entry) return;
    mapDelete.call(pending, reply.id);
    if (reply.ok) entry.resolve(reply.value === undefined ? null : reply.value); else entry.reject(String(reply.error));
  });
  const api = Object.freeze({
    invoke(key, args) {
      return new NativePromise(function (resolve, reject) {
        let detail;
        const id = ++counter;
        try { detail = stringify({ id: id, key: String(key), args: args === undefined ? null : args }); }
        catch (error) { reject(String(error)); return; }
        mapSet.call(pending, id, { resolve: resolve, reject: reject });
        dispatch.call(document, new NativeCustomEvent('havenor-bridge-call', { detail: detail }));
      });
    }
  });
  Object.defineProperty(window, '__havenor_ipc', { value: api, writable: false, configurable: false, enumerable: false });
})();
)JS";

// The bridge, in its own world: forwards calls with the document's real URL, and turns presses on drag regions
// into the two window commands (a second press of a double click toggles maximised instead of dragging).
constexpr const char* bridge_script = R"JS((function () {
  'use strict';
  const handler = window.webkit.messageHandlers.havenor;
  function send(key, args) {
    return handler.postMessage(JSON.stringify({ key: key, args: args, url: String(location.href) }));
  }
  function reply(id, text) {
    let answer;
    try { answer = JSON.parse(text); } catch (_) { answer = { ok: false, error: 'invalid reply' }; }
    answer.id = id;
    document.dispatchEvent(new CustomEvent('havenor-bridge-reply', { detail: JSON.stringify(answer) }));
  }
  document.addEventListener('havenor-bridge-call', function (event) {
    let call;
    try { call = JSON.parse(event.detail); } catch (_) { return; }
    if (!call || typeof call.id !== 'number' || typeof call.key !== 'string') return;
    send(call.key, call.args === undefined ? null : call.args).then(
      function (text) { reply(call.id, text); },
      function (error) { reply(call.id, JSON.stringify({ ok: false, error: String(error) })); });
  }, true);
  document.addEventListener('mousedown', function (event) {
    if (event.button !== 0) return;
    const target = event.target;
    if (!(target instanceof Element) || !target.hasAttribute('@DRAG@')) return;
    send(event.detail === 2 ? '@TOGGLE@' : '@DRAG_KEY@', null).catch(function () {});
  }, true);
})();
)JS";

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// expanded again: "a" to "aa" turns "ab" into "aab" and stops. The pattern must not be empty,
// since it would match at every position without end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A null world means the page's own. Scripts go into the top frame only, so embedded frames get
// neither the API nor the bridge, and they run at document start, ahead of the page's own scripts.
void add_script(WebKitUserContentManager* manager, const std::string& source, const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  // The manager holds its own reference, so this one can go.
  webkit_user_script_unref(script);
}

}  // namespace

// Has to run before the view loads its first page, because scripts added later do not reach a
// document that has already started.
void install_page_machinery(WebKitUserContentManager* manager, const std::vector<std::string>& page_scripts) {
  // Registered for the bridge's world alone, so page code finds no such handler and has to go
  // through the DOM events. A failure is only logged: the window still opens, but its native calls
  // do not work.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, bridge_handler,
                                                                              bridge_world)) {
    std::cerr << "[havenor] the page-call channel could not be registered; pages cannot call native commands\n";
  }
  // The values land inside single-quoted JavaScript strings without escaping, so they must hold no
  // quote, backslash or line break. The order of the three replacements is free: "@DRAG_KEY@" does
  // not contain "@DRAG@", as an underscore follows the word.
  std::string bridge = replace_all(bridge_script, "@DRAG@", drag_region_attribute);
  bridge = replace_all(bridge, "@TOGGLE@", toggle_maximise_key);
  bridge = replace_all(bridge, "@DRAG_KEY@", start_drag_key);
  add_script(manager, bridge, bridge_world);
  // Added ahead of the caller's scripts, which may then use the API as they start and cannot alter
  // the built-ins before it has captured them.
  add_script(manager, page_api_script, nullptr);
  for (const auto& script : page_scripts) add_script(manager, script, nullptr);
}

// Requires an object with "key" and "url" as strings; anything else gives no message. Other
// members are ignored.
std::optional<BridgeMessage> parse_bridge_message(std::string_view text) {
  auto json = parse_page_json(text);
  if (!json.is_object()) return std::nullopt;
  auto key = json.find("key");
  auto url = json.find("url");
  if (key == json.end() || !key->is_string() || url == json.end() || !url->is_string()) return std::nullopt;
  BridgeMessage message;
  message.key = key->get<std::string>();
  message.document_url = url->get<std::string>();
  auto args = json.find("args");
  // Arguments stay JSON text for whoever handles the call. Leaving them out equals passing null:
  // {"key":"k","url":"u"} gives "null".
  message.args_json = args == json.end() ? "null" : args->dump();
  return message;
}

// The bridge script adds the id before passing this on, and the page API resolves its promise with
// the value, here null.
std::string bridge_success_reply() { return R"({"ok":true,"value":null})"; }

// Built by the JSON library so that quotes and control characters in the error are escaped; the
// page API rejects its promise with this text.
std::string bridge_refusal_reply(const std::string& error) {
  return nlohmann::json{{"ok", false}, {"error", error}}.dump();
}

// Needs the scheme, its colon and at least one more character. Were the scheme "app", then "app:"
// alone fails, "app:/x" passes, and "apple:/x" fails at the colon. The comparison is
// case-sensitive.
bool is_local_page(std::string_view url) {
  std::string prefix = std::string(asset_scheme) + ":";
  return url.size() > prefix.size() && url.substr(0, prefix.size()) == prefix;
}

}  // namespace havenor::platform
