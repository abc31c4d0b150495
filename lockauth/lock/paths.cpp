#include "paths.h"

#include <glib.h>

namespace lockauth {
namespace {

std::string program_dir()
{
  g_autofree char* program = g_file_read_link("/proc/self/exe", nullptr);
  if (!program)
    return {};
  g_autofree char* dir = g_path_get_dirname(program);
  return dir;
}

// `relative` beside this program if it is there as `test` says, else `installed`.
std::string beside_or(const char* relative, GFileTest test, const char* installed)
{
  g_autofree char* beside = g_build_filename(program_dir().c_str(), relative, nullptr);
  if (g_file_test(beside, test))
    return beside;
  return installed;
}

}  // namespace

std::string helper_path()
{
  return beside_or("lockauth/lockauth-check", G_FILE_TEST_IS_EXECUTABLE, LOCKAUTH_HELPER_PATH);
}

std::string locale_dir()
{
  return beside_or("lua/lockauth/locale", G_FILE_TEST_IS_DIR, LOCKAUTH_LOCK_LOCALE_DIR);
}

}  // namespace lockauth
