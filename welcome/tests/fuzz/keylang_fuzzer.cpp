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
  return 0;
}
