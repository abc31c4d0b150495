/*
 * Rethrows the exception being handled to learn its type and prints it; called with none in
 * flight, it ends in std::terminate.
 */
#include "failure_report.h"

#include <cstdio>
#include <exception>

namespace welcome {

void reportFailure() noexcept
{
  try {
    throw;
  } catch (const std::exception& error) {
    static_cast<void>(std::fputs(error.what(), stderr));
    static_cast<void>(std::fputc('\n', stderr));
  } catch (...) {
    static_cast<void>(std::fputs("unknown exception\n", stderr));
  }
}

}  // namespace welcome
