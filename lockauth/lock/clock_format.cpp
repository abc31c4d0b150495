#include "clock_format.h"

namespace lockauth {

std::string minute_format(const std::string& timeFormat)
{
  // The shorthands spelled out first, so that their seconds can go.
  std::string format;
  for (size_t i = 0; i < timeFormat.size(); ++i) {
    if (timeFormat[i] == '%' && i + 1 < timeFormat.size()) {
      const char conversion = timeFormat[i + 1];
      if (conversion == 'T' || conversion == 'X') {
        format += "%H:%M:%S";
        ++i;
        continue;
      }
      if (conversion == 'r') {
        format += "%I:%M:%S %p";
        ++i;
        continue;
      }
      format += timeFormat.substr(i, 2);
      ++i;
      continue;
    }
    format += timeFormat[i];
  }
  // The seconds, with the separator before them ("%M:%S") or the word
  // after them ("%S秒").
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
  // Nor the time zone (ar_EG's "%Z %I:%M:%S %p"): a clock on the wall
  // shows none.
  for (const char* zone : {"%Z", "%z"})
    for (size_t at = format.find(zone); at != std::string::npos; at = format.find(zone, at)) {
      size_t to = at + 2;
      while (to < format.size() && format[to] == ' ')
        ++to;
      format.erase(at, to - at);
    }
  while (!format.empty() && format.back() == ' ')
    format.pop_back();
  const bool hour = format.find("%H") != std::string::npos || format.find("%I") != std::string::npos ||
                    format.find("%k") != std::string::npos || format.find("%l") != std::string::npos;
  return hour ? format : "%H:%M";
}

}  // namespace lockauth
