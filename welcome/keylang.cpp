// The keyboard-language label text, from the bytes dconf prints.
#include "keylang.h"

namespace welcome {

std::string displayForm(std::string_view bytes)
{
  const bool hasSingle = bytes.find('\'') != std::string_view::npos;
  const bool hasDouble = bytes.find('"') != std::string_view::npos;
  const char quote = hasSingle && !hasDouble ? '"' : '\'';
  static constexpr char hexDigits[] = "0123456789abcdef";
  constexpr unsigned char firstPrintable = 0x20;
  constexpr unsigned char lastPrintable = 0x7e;
  constexpr unsigned nibbleBits = 4;
  constexpr unsigned nibbleMask = 0xf;

  std::string shown;
  shown.reserve(bytes.size() + 3);
  shown += 'b';
  shown += quote;
  for (const char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == quote || ch == '\\') {
      shown += '\\';
      shown += ch;
    } else if (ch == '\t') {
      shown += "\\t";
    } else if (ch == '\n') {
      shown += "\\n";
    } else if (ch == '\r') {
      shown += "\\r";
    } else if (byte < firstPrintable || byte > lastPrintable) {
      shown += "\\x";
      shown += hexDigits[byte >> nibbleBits];
      shown += hexDigits[byte & nibbleMask];
    } else {
      shown += ch;
    }
  }
  shown += quote;
  return shown;
}

std::string keylangText(const std::optional<std::string>& dconfOutput)
{
  if (!dconfOutput)
    return std::string(kKeylangFallback);

  const std::string shown = displayForm(*dconfOutput);
  const auto open = shown.find('[');
  if (open == std::string::npos)
    return std::string(kKeylangFallback);

  // The text after the first "[", up to the next "[" and then up to the first "]".
  std::string_view piece = std::string_view(shown).substr(open + 1);
  piece = piece.substr(0, piece.find('['));
  piece = piece.substr(0, piece.find(']'));

  std::string text(kKeylangPrefix);
  for (const char ch : piece) {
    if (ch != '\'')
      text += ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
  }
  return text;
}

}  // namespace welcome
