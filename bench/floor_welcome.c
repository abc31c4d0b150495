/* The floor for start-up: a bare GTK 3 program that loads the same UI
 * definition and shows its window with the program's icon, with nothing else. */
#include <gtk/gtk.h>

int main(int argc, char *argv[])
{
  gtk_init(&argc, &argv);
  GtkBuilder *builder = gtk_builder_new();
  GError *error = NULL;
  if (!gtk_builder_add_from_file(builder, "ui/main.glade", &error)) {
    g_printerr("%s\n", error->message);
    return 1;
  }
  GtkWindow *window = GTK_WINDOW(gtk_builder_get_object(builder, "mainWin"));
  gtk_window_set_icon_name(window, "org.corvane.welcome_screen");
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_main();
  return 0;
}
