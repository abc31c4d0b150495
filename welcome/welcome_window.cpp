// The application object: the window, its pages, and what every button does.
// The decisions are the pure modules' (navigation, launchers, keylang); this
// file wires them to GTK.
#include "welcome_window.h"

#include "data_files.h"
#include "first_run.h"
#include "keylang.h"

#include <gdk/gdkx.h>
#include <gtksourceview/gtksource.h>
#include <libintl.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

// Xlib's macros (None, Status, ...) come after every other header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace welcome {
namespace {

constexpr int kWindowWidth = 640;
constexpr int kWindowHeight = 480;
// The icon in the hicolor theme, named as the AppStream metadata names the program.
constexpr char kIconName[] = "org.corvane.welcome_screen";
// The optional label above the pages that says where the user stands.
constexpr char kStepLabel[] = "step";

// The theme buttons, by variant.
const char* themeButton(ThemeVariant variant)
{
  return variant == ThemeVariant::Dark ? "darkGTK" : "lightGTK";
}

// Every text at a contrast of 4.5:1 at least, in the desktop's themes and
// in Adwaita, light and dark. Secondary texts (the step, "Not installed")
// are drawn dimmed; at Adwaita's dimming they fall short, so they are
// dimmed less. White on Adwaita's light blue falls short too: the suggested
// button (Next) is in the desktop's accent colour, in any theme.
constexpr char kStyle[] =
    ".dim-label { opacity: 0.75; }\n"
    "button.suggested-action:not(:disabled) { background-image: none; background-color: #" WELCOME_ACCENT "; }\n"
    "button.suggested-action:hover:not(:disabled) { background-color: #" WELCOME_ACCENT_HOVER "; }\n"
    "button.suggested-action:active:not(:disabled), button.suggested-action:checked:not(:disabled) "
    "{ background-color: #" WELCOME_ACCENT_PRESSED "; }\n";

// The label's words in the session's language; in English and in the C
// locale they stay exactly as they are.
std::string translated(const std::string& text)
{
  if (text == kKeylangFallback)
    /* TRANSLATORS: shown when the keyboard layouts cannot be read */
    return dgettext(WELCOME_TEXT_DOMAIN, "Current Keyboard Language: None");
  if (text.compare(0, kKeylangPrefix.size(), kKeylangPrefix) == 0)
    /* TRANSLATORS: followed by the configured layouts, such as "US, TR"; keep the space at the end */
    return dgettext(WELCOME_TEXT_DOMAIN, "Current Keyboard Language: ") + text.substr(kKeylangPrefix.size());
  return text;
}

// The X server's _XKB_RULES_NAMES property: which layouts it types with.
std::string xkbRulesNames()
{
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display))
    return {};
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  gdk_x11_display_error_trap_push(display);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0;
  unsigned long left = 0;
  unsigned char* value = nullptr;
  constexpr long kLongest = 1024;  // in 32-bit units: far more than any rules names
  const bool read = XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "_XKB_RULES_NAMES", True), 0, kLongest,
                                       False, XA_STRING, &type, &format, &items, &left, &value) == Success &&
                    value && format == 8;
  std::string names = read ? std::string(reinterpret_cast<const char*>(value), items) : std::string();  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast): bytes of a string property
  if (value)
    XFree(value);
  gdk_x11_display_error_trap_pop_ignored(display);
  return names;
}

// Moves `shown` to the middle of its monitor's work area, and lets go of the
// signal that called it: once, at the first map.
gboolean centreOnFirstMap(GtkWidget* shown, GdkEvent* /*event*/, gpointer /*data*/)
{
  g_signal_handlers_disconnect_by_func(shown, reinterpret_cast<gpointer>(centreOnFirstMap), nullptr);  // NOLINT: GLib's callback type
  GdkWindow* own = gtk_widget_get_window(shown);
  GdkMonitor* monitor = own ? gdk_display_get_monitor_at_window(gdk_window_get_display(own), own) : nullptr;
  if (!monitor)
    return FALSE;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(shown), &width, &height);
  gtk_window_move(GTK_WINDOW(shown), area.x + std::max(0, (area.width - width) / 2),
                  area.y + std::max(0, (area.height - height) / 2));
  return FALSE;
}

// Marks `button` as one that cannot be used, saying why to sighted users
// (its tooltip, and the label "<id>_missing" when the UI has one beside it)
// and to screen readers (its description).
void markMissing(GtkBuilder* builder, GtkButton* button, const std::string& id, const char* note)
{
  gtk_widget_set_sensitive(GTK_WIDGET(button), FALSE);
  gtk_widget_set_tooltip_text(GTK_WIDGET(button), note);
  atk_object_set_description(gtk_widget_get_accessible(GTK_WIDGET(button)), note);
  GObject* label = gtk_builder_get_object(builder, (id + "_missing").c_str());
  if (label && GTK_IS_WIDGET(label))
    gtk_widget_show(GTK_WIDGET(label));
}

}  // namespace

WelcomeWindow::WelcomeWindow(std::optional<PendingOutput> layouts)
    : restartCommand_(std::string("echo 'awesome.restart()' | ") + kWindowManagerClient),
      builder_(gtk_builder_new()),
      gladeFile_(uiFile()),
      pendingLayouts_(std::move(layouts))
{
  loadUi();
  wireButtons();
  disableMissingTools();
  followState();
  refreshKeylang();
  show();
}

// Loads the UI definition; the stack is optional.
void WelcomeWindow::loadUi()
{
  // The UI definition may hold source views; their type must exist before it loads.
  g_type_ensure(GTK_SOURCE_TYPE_VIEW);
  g_autoptr(GError) error = nullptr;
  if (!gtk_builder_add_from_file(builder_.get(), gladeFile_.c_str(), &error)) {
    // GLib's XML errors give the line but not the file; builder and file errors name it themselves.
    if (error->domain == G_MARKUP_ERROR)
      throw UiError(gladeFile_ + ": " + error->message);
    throw GlibError(error->message);
  }

  // Without a stack the window still works; Back and Next then report the gap.
  try {
    stack_ = widget<GtkStack>("stack1");
  } catch (const UiError&) {
    stack_ = nullptr;
  }
}

// Back and Next, one handler per row of kSetupTools, and the theme buttons.
void WelcomeWindow::wireButtons()
{
  onClicked<&WelcomeWindow::goBack>("Back");
  onClicked<&WelcomeWindow::goNext>("Next");
  // Every tool's button, by its row; those only the shipped UI has are wired when present.
  for (const SetupTool& tool : kSetupTools) {
    GtkButton* button = tool.required ? widget<GtkButton>(tool.button) : optionalButton(tool.button);
    if (!button)
      continue;
    auto* clicked = +[](GtkButton* pressed, gpointer self) {
      try {
        const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(pressed), "welcome-tool"));
        static_cast<WelcomeWindow*>(self)->useTool(setupTool(id));
      } catch (...) {
        reportFailure();
      }
    };
    g_object_set_data(G_OBJECT(button), "welcome-tool", const_cast<char*>(tool.button));  // NOLINT: GLib's gpointer; read only
    g_signal_connect(button, "clicked", reinterpret_cast<GCallback>(clicked), this);      // NOLINT: GLib's callback type
  }
  onClicked<&WelcomeWindow::useLightTheme>(themeButton(ThemeVariant::Light));
  onClicked<&WelcomeWindow::useDarkTheme>(themeButton(ThemeVariant::Dark));
}

// The style, the page step, the theme in use and the settings daemon,
// followed while the window lives.
void WelcomeWindow::followState()
{
  g_autoptr(GtkCssProvider) style = gtk_css_provider_new();
  gtk_css_provider_load_from_data(style, kStyle, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(style),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  if (stack_) {
    auto* turned = +[](GObject* /*stack*/, GParamSpec* /*property*/, gpointer self) {
      try {
        static_cast<WelcomeWindow*>(self)->updateNavigation();
      } catch (...) {
        reportFailure();
      }
    };
    g_signal_connect(stack_, "notify::visible-child", reinterpret_cast<GCallback>(turned), this);  // NOLINT: GLib's callback type
    updateNavigation();
  }

  // The theme in use is GTK's own setting, which the settings daemon keeps
  // up to date: its button looks chosen, now and whenever it changes.
  settings_ = gtk_settings_get_default();
  auto* themeChanged = +[](GObject* /*settings*/, GParamSpec* /*property*/, gpointer self) {
    try {
      static_cast<WelcomeWindow*>(self)->showChosenTheme();
    } catch (...) {
      reportFailure();
    }
  };
  themeWatch_ = g_signal_connect(settings_, "notify::gtk-theme-name", reinterpret_cast<GCallback>(themeChanged), this);  // NOLINT: GLib's callback type
  showChosenTheme();
  watchSettingsDaemon();
}

// The window: its class, size, icon, close button, place, and shown.
void WelcomeWindow::show()
{
  window_.reset(widget<GtkWindow>("mainWin"));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(window_.get(), "corvane-welcome", "corvane-welcome");
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_window_resize(window_.get(), kWindowWidth, kWindowHeight);
  gtk_window_set_icon_name(window_.get(), kIconName);
  auto* closed = +[](GtkWidget* /*window*/, GdkEvent* /*event*/, gpointer self) -> gboolean {
    static_cast<WelcomeWindow*>(self)->closeWindow();
    return TRUE;
  };
  g_signal_connect(window_.get(), "delete-event", reinterpret_cast<GCallback>(closed), this);  // NOLINT: GLib's callback type
  // Centred on its monitor wherever it opens: a window manager's placement
  // beside other windows (awesome's stock one avoids them) is followed by
  // the window's own request, once, as it is first mapped.
  g_signal_connect(window_.get(), "map-event", G_CALLBACK(centreOnFirstMap), nullptr);
  gtk_widget_show_all(GTK_WIDGET(window_.get()));
}

WelcomeWindow::~WelcomeWindow()
{
  if (settings_ && themeWatch_)
    g_signal_handler_disconnect(settings_, themeWatch_);
}

void WelcomeWindow::watchSettingsDaemon()
{
  GObject* note = gtk_builder_get_object(builder_.get(), "appearance_daemon_note");
  if (!GTK_IS_WIDGET(note))
    return;
  auto* changed = +[](bool applies, void* note) { gtk_widget_set_visible(GTK_WIDGET(note), applies ? FALSE : TRUE); };
  settingsWatch_ = std::make_unique<SettingsWatch>(gtk_widget_get_display(GTK_WIDGET(note)), changed, note);
}

GtkButton* WelcomeWindow::optionalButton(const char* id) const
{
  GObject* object = gtk_builder_get_object(builder_.get(), id);
  return object ? widget<GtkButton>(id) : nullptr;  // present but of another kind: UiError names it
}

// Pages

void WelcomeWindow::goBack()
{
  turnPage(Direction::Back);
}

void WelcomeWindow::goNext()
{
  turnPage(Direction::Next);
}

void WelcomeWindow::turnPage(Direction direction)
{
  if (!stack_)
    throw UiError(gladeFile_ + ": there is no page stack \"stack1\" to turn");

  std::vector<GtkWidget*> pages;
  {
    g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(stack_));
    for (GList* child = children; child; child = child->next)
      pages.push_back(static_cast<GtkWidget*>(child->data));
  }
  const auto visible = std::find(pages.begin(), pages.end(), gtk_stack_get_visible_child(stack_));
  if (visible == pages.end())
    throw UiError(gladeFile_ + ": the visible page is not one of the pages of \"stack1\"");

  const PageStep step = pageStep(direction, static_cast<std::size_t>(visible - pages.begin()), pages.size());
  switch (step.kind) {
  case PageStep::Kind::Stay:
    break;
  case PageStep::Kind::Finish:
    endWelcome();
  case PageStep::Kind::Show:
    gtk_stack_set_visible_child(stack_, pages[step.page]);
    break;
  }
}

void WelcomeWindow::updateNavigation()
{
  if (!stack_)
    return;
  auto* back = widget<GtkButton>("Back");
  auto* next = widget<GtkButton>("Next");
  if (nextLabel_.empty()) {
    nextLabel_ = gtk_button_get_label(next);  // the UI's own word, translated
    nextUnderline_ = gtk_button_get_use_underline(next) != FALSE;
  }
  g_autoptr(GList) children = gtk_container_get_children(GTK_CONTAINER(stack_));
  const auto visible = g_list_index(children, gtk_stack_get_visible_child(stack_));
  if (visible < 0)
    return;
  const unsigned count = g_list_length(children);
  const NavigationLook look = navigationLook(static_cast<std::size_t>(visible), count);
  gtk_widget_set_sensitive(GTK_WIDGET(back), look.backSensitive);
  // GTK's own finishing word, in its own translation.
  // (Named apart, so that this program's catalog does not take it over.)
  const char* finish = "_Finish";
  gtk_button_set_label(next, look.nextFinishes ? dgettext("gtk30", finish) : nextLabel_.c_str());
  // GTK's word carries its mnemonic, whatever the UI file says of its own.
  gtk_button_set_use_underline(next, look.nextFinishes || nextUnderline_);
  GObject* step = gtk_builder_get_object(builder_.get(), kStepLabel);
  if (step && GTK_IS_LABEL(step)) {
    /* TRANSLATORS: above every page: which page of how many is shown, as in "Step 2 of 9" */
    g_autofree char* text = g_strdup_printf(dgettext(WELCOME_TEXT_DOMAIN, "Step %u of %u"),
                                            static_cast<unsigned>(visible) + 1, count);
    gtk_label_set_text(GTK_LABEL(step), text);
  }
}

void WelcomeWindow::endWelcome()
{
  // Recorded before the restart, whose autostart would otherwise bring it back.
  recordSeenOrReport();
  // The connection closed first, and with it every window of this process:
  // the restarted window manager would otherwise find them in its first
  // look at the screen and meet them gone as it asks after each.
  gdk_display_close(gdk_display_get_default());
  runCommand(restartCommand_);
  std::exit(0);
}

// Tools

void WelcomeWindow::disableMissingTools()
{
  /* TRANSLATORS: the tooltip of a setup button that cannot be pressed, and what screen readers say of it, when the tool it starts is not installed */
  const char* note = dgettext(WELCOME_TEXT_DOMAIN, "This tool is not installed.");
  for (const std::string& id : missingTools()) {
    if (GtkButton* button = optionalButton(id.c_str()))
      markMissing(builder_.get(), button, id, note);
    missingTools_.insert(id);
  }
  /* TRANSLATORS: the tooltip of a theme button that cannot be pressed, and what screen readers say of it, when the theme is not installed */
  const char* themeNote = dgettext(WELCOME_TEXT_DOMAIN, "This theme is not installed.");
  for (const ThemeVariant variant : kThemeVariants)
    if (!themeInstalled(variant))
      markMissing(builder_.get(), widget<GtkButton>(themeButton(variant)), themeButton(variant), themeNote);
}

void WelcomeWindow::useTool(const SetupTool& tool)
{
  // Nothing will open to stand above the window when the tool is not there.
  if (tool.keepsBelow && !missingTools_.count(tool.button)) {
    keptBelow_ = true;
    gtk_window_set_keep_below(window_.get(), TRUE);
  }
  if (tool.hidesWindow)
    hideThenShow();
  runCommand(toolCommand(tool));
  if (&tool == &setupTool("keyboard"))
    refreshKeylang();  // show the layouts the user just chose
}

void WelcomeWindow::hideThenShow()
{
  gtk_widget_hide(GTK_WIDGET(window_.get()));
  gtk_widget_show_all(GTK_WIDGET(window_.get()));
  // Withdrawing the window ended its keep-below state in the window manager
  // and in GTK. Asked again now that the window is shown, the request reaches
  // the window manager after the window is managed anew.
  if (keptBelow_)
    gtk_window_set_keep_below(window_.get(), TRUE);
}

// The theme

void WelcomeWindow::changeTheme(ThemeVariant variant)
{
  runCommand(themeCommand(variant));
  // A toggle button pressed has toggled itself; it shows the theme in use
  // again, until the settings daemon applies the new one.
  showChosenTheme();
}

void WelcomeWindow::showChosenTheme()
{
  g_autofree char* name = nullptr;
  g_object_get(settings_, "gtk-theme-name", &name, nullptr);
  const std::optional<ThemeVariant> inUse = themeVariantOf(name ? name : "");
  for (const ThemeVariant variant : kThemeVariants) {
    auto* button = widget<GtkButton>(themeButton(variant));
    if (!GTK_IS_TOGGLE_BUTTON(button))
      continue;
    // Setting the state clicks the button; that click is not the user's.
    g_signal_handlers_block_matched(button, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), inUse == variant);
    g_signal_handlers_unblock_matched(button, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
  }
}

// The keyboard label

void WelcomeWindow::refreshKeylang()
{
  // dconf's reading started before GTK serves the first fill only. When the
  // label is missing it has run all the same; its output is dropped here.
  std::optional<PendingOutput> early = std::exchange(pendingLayouts_, std::nullopt);
  try {
    auto* label = widget<GtkLabel>("keylang");
    const std::optional<std::string> output = early ? early->collect() : captureOutput({"dconf", "read", kLayoutsKey});
    // An unset key (every new user's) means the X server's own layouts.
    const std::optional<std::string> fromServer =
        layoutsKeyUnset(output) ? xkbLayoutsText(xkbRulesNames()) : std::nullopt;
    gtk_label_set_text(label, translated(fromServer ? *fromServer : keylangText(output)).c_str());
  } catch (...) {
    // Whatever went wrong, the label says so; only a missing label escapes.
    gtk_label_set_text(widget<GtkLabel>("keylang"), translated(std::string(kKeylangFallback)).c_str());
  }
}

// Closing

void WelcomeWindow::closeWindow()
{
  // Closing the window leaves the desktop as it is and ends the program; the
  // welcome no longer starts by itself at login.
  gtk_widget_hide(GTK_WIDGET(window_.get()));
  recordSeenOrReport();
  if (gtk_main_level() > 0)
    gtk_main_quit();
}

void WelcomeWindow::recordSeenOrReport() noexcept
{
  // A settings directory that cannot be written only means the welcome
  // comes back at the next login; the window goes on as asked.
  try {
    recordSeen();
  } catch (...) {
    reportFailure();
  }
}

}  // namespace welcome
