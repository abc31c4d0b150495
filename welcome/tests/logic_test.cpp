// The parts of the welcome screen that need no display.
#include "command_runner.h"
#include "first_run.h"
#include "keylang.h"
#include "launchers.h"
#include "navigation.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <optional>
#include <set>

using namespace std::string_literals;
using welcome::Direction;
using welcome::PageStep;

namespace {

// cppcheck reads no member use through TEST_P; every member is used below.
struct KeylangCase {
  const char* what;  // cppcheck-suppress unusedStructMember
  // No value stands for a dconf that failed or could not run, an empty string for one that ran and
  // printed nothing; both must give the label that says None.
  std::optional<std::string> dconfOutput;
  std::string label;  // cppcheck-suppress unusedStructMember
};

class KeylangText : public testing::TestWithParam<KeylangCase> {};

TEST_P(KeylangText, FromDconfOutput)
{
  EXPECT_EQ(welcome::keylangText(GetParam().dconfOutput), GetParam().label) << GetParam().what;
}

// Ends in a space, so a list that is set but empty gives exactly this text, which differs from
// kNone. The wording is spelled out here, so changing it in the labels fails these cases.
const std::string kPrefix = "Current Keyboard Language: ";
const std::string kNone = "Current Keyboard Language: None";

// The expected labels can be worked out by displayForm's rules: escape the text, take what stands
// between the first [ and the next [ or ], drop the single quotes and upper-case the rest. The
// bytes ['a\b'] become ['a\\b'], hence A\\B. With both quote kinds present each single quote gets
// a backslash, which stays when the quote goes, hence \U"S\. Without a closing bracket the escaped
// newline and the display form's own closing quote remain, hence US\N". The s suffix keeps the
// bytes after an embedded NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeylangText,
    testing::Values(
        KeylangCase{"one layout", "['us']\n"s, kPrefix + "US"},
        KeylangCase{"two layouts", "['us', 'tr']\n"s, kPrefix + "US, TR"},
        KeylangCase{"three layouts", "['us', 'de', 'tr']\n"s, kPrefix + "US, DE, TR"},
        KeylangCase{"layout with variant, tab escaped by dconf", "['us\\tintl']\n"s, kPrefix + "US\\\\TINTL"},
        KeylangCase{"key unset: no output", ""s, kNone},
        KeylangCase{"dconf could not run or failed", std::nullopt, kNone},
        KeylangCase{"output without a list", "'us'\n"s, kNone},
        KeylangCase{"empty typed list", "@as []\n"s, kPrefix},
        KeylangCase{"no closing bracket keeps the rest", "['us'\n"s, kPrefix + "US\\N\""},
        KeylangCase{"nested list stops at the second [", "[['us'], ['de']]\n"s, kPrefix},
        KeylangCase{"second [ after text", "['us', ['de']]\n"s, kPrefix + "US, "},
        KeylangCase{"backslash shows doubled", "['a\\b']\n"s, kPrefix + "A\\\\B"},
        KeylangCase{"double quotes only: single-quote form, quotes kept", "[\"us\"]\n"s, kPrefix + "\"US\""},
        KeylangCase{"both quote kinds: escaped single quotes leave backslashes",
                    "['u\"s']\n"s, kPrefix + "\\U\"S\\"},
        KeylangCase{"bytes above 0x7e in lower-case hex, then upper-cased",
                    "['t\xc3\xbcrk']\n"s, kPrefix + "T\\XC3\\XBCRK"},
        KeylangCase{"NUL and control bytes", "['u\0s\x01\r']\n"s, kPrefix + "U\\X00S\\X01\\R"},
        KeylangCase{"DEL is not printable", "['\x7f']"s, kPrefix + "\\X7F"}),
    [](const testing::TestParamInfo<KeylangCase>& info) { return "case" + std::to_string(info.index); });

// The X server's layouts, for a layouts key that is unset.
struct XkbCase {
  const char* what;                  // cppcheck-suppress unusedStructMember
  // Fields separated by NUL bytes, the layouts being the third: in evdev, pc105, "us,de" the last
  // gives "US, DE". The literals need their s suffix, or the string would end at the first NUL.
  std::string rulesNames;            // cppcheck-suppress unusedStructMember
  // No value when the property names no layout, so that the caller can tell this from a label.
  std::optional<std::string> label;  // cppcheck-suppress unusedStructMember
};

class XkbLayoutsText : public testing::TestWithParam<XkbCase> {};

TEST_P(XkbLayoutsText, FromTheServersRulesNames)
{
  EXPECT_EQ(welcome::xkbLayoutsText(GetParam().rulesNames), GetParam().label) << GetParam().what;
}

// The third field counts even without its ending NUL, but text that stops before it gives no
// value. Bytes that cannot belong to a layout name are dropped here, not escaped as keylangText
// does: u, 0xff, s, newline gives US.
INSTANTIATE_TEST_SUITE_P(
    Cases, XkbLayoutsText,
    testing::Values(
        XkbCase{"one layout", "evdev\0pc105\0us\0\0\0"s, std::string(welcome::kKeylangPrefix) + "US"},
        XkbCase{"two layouts with variants and options", "evdev\0pc105\0us,de\0,nodeadkeys\0grp:alt_shift_toggle\0"s,
                std::string(welcome::kKeylangPrefix) + "US, DE"},
        XkbCase{"no layout named", "evdev\0pc105\0\0\0\0"s, std::nullopt},
        XkbCase{"no property at all", ""s, std::nullopt},
        XkbCase{"cut short before the layouts", "evdev\0pc105"s, std::nullopt},
        XkbCase{"layouts without their ending NUL", "evdev\0pc105\0fr"s, std::string(welcome::kKeylangPrefix) + "FR"},
        XkbCase{"bytes that are no layout name are left out", "evdev\0pc105\0u\xffs\n\0"s,
                std::string(welcome::kKeylangPrefix) + "US"}));

TEST(LayoutsKey, UnsetOnlyWhenDconfPrintedNothing)
{
  // keylangText shows None both for empty output and for a failed dconf, so this function is what
  // tells the two apart. A lone newline counts as nothing printed.
  EXPECT_TRUE(welcome::layoutsKeyUnset(""s));
  EXPECT_TRUE(welcome::layoutsKeyUnset("\n"s));
  EXPECT_FALSE(welcome::layoutsKeyUnset(std::nullopt)) << "dconf failed: not the same as unset";
  EXPECT_FALSE(welcome::layoutsKeyUnset("@as []\n"s)) << "set to no layouts";
}

TEST(DisplayForm, ChoosesTheQuoteAndEscapesEveryByteKind)
{
  EXPECT_EQ(welcome::displayForm(""), "b''");
  // Double quotes enclose the text only when it holds a single quote and no double quote; in the
  // other cases single quotes do, and a single quote inside is then escaped.
  EXPECT_EQ(welcome::displayForm("['us', 'tr']\n"), "b\"['us', 'tr']\\n\"");
  EXPECT_EQ(welcome::displayForm("say \"hi\""), "b'say \"hi\"'");
  EXPECT_EQ(welcome::displayForm("it's \"x\""), "b'it\\'s \"x\"'");
  EXPECT_EQ(welcome::displayForm("a\\b\tc\rd"), "b'a\\\\b\\tc\\rd'");
  // The edges of the printable range: space (0x20) and ~ (0x7e) stay as they are, while their
  // neighbours 0x1f and 0x7f turn into hex.
  EXPECT_EQ(welcome::displayForm("\x1f ~\x7f\xff"s), "b'\\x1f ~\\x7f\\xff'");
}

TEST(DisplayForm, IsAsciiForEveryByte)
{
  std::string all;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int byte = 0; byte < 256; ++byte)
    all += static_cast<char>(byte);
  const std::string shown = welcome::displayForm(all);
  // Where char is signed, bytes from 0x80 up are negative and fail the lower bound, so the check
  // catches them on either kind of platform.
  for (const char ch : shown)
    EXPECT_TRUE(ch >= 0x20 && ch <= 0x7e) << static_cast<int>(static_cast<unsigned char>(ch));
}

TEST(KeylangText, HandlesHugeOutput)
{
  std::string output = "['us'";
  for (int i = 0; i < 100000; ++i)
    output += ", 'de'";
  output += "]\n";
  const std::string label = welcome::keylangText(output);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // does not scan the long label.
  EXPECT_EQ(label.rfind(kPrefix + "US, DE, DE", 0), 0u);
  // US adds 2 characters, and each of the 100000 further entries adds the 4 of ", DE": the quotes
  // are gone, the comma and space stay.
  EXPECT_EQ(label.size(), kPrefix.size() + 2 + 100000 * 4);
}

struct StepCase {
  Direction direction;
  std::size_t current, count;
  PageStep::Kind kind;
  // Compared only when kind is Show; for Stay and Finish the value in the table has no effect.
  std::size_t page;
};

// The captured output counts only when the command's exit status 0 was seen:
// a parent that ignores SIGCHLD loses the status (the kernel reaps the
// child), and then the output is not trusted either.
TEST(CaptureOutput, CountsOnlyAnExitStatusOfZeroThatWasSeen)
{
  struct Case {
    const char* what;
    void (*disposition)(int);
    const char* script;
    std::optional<std::string> want;
  };
  // The failing scripts print the same text as the successful ones, so only the exit status can
  // make the difference. A shell killed by a signal has no exit status at all and counts as
  // failed.
  const Case cases[] = {
      {"success", SIG_DFL, "echo \"['us', 'tr']\"", std::string("['us', 'tr']\n")},
      {"failure", SIG_DFL, "echo \"['us', 'tr']\"; exit 1", std::nullopt},
      {"failure, SIGCHLD ignored", SIG_IGN, "echo \"['us', 'tr']\"; exit 1", std::nullopt},
      {"success, SIGCHLD ignored: the status is lost", SIG_IGN, "echo \"['us', 'tr']\"", std::nullopt},
      {"killed", SIG_DFL, "echo \"['us']\"; kill -9 $$", std::nullopt},
  };
  for (const Case& c : cases) {
    // The disposition belongs to the whole process, so it is put back right after the call; left
    // at SIG_IGN, it would make later cases and the PendingOutput tests lose their programs'
    // statuses too.
    const auto previous = std::signal(SIGCHLD, c.disposition);
    const std::optional<std::string> got = welcome::captureOutput({"sh", "-c", c.script});
    std::signal(SIGCHLD, previous);
    EXPECT_EQ(got, c.want) << c.what;
  }
  EXPECT_EQ(welcome::captureOutput({"/nonexistent/dconf", "read", "/x"}), std::nullopt) << "a missing program";
}

// A reading handed on by moving belongs to its new owner alone: the one it
// was moved from neither waits for the program nor closes the pipe.
TEST(PendingOutput, MovedFromLetsGoOfTheProgramAndThePipe)
{
  std::optional<welcome::PendingOutput> moved;
  {
    // The sleep keeps the program running while the moved-from object is destroyed, so a
    // destructor that still held the program or the pipe would spoil the later collect.
    welcome::PendingOutput first({"sh", "-c", "sleep 0.2; echo \"['us']\""});
    moved.emplace(std::move(first));
  }  // the moved-from reading is gone here
  EXPECT_EQ(moved->collect(), std::optional<std::string>("['us']\n")) << "the moved-from reading took the output";
}

// No program started while a reading is pending gets its pipe: every pipe
// this process holds is close-on-exec (one that is not would keep the
// reading from ever seeing the end of the output while that program runs).
TEST(PendingOutput, ItsPipeIsNotInheritedByOtherPrograms)
{
  // The pipes this process holds that another program would inherit.
  auto inheritedPipes = [] {
    std::set<std::string> pipes;
    g_autoptr(GDir) fds = g_dir_open("/proc/self/fd", 0, nullptr);
    while (const char* name = fds ? g_dir_read_name(fds) : nullptr) {
      const std::string link = "/proc/self/fd/" + std::string(name);
      g_autofree char* target = g_file_read_link(link.c_str(), nullptr);
      const int fd = std::atoi(name);
      // Descriptors 0 to 2 are left out because they are the standard streams. The target is
      // tested first, as it is null when the link cannot be read. A failing fcntl returns -1,
      // which has the FD_CLOEXEC bit set, so that descriptor is not listed.
      if (target && g_str_has_prefix(target, "pipe:") && fd > 2 && !(fcntl(fd, F_GETFD) & FD_CLOEXEC))
        pipes.insert(std::string(name) + " " + target);
    }
    return pipes;
  };
  // Must be taken before the reading starts, or its pipe would count as one that was already
  // there.
  const std::set<std::string> before = inheritedPipes();  // what this test was started with
  // The sleep keeps the pipe open while the descriptors are listed a second time.
  welcome::PendingOutput pending({"sh", "-c", "sleep 0.2; echo done"});
  std::set<std::string> added;
  for (const std::string& pipe : inheritedPipes())
    if (!before.count(pipe))
      added.insert(pipe);
  EXPECT_TRUE(added.empty()) << "the reading's pipe is not close-on-exec: " << testing::PrintToString(added);
  EXPECT_EQ(pending.collect(), std::optional<std::string>("done\n"));
}

TEST(PageStep, MovesOneStepWithoutWrapping)
{
  using Kind = PageStep::Kind;
  // Pages count from 0, so with 3 pages Next on page 2 finishes instead of showing a page 3. A
  // single page is both first and last: Back stays and Next finishes.
  const StepCase cases[] = {
      {Direction::Back, 0, 3, Kind::Stay, 0},   {Direction::Back, 1, 3, Kind::Show, 0},
      {Direction::Back, 2, 3, Kind::Show, 1},   {Direction::Next, 0, 3, Kind::Show, 1},
      {Direction::Next, 1, 3, Kind::Show, 2},   {Direction::Next, 2, 3, Kind::Finish, 2},
      {Direction::Back, 0, 1, Kind::Stay, 0},   {Direction::Next, 0, 1, Kind::Finish, 0},
  };
  for (const auto& c : cases) {
    const PageStep step = welcome::pageStep(c.direction, c.current, c.count);
    EXPECT_EQ(step.kind, c.kind) << "page " << c.current << " of " << c.count;
    if (step.kind == Kind::Show) {
      EXPECT_EQ(step.page, c.page) << "page " << c.current << " of " << c.count;
    }
  }
}

TEST(NavigationLook, BackOnlyWhereItLeadsAndFinishOnTheLastPage)
{
  struct LookCase {
    std::size_t current, count;
    bool backSensitive, nextFinishes;
  };
  // Must agree with pageStep: Back is insensitive exactly where a step back would be Stay, and
  // Next finishes exactly where a step on would be Finish.
  const LookCase cases[] = {{0, 3, false, false}, {1, 3, true, false}, {2, 3, true, true}, {0, 1, false, true}};
  for (const auto& c : cases) {
    const welcome::NavigationLook look = welcome::navigationLook(c.current, c.count);
    EXPECT_EQ(look.backSensitive, c.backSensitive) << "page " << c.current << " of " << c.count;
    EXPECT_EQ(look.nextFinishes, c.nextFinishes) << "page " << c.current << " of " << c.count;
  }
}

// The theme buttons show the theme in use only for the desktop's own two
// names, exactly; a theme is installed when one of GTK's theme directories
// holds its GTK 3 style sheet.
TEST(Themes, KnownByExactNameAndFoundInAnyThemeDirectory)
{
  using welcome::ThemeVariant;
  const std::pair<const char*, std::optional<ThemeVariant>> names[] = {
      {"Corvane", ThemeVariant::Light}, {"Corvane-Dark", ThemeVariant::Dark}, {"Adwaita", std::nullopt},
      {"corvane", std::nullopt},        {"Corvane-dark", std::nullopt},       {"Corvane-Dark ", std::nullopt},
      {"", std::nullopt}};
  for (const auto& [name, variant] : names)
    EXPECT_EQ(welcome::themeVariantOf(name), variant) << name;

  const std::set<std::string> files = {"/home/u/.local/share/themes/Corvane/gtk-3.0/gtk.css",
                                       "/usr/share/themes/Corvane-Dark/gtk-2.0/gtkrc"};
  const auto exists = [&](const std::string& file) { return files.count(file) > 0; };
  // The empty entry comes first to show that a useless directory does not end the search.
  const std::vector<std::string> dirs = {"", "/home/u/.local/share/themes", "/usr/share/themes"};
  EXPECT_TRUE(welcome::themeInstalled(ThemeVariant::Light, dirs, exists));
  EXPECT_FALSE(welcome::themeInstalled(ThemeVariant::Dark, dirs, exists)) << "only a GTK 2 theme";
  EXPECT_FALSE(welcome::themeInstalled(ThemeVariant::Light, {"/usr/share/themes"}, exists));
  EXPECT_FALSE(welcome::themeInstalled(ThemeVariant::Light, {}, exists));
}

// A button's tool counts as installed when its program is on PATH and the
// file it opens, if any, exists; nothing is started to find out.
TEST(MissingTools, NeedTheProgramAndTheFileItOpens)
{
  // Filled from the program's own table, so the test follows changes to it. The sets merge a
  // program used twice, while the vectors keep the table's order, in which missingTools must
  // report the buttons.
  std::set<std::string> everyProgram, everyFile;
  std::vector<std::string> everyButton, buttonsWithFiles;
  for (const welcome::SetupTool& tool : welcome::kSetupTools) {
    everyProgram.insert(tool.program);
    everyButton.emplace_back(tool.button);
    // Null for a tool that opens no file.
    if (tool.file) {
      everyFile.insert(tool.file);
      buttonsWithFiles.emplace_back(tool.button);
    }
  }
  // An assertion that stops the test, since front() on an empty vector is undefined.
  ASSERT_FALSE(buttonsWithFiles.empty());
  const welcome::SetupTool& withFile = welcome::setupTool(buttonsWithFiles.front());
  std::set<std::string> allButItsProgram = everyProgram;
  // The case built on this expects one missing button, so the first tool with a file must not
  // share its program with another button.
  allButItsProgram.erase(withFile.program);
  // A program behind two buttons (accessibility on its page and in the
  // navigation bar) leaves both without it.
  const welcome::SetupTool& shared = welcome::setupTool("accessibility_help");
  std::vector<std::string> sharing;
  for (const welcome::SetupTool& tool : welcome::kSetupTools)
    if (std::string(tool.program) == shared.program)
      sharing.emplace_back(tool.button);
  ASSERT_EQ(sharing.size(), 2u);
  std::set<std::string> allButShared = everyProgram;
  allButShared.erase(shared.program);

  struct Case {
    const char* what;
    std::set<std::string> onPath;
    std::set<std::string> files;
    std::vector<std::string> missing;
  };
  const Case cases[] = {
      {"everything there", everyProgram, everyFile, {}},
      {"nothing there", {}, {}, everyButton},
      {"a program without the file it opens", everyProgram, {}, buttonsWithFiles},
      {"the file without its program", allButItsProgram, everyFile, {withFile.button}},
      {"one program behind two buttons", allButShared, everyFile, sharing},
  };
  for (const Case& c : cases) {
    const auto missing = welcome::missingTools([&](const char* program) { return c.onPath.count(program) > 0; },
                                               [&](const char* file) { return c.files.count(file) > 0; });
    EXPECT_EQ(missing, c.missing) << c.what;
  }
}

// The user's own autostart entry that hides the welcome: a new one, or the
// user's own with Hidden=true and the rest of it kept.
TEST(HiddenAutostartEntry, HidesTheWelcomeAndKeepsWhatTheUserWrote)
{
  auto parsed = [](const std::string& text) {
    g_autoptr(GKeyFile) entry = g_key_file_new();
    EXPECT_TRUE(g_key_file_load_from_data(entry, text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) << text;
    g_autofree char* exec = g_key_file_get_string(entry, "Desktop Entry", "Exec", nullptr);
    // A missing Hidden key reads as FALSE, the same as Hidden=false, and a missing Exec becomes an
    // empty string below.
    return std::make_pair(g_key_file_get_boolean(entry, "Desktop Entry", "Hidden", nullptr) != FALSE,
                          std::string(exec ? exec : ""));
  };
  // No entry, text that does not parse and a file without the Desktop Entry group all lead to the
  // same new entry, with the welcome screen's own command.
  for (const auto& existing : {std::optional<std::string>(), std::optional<std::string>("not a desktop entry\n"),
                               std::optional<std::string>("[Other]\nKey=1\n")}) {
    const std::string text = welcome::hiddenAutostartEntry(existing);
    EXPECT_EQ(parsed(text), std::make_pair(true, std::string("corvane-welcome-screen"))) << existing.value_or("none");
    EXPECT_NE(text.find("Type=Application"), std::string::npos) << text;
    EXPECT_NE(text.find("Name="), std::string::npos) << text;
  }

  // Hidden=false must be turned over in place, while the command, the name and even the comment
  // line survive.
  const std::string own = "# mine\n[Desktop Entry]\nType=Application\nName=Mine\nExec=my-welcome --quiet\nHidden=false\n";
  const std::string hidden = welcome::hiddenAutostartEntry(own);
  EXPECT_EQ(parsed(hidden), std::make_pair(true, std::string("my-welcome --quiet"))) << hidden;
  EXPECT_NE(hidden.find("# mine"), std::string::npos) << hidden;
  EXPECT_NE(hidden.find("Name=Mine"), std::string::npos) << hidden;

  const std::string alreadyHidden = "[Desktop Entry]\nName=Mine\nExec=x\nHidden=true\n# kept as it is\n";
  // Text that already hides the welcome comes back byte for byte, with its trailing comment.
  EXPECT_EQ(welcome::hiddenAutostartEntry(alreadyHidden), alreadyHidden);
}

}  // namespace
