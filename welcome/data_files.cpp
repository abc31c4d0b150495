#include "data_files.h"

#include <glib.h>

namespace welcome {
namespace {

// `fromBin`, a relative path resolved against the directory that holds the
// running program; empty when the program's own path cannot be read.
std::string besideProgram(const char* fromBin)
{
  g_autofree char* program = g_file_read_link("/proc/self/exe", nullptr);
  if (!program)
    return {};
  g_autofree char* bin = g_path_get_dirname(program);
  g_autofree char* path = g_canonicalize_filename(fromBin, bin);  // resolves the ".." of `fromBin`
  return path;
}

}  // namespace

std::string uiFile()
{
  if (g_file_test(kWorkingDirUiFile, G_FILE_TEST_EXISTS))
    return kWorkingDirUiFile;
  std::string installed = besideProgram(WELCOME_DATA_FROM_BIN "/ui/main.glade");
  if (!installed.empty() && g_file_test(installed.c_str(), G_FILE_TEST_IS_REGULAR))
    return installed;
  return kWorkingDirUiFile;
}

std::string localeDir()
{
  std::string beside = besideProgram(WELCOME_LOCALE_FROM_BIN);
  if (!beside.empty() && g_file_test(beside.c_str(), G_FILE_TEST_IS_DIR))
    return beside;
  return WELCOME_LOCALE_DIR;
}

}  // namespace welcome
