// libFuzzer target: what must hold for the keyboard label whatever dconf prints.
#include "keylang.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void require(bool holds, const char* what)
{
  if (!holds) {
    std::fprintf(stderr, "keylang fuzzer: %s\n", what);
    std::abort();
  }
}

// The label text by the letter of its definition: cut the whole display form
// at "[" and "]", upper-case it, drop single quotes.
std::string referenceText(const std::string& output)
{
  const std::string shown = welcome::displayForm(output);
  const auto open = shown.find('[');
  if (open == std::string::npos)
    return std::string(welcome::kKeylangFallback);
  std::string piece = shown.substr(open + 1);
  piece = piece.substr(0, piece.find('['));
  piece = piece.substr(0, piece.find(']'));
  std::string text(welcome::kKeylangPrefix);
  for (const char ch : piece)
    if (ch != '\'')
      text += ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string output(reinterpret_cast<const char*>(data), size);
  const std::string text = welcome::keylangText(output);

  require(text.compare(0, welcome::kKeylangPrefix.size(), welcome::kKeylangPrefix) == 0,
          "the text does not start with the prefix");
  for (const char ch : text)
    require(ch >= 0x20 && ch <= 0x7e, "the text is not printable ASCII");
  if (welcome::displayForm(output).find('[') == std::string::npos)
    require(text == welcome::kKeylangFallback, "no list, yet not the fallback");
  require(text == referenceText(output), "the text differs from the display form's cut");
  return 0;
}
