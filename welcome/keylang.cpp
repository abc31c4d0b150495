// The keyboard-language label text, from the bytes dconf prints.
#include "keylang.h"

namespace welcome {
namespace {

// The display form quotes with a single quote unless the bytes hold a single
// quote and no double quote.
char quoteFor(std::string_view bytes)
{
  const bool hasSingle = bytes.find('\'') != std::string_view::npos;
  const bool hasDouble = bytes.find('"') != std::string_view::npos;
  return hasSingle && !hasDouble ? '"' : '\'';
}

// Renders bytes in the display form, quoted as suits the whole output.
class Renderer {
public:
  explicit Renderer(std::string_view bytes) : quote_(quoteFor(bytes)) {}
  [[nodiscard]] char quote() const { return quote_; }

  // The display form of one byte, written to `out`: the byte itself, or an
  // escape of 2 to 4 ASCII characters (escapes never hold "[" or "]").
  // Returns how many characters were written.
  [[nodiscard]] std::size_t render(unsigned char byte, char (&out)[4]) const;

private:
  char quote_;
};

std::size_t Renderer::render(unsigned char byte, char (&out)[4]) const
{
  static constexpr char hexDigits[] = "0123456789abcdef";
  constexpr unsigned char firstPrintable = 0x20;
  constexpr unsigned char lastPrintable = 0x7e;
  constexpr unsigned nibbleBits = 4;
  constexpr unsigned nibbleMask = 0xf;

  const auto ch = static_cast<char>(byte);
  out[0] = '\\';
  if (ch == quote_ || ch == '\\') {
    out[1] = ch;
    return 2;
  }
  if (ch == '\t' || ch == '\n' || ch == '\r') {
    out[1] = ch == '\t' ? 't' : ch == '\n' ? 'n' : 'r';
    return 2;
  }
  if (byte < firstPrintable || byte > lastPrintable) {
    out[1] = 'x';
    out[2] = hexDigits[byte >> nibbleBits];
    out[3] = hexDigits[byte & nibbleMask];
    return 4;
  }
  out[0] = ch;
  return 1;
}

}  // namespace

std::string displayForm(std::string_view bytes)
{
  const Renderer renderer(bytes);
  std::string shown;
  shown.reserve(bytes.size() + 3);
  shown += 'b';
  shown += renderer.quote();
  char one[4];
  for (const char ch : bytes)
    shown.append(one, renderer.render(static_cast<unsigned char>(ch), one));
  shown += renderer.quote();
  return shown;
}

std::string keylangText(const std::optional<std::string>& dconfOutput)
{
  if (!dconfOutput)
    return std::string(kKeylangFallback);
  const std::string_view bytes = *dconfOutput;

  // The label shows the display form between its first "[" and the next "["
  // or "]" (or its end), upper-cased, without single quotes. The display form
  // is walked as it is made, so only the label itself is ever allocated.
  const Renderer renderer(bytes);
  std::string text;
  bool inList = false;
  bool done = false;
  char one[4];  // the display form of one byte
  for (std::size_t i = 0; i < bytes.size() && !done; ++i) {
    const std::size_t length = renderer.render(static_cast<unsigned char>(bytes[i]), one);
    for (std::size_t k = 0; k < length; ++k) {
      const char ch = one[k];
      if (!inList) {
        if (ch == '[') {
          inList = true;
          text = kKeylangPrefix;
        }
      } else if (ch == '[' || ch == ']') {
        done = true;
        break;
      } else if (ch != '\'') {
        text += ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
      }
    }
  }
  if (!inList)
    return std::string(kKeylangFallback);
  if (!done && renderer.quote() != '\'')
    text += renderer.quote();  // the display form's closing quote, when no "]" came first
  return text;
}

bool layoutsKeyUnset(const std::optional<std::string>& dconfOutput)
{
  return dconfOutput && dconfOutput->find_first_not_of(" \t\n") == std::string::npos;
}

std::optional<std::string> xkbLayoutsText(std::string_view rulesNames)
{
  constexpr std::size_t kLayoutsField = 2;  // after the rules and the model
  constexpr unsigned char kFirstPrintable = 0x20;
  constexpr unsigned char kDelete = 0x7f;
  std::size_t start = 0;
  for (std::size_t field = 0; field < kLayoutsField; ++field) {
    const std::size_t end = rulesNames.find('\0', start);
    if (end == std::string_view::npos)
      return std::nullopt;
    start = end + 1;
  }
  const std::string_view layouts = rulesNames.substr(start, rulesNames.find('\0', start) - start);
  std::string text(kKeylangPrefix);
  bool any = false;
  for (const char ch : layouts) {
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == ',') {
      text += ", ";
    } else if (byte >= kFirstPrintable && byte < kDelete) {  // layout names are ASCII; anything else is not shown
      text += ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
      any = true;
    }
  }
  if (!any)
    return std::nullopt;
  return text;
}

}  // namespace welcome
