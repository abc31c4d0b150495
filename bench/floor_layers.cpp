// The start-up floor of the welcome screen: a bare C program on GTK 3 and
// GtkSourceView that shows the same UI file, with the program's icon, and
// nothing else (bench_floor_welcome is the same without GtkSourceView).
#include <gtk/gtk.h>
#include <gtksourceview/gtksource.h>

int main(int argc, char* argv[])
{
  gtk_init(&argc, &argv);
  gtk_source_init();
  g_type_ensure(GTK_SOURCE_TYPE_VIEW);
  GtkBuilder* builder = gtk_builder_new();
  if (!gtk_builder_add_from_file(builder, "ui/main.glade", nullptr))
    return 1;
  auto* window = reinterpret_cast<GtkWindow*>(gtk_builder_get_object(builder, "mainWin"));
  gtk_window_set_icon_name(window, "org.corvane.welcome_screen");
  gtk_widget_show_all(reinterpret_cast<GtkWidget*>(window));
  gtk_main();
  return 0;
}
