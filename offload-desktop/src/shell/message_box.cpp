/*
 * Turns a page's alerts into a modal GTK box that does not block the main loop. The view's
 * script-dialog signal leads to a handler that takes alerts only, splits the text into a headline
 * and the rest, and holds a reference to WebKit's dialog while the box lives. A response destroys
 * the box, and the box's destroy signal closes the dialog and drops the reference, which lets the
 * page's script go on.
 */
#include "shell/message_box.h"

#include <gtk/gtk.h>

#include "base/text.h"
#include "shell/shell.h"

namespace kivo::shell {

namespace {

// A path without a blank in it breaks anywhere rather than widen the box past the window, and
// gets no hyphen where it breaks (it would read as part of a name).
void wrap_anywhere(GtkWidget* widget, gpointer) {
  if (!GTK_IS_LABEL(widget)) return;
  GtkLabel* label = GTK_LABEL(widget);
  gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
  PangoAttrList* attrs = gtk_label_get_attributes(label);
  // The list belongs to the label, so a copy is changed; a label without attributes gives null and
  // starts with an empty list.
  attrs = attrs ? pango_attr_list_copy(attrs) : pango_attr_list_new();
  pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
  gtk_label_set_attributes(label, attrs);
  pango_attr_list_unref(attrs);
}

void on_response(GtkDialog* box, gint, gpointer) { gtk_widget_destroy(GTK_WIDGET(box)); }

// However the box goes (its button, Escape, the window closing), the page's alert returns.
void on_destroyed(GtkWidget*, gpointer data) {
  auto* dialog = static_cast<WebKitScriptDialog*>(data);
  webkit_script_dialog_close(dialog);
  webkit_script_dialog_unref(dialog);
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  // A view that is not inside a window has a topmost widget that is no window; the box then opens
  // without a parent.
  GtkWindow* parent = gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr;
  const char* message = webkit_script_dialog_get_message(dialog);
  std::vector<std::string> paras = message_paragraphs(message ? message : "");
  std::string rest;
  for (std::size_t i = 1; i < paras.size(); ++i) rest += (i > 1 ? "\n\n" : "") + paras[i];
  // The text goes in through "%s", so a percent sign in the page's message is not read as a
  // format.
  GtkWidget* box = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", paras.empty() ? "" : paras.front().c_str());
  if (!rest.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", rest.c_str());
  }
  gtk_window_set_title(GTK_WINDOW(box), state().config.product_name.c_str());
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_container_foreach(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))),
                        wrap_anywhere, nullptr);
  // The reference keeps the alert pending after this handler returns; without it WebKit would end
  // the dialog while the box is still open.
  webkit_script_dialog_ref(dialog);
  g_signal_connect(box, "response", G_CALLBACK(on_response), nullptr);
  g_signal_connect(box, "destroy", G_CALLBACK(on_destroyed), dialog);
  gtk_widget_show(box);
  return TRUE;
}

}  // namespace

std::vector<std::string> message_paragraphs(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  auto take = [&](std::size_t end) {
    std::string_view p = trim(text.substr(start, end - start));
    if (!p.empty()) out.emplace_back(p);
  };
  for (std::size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1)) {
    std::size_t j = text.find_first_not_of(" \t", i + 1);
    // In "one\ntwo" the text after the break starts with 't', so this is no cut and the search
    // goes on from the next break.
    if (j == std::string_view::npos || text[j] != '\n') continue;
    take(i);
    start = j + 1;
    // For "Title\n \t \n detail" the breaks are at 5 and 9: "Title" is taken, the next paragraph
    // starts at 10, and the search resumes there too.
    i = j;
  }
  take(text.size());
  return out;
}

void answer_alerts(WebKitWebView* view) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
}

}  // namespace kivo::shell
