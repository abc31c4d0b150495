// The parts of the welcome screen that need no display.
#include "keylang.h"
#include "launchers.h"
#include "command_runner.h"
#include "navigation.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace std::string_literals;
using welcome::Direction;
using welcome::PageStep;

namespace {

// cppcheck reads no member use through TEST_P; every member is used below.
struct KeylangCase {
  const char* what;  // cppcheck-suppress unusedStructMember
  std::optional<std::string> dconfOutput;
  std::string label;  // cppcheck-suppress unusedStructMember
};

class KeylangText : public testing::TestWithParam<KeylangCase> {};

TEST_P(KeylangText, FromDconfOutput)
{
  EXPECT_EQ(welcome::keylangText(GetParam().dconfOutput), GetParam().label) << GetParam().what;
}

const std::string kPrefix = "Current Keyboard Language: ";
const std::string kNone = "Current Keyboard Language: None";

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

TEST(DisplayForm, ChoosesTheQuoteAndEscapesEveryByteKind)
{
  EXPECT_EQ(welcome::displayForm(""), "b''");
  EXPECT_EQ(welcome::displayForm("['us', 'tr']\n"), "b\"['us', 'tr']\\n\"");
  EXPECT_EQ(welcome::displayForm("say \"hi\""), "b'say \"hi\"'");
  EXPECT_EQ(welcome::displayForm("it's \"x\""), "b'it\\'s \"x\"'");
  EXPECT_EQ(welcome::displayForm("a\\b\tc\rd"), "b'a\\\\b\\tc\\rd'");
  EXPECT_EQ(welcome::displayForm("\x1f ~\x7f\xff"s), "b'\\x1f ~\\x7f\\xff'");
}

TEST(DisplayForm, IsAsciiForEveryByte)
{
  std::string all;
  for (int byte = 0; byte < 256; ++byte)
    all += static_cast<char>(byte);
  const std::string shown = welcome::displayForm(all);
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
  EXPECT_EQ(label.rfind(kPrefix + "US, DE, DE", 0), 0u);
  EXPECT_EQ(label.size(), kPrefix.size() + 2 + 100000 * 4);
}

struct StepCase {
  Direction direction;
  std::size_t current, count;
  PageStep::Kind kind;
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
  const Case cases[] = {
      {"success", SIG_DFL, "echo \"['us', 'tr']\"", std::string("['us', 'tr']\n")},
      {"failure", SIG_DFL, "echo \"['us', 'tr']\"; exit 1", std::nullopt},
      {"failure, SIGCHLD ignored", SIG_IGN, "echo \"['us', 'tr']\"; exit 1", std::nullopt},
      {"success, SIGCHLD ignored: the status is lost", SIG_IGN, "echo \"['us', 'tr']\"", std::nullopt},
      {"killed", SIG_DFL, "echo \"['us']\"; kill -9 $$", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto previous = std::signal(SIGCHLD, c.disposition);
    const std::optional<std::string> got = welcome::captureOutput({"sh", "-c", c.script});
    std::signal(SIGCHLD, previous);
    EXPECT_EQ(got, c.want) << c.what;
  }
  EXPECT_EQ(welcome::captureOutput({"/nonexistent/dconf", "read", "/x"}), std::nullopt) << "a missing program";
}

TEST(PageStep, MovesOneStepWithoutWrapping)
{
  using Kind = PageStep::Kind;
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

TEST(ThemeCommand, WritesTheQuotedThemeNameInTheBackground)
{
  EXPECT_EQ(welcome::themeCommand(welcome::ThemeVariant::Light),
            "dconf write /org/mate/desktop/interface/gtk-theme \"'Corvane'\" &");
  EXPECT_EQ(welcome::themeCommand(welcome::ThemeVariant::Dark),
            "dconf write /org/mate/desktop/interface/gtk-theme \"'Corvane-Dark'\" &");
}

}  // namespace
