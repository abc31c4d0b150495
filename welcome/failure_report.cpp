#include "failure_report.h"

#include <glibmm/error.h>

#include <exception>
#include <iostream>

namespace welcome {

void reportFailure()
{
  try {
    throw;
  } catch (const Glib::Error& error) {
    std::cerr << error.what() << std::endl;
  } catch (const std::exception& error) {
    std::cerr << error.what() << std::endl;
  } catch (...) {
    std::cerr << "unknown exception" << std::endl;
  }
}

}  // namespace welcome
