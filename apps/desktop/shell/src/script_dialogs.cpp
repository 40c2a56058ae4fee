// The page's own dialogs (alert, confirm, prompt, "leave this page?"). While the window
// closes, the back end has already decided: the page's "leave this page?" question is
// answered yes. Every other dialog keeps WebKit's own handling.

#include "shell_window.hpp"

namespace corvantis::shell {
namespace {

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer user_data) {
  const auto& w = *static_cast<Shell::Window*>(user_data);
  if (!w.closing ||
      webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    return FALSE;
  }
  webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
  return TRUE;
}

}  // namespace

void connect_script_dialogs(Shell::Window& w) {
  g_signal_connect(w.view, "script-dialog", G_CALLBACK(on_script_dialog), &w);
}

}  // namespace corvantis::shell
