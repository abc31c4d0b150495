// Steps between the bare GTK floor and the welcome screen, to show where
// start-up time and memory go. Built twice:
//   bench_floor_sourceview: the floor plus GtkSourceView's initialisation;
//   bench_floor_gtkmm:      that plus gtkmm's initialisation and its builder.
#include <gtk/gtk.h>
#include <gtksourceview/gtksource.h>
#ifdef WITH_GTKMM
#include <gtkmm/builder.h>
#include <gtkmm/main.h>
#include <gtkmm/window.h>
#endif

int main(int argc, char* argv[])
{
  gtk_init(&argc, &argv);
  gtk_source_init();
  g_type_ensure(GTK_SOURCE_TYPE_VIEW);
#ifdef WITH_GTKMM
  Gtk::Main::init_gtkmm_internals();
  auto builder = Gtk::Builder::create_from_file("ui/main.glade");
  Gtk::Window* window = nullptr;
  builder->get_widget("mainWin", window);
  window->show_all();
#else
  GtkBuilder* builder = gtk_builder_new();
  if (!gtk_builder_add_from_file(builder, "ui/main.glade", nullptr))
    return 1;
  gtk_widget_show_all(reinterpret_cast<GtkWidget*>(gtk_builder_get_object(builder, "mainWin")));
#endif
  gtk_main();
  return 0;
}
