/* The floor for start-up: a bare GTK 3 program that loads the same UI
 * definition and shows its window, with nothing else. */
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
  gtk_widget_show_all(GTK_WIDGET(gtk_builder_get_object(builder, "mainWin")));
  gtk_main();
  return 0;
}
