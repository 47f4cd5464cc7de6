/*
 * Joins a WebKitGTK page to the command dispatcher in both directions. Installing builds a content
 * manager that injects an embedded script and listens for posted strings; the signal handler
 * parses each string into a drop, a rejection or a call. A call goes to the dispatcher, and its
 * answer returns through the shell's resolve under the id the page sent.
 */
#include "host/desktop_bridge.hpp"

#include <stdexcept>
#include <string>

#include "core/platform/log.hpp"
#include "host/asset_scheme.hpp"
#include "host/assets.hpp"
#include "host/bridge_message.hpp"

namespace tessary::host {
namespace {

namespace log = platform::log;
constexpr const char* target = "app::bridge";
constexpr const char* handler_name = "tessary";

// Holds references, not copies, so both objects must outlive the signal connection that is given
// this struct as its data.
struct Bridge {
  commands::Dispatcher& dispatcher;
  DesktopShell& shell;
};

void received(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto& bridge = *static_cast<Bridge*>(data);
  JSCValue* posted = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(posted)) {
    log::write(log::Level::warn, target, "Dropped a bridge message that is not a string.");
    return;
  }
  // The string is newly allocated for the caller, so it is freed with g_free as soon as it has
  // been parsed.
  char* text = jsc_value_to_string(posted);
  const BridgeMessage message = parse_bridge_message(text != nullptr ? text : "");
  g_free(text);

  // A drop is only logged, whereas a rejection carries an id and is answered with ok false.
  if (const auto* drop = std::get_if<BridgeDrop>(&message)) {
    log::write(log::Level::warn, target, "Dropped a bridge message: " + drop->reason + ".");
  } else if (const auto* rejection = std::get_if<BridgeRejection>(&message)) {
    bridge.shell.resolve(rejection->id, false, rejection->error);
  } else {
    const auto& call = std::get<BridgeCall>(message);
    // The id is copied into the callback, which stays usable after message has gone out of scope.
    bridge.dispatcher.invoke(call.cmd, call.args,
                             [&shell = bridge.shell, id = call.id](bool ok, nlohmann::ordered_json value) {
                               shell.resolve(id, ok, value);
                             });
  }
}

}  // namespace

WebKitUserContentManager* install_desktop_bridge(commands::Dispatcher& dispatcher, DesktopShell& shell) {
  const auto script = assets::find("/__tessary/bridge-desktop.js");
  if (!script) throw std::runtime_error("the desktop bridge script is not embedded");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* user_script = webkit_user_script_new(
      script->bytes.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  // Connected before registering, so no message can arrive unheard.
  auto* bridge = new Bridge{dispatcher, shell};
  // The signal's detail must equal the name registered below; here the two make
  // "script-message-received::tessary".
  g_signal_connect(content, (std::string("script-message-received::") + handler_name).c_str(),
                   G_CALLBACK(received), bridge);
  if (!webkit_user_content_manager_register_script_message_handler(content, handler_name)) {
    throw std::runtime_error("the bridge's message handler cannot be registered");
  }
  return content;
}

}  // namespace tessary::host
