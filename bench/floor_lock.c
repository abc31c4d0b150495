/* The floor for the lock's start-up: a bare GTK 3 program that maps one
 * override-redirect window over the screen, grabs the keyboard and the
 * pointer once it is painted, and then closes XSS_SLEEP_LOCK_FD, as the
 * lock does when it is up. With --prompt the window holds what any GTK
 * password prompt draws: a title, a label and a password field, centred. */
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

static gboolean drawn(GtkWidget *window, cairo_t *cr, gpointer data)
{
  (void)cr;
  (void)data;
  static gboolean done;
  if (done)
    return FALSE;
  GdkSeat *seat = gdk_display_get_default_seat(gdk_display_get_default());
  if (gdk_seat_grab(seat, gtk_widget_get_window(window), GDK_SEAT_CAPABILITY_ALL, FALSE, NULL, NULL, NULL, NULL) !=
      GDK_GRAB_SUCCESS)
    return FALSE;
  done = TRUE;
  const char *fd = g_getenv("XSS_SLEEP_LOCK_FD");
  if (fd)
    close(atoi(fd));
  return FALSE;
}

int main(int argc, char *argv[])
{
  gtk_init(&argc, &argv);
  GtkWidget *window = gtk_window_new(GTK_WINDOW_POPUP);
  GdkWindow *root = gdk_get_default_root_window();
  gtk_window_resize(GTK_WINDOW(window), gdk_window_get_width(root), gdk_window_get_height(root));
  if (argc > 1 && g_strcmp0(argv[1], "--prompt") == 0) {
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    GtkWidget *entry = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
    gtk_box_pack_start(GTK_BOX(box), gtk_label_new("Locked"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), gtk_label_new("Password for you"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
  }
  g_signal_connect_after(window, "draw", G_CALLBACK(drawn), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
