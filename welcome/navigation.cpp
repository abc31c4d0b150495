#include "navigation.h"

#include "command_runner.h"
#include "my_app.h"
#include "ui_lookup.h"

#include <algorithm>
#include <libintl.h>
#include <cstdlib>
#include <vector>

namespace welcome {

PageStep pageStep(Direction direction, std::size_t current, std::size_t count)
{
  if (direction == Direction::Back)
    return current == 0 ? PageStep{PageStep::Kind::Stay, current} : PageStep{PageStep::Kind::Show, current - 1};
  return current + 1 >= count ? PageStep{PageStep::Kind::Finish, current} : PageStep{PageStep::Kind::Show, current + 1};
}

NavigationLook navigationLook(std::size_t current, std::size_t count)
{
  return NavigationLook{pageStep(Direction::Back, current, count).kind != PageStep::Kind::Stay,
                        pageStep(Direction::Next, current, count).kind == PageStep::Kind::Finish};
}

void MyApp::updateNavigation()
{
  if (!stack)
    return;
  auto* back = widget<GtkButton>("Back");
  auto* next = widget<GtkButton>("Next");
  if (nextLabel_.empty())
    nextLabel_ = gtk_button_get_label(next);  // the UI's own word, translated
  g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(stack));
  const auto visible = g_list_index(children, gtk_stack_get_visible_child(stack));
  if (visible < 0)
    return;
  const NavigationLook look = navigationLook(static_cast<std::size_t>(visible), g_list_length(children));
  gtk_widget_set_sensitive(GTK_WIDGET(back), look.backSensitive);
  // GTK's own finishing word, in its own translation.
  gtk_button_set_label(next, look.nextFinishes ? dgettext("gtk30", "_Finish") : nextLabel_.c_str());
}

void MyApp::goBack()
{
  turnPage(Direction::Back);
}

void MyApp::goNext()
{
  turnPage(Direction::Next);
}

void MyApp::turnPage(Direction direction)
{
  if (!stack)
    throw UiError(glade_file + ": there is no page stack \"stack1\" to turn");

  std::vector<GtkWidget*> pages;
  {
    g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(stack));
    for (GList* child = children; child; child = child->next)
      pages.push_back(static_cast<GtkWidget*>(child->data));
  }
  const auto visible = std::find(pages.begin(), pages.end(), gtk_stack_get_visible_child(stack));
  if (visible == pages.end())
    throw UiError(glade_file + ": the visible page is not one of the pages of \"stack1\"");

  const PageStep step = pageStep(direction, static_cast<std::size_t>(visible - pages.begin()), pages.size());
  switch (step.kind) {
  case PageStep::Kind::Stay:
    break;
  case PageStep::Kind::Finish:
    endWelcome();
  case PageStep::Kind::Show:
    gtk_stack_set_visible_child(stack, pages[step.page]);
    break;
  }
}

void MyApp::endWelcome()
{
  // Recorded before the restart, whose autostart would otherwise bring it back.
  recordSeenOrReport();
  runCommand(restartWMcmd);
  std::exit(0);  // NOLINT(concurrency-mt-unsafe): the program has one thread
}

}  // namespace welcome
