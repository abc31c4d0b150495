// The lock's texts in the user's language: its own text domain, beside
// any program's that uses them.
#pragma once

#include <libintl.h>

namespace lockauth {

constexpr char kTextDomain[] = "lockauth";

inline const char* tr(const char* text)
{
  return dgettext(kTextDomain, text);
}

}  // namespace lockauth
