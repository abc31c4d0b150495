// The prompt's clock format, made of the locale's.
#include "clock_format.h"

namespace lockauth {
namespace {

// The shorthands spelled out, so that their seconds can go: %T and %X as
// "%H:%M:%S", %r as "%I:%M:%S %p".
std::string spelledOut(const std::string& timeFormat)
{
  std::string format;
  for (size_t i = 0; i < timeFormat.size(); ++i) {
    const char conversion = timeFormat[i] == '%' && i + 1 < timeFormat.size() ? timeFormat[i + 1] : '\0';
    if (conversion == 'T' || conversion == 'X')
      format += "%H:%M:%S";
    else if (conversion == 'r')
      format += "%I:%M:%S %p";
    else if (conversion != '\0')
      format += timeFormat.substr(i, 2);
    else
      format += timeFormat[i];
    if (conversion != '\0')
      ++i;
  }
  return format;
}

// The seconds, with the separator before them ("%M:%S") or the word after
// them ("%S秒").
void dropSeconds(std::string& format)
{
  for (size_t at = format.find("%S"); at != std::string::npos; at = format.find("%S", at)) {
    size_t from = at;
    size_t to = at + 2;
    if (from > 0 && (format[from - 1] == ':' || format[from - 1] == '.'))
      --from;
    else
      while (to < format.size() && format[to] != ' ' && format[to] != '%')
        ++to;
    format.erase(from, to - from);
    at = from;
  }
}

// The time zone (ar_EG's "%Z %I:%M:%S %p"), with the spaces after it: a
// clock on the wall shows none.
void dropZone(std::string& format)
{
  for (const char* zone : {"%Z", "%z"})
    for (size_t at = format.find(zone); at != std::string::npos; at = format.find(zone, at)) {
      size_t to = at + 2;
      while (to < format.size() && format[to] == ' ')
        ++to;
      format.erase(at, to - at);
    }
}

}  // namespace

std::string minute_format(const std::string& timeFormat)
{
  std::string format = spelledOut(timeFormat);
  dropSeconds(format);
  dropZone(format);
  while (!format.empty() && format.back() == ' ')
    format.pop_back();
  const bool hour = format.find("%H") != std::string::npos || format.find("%I") != std::string::npos ||
                    format.find("%k") != std::string::npos || format.find("%l") != std::string::npos;
  return hour ? format : "%H:%M";
}

}  // namespace lockauth
