# gettext_catalogs(<target> DOMAIN <domain> PO_DIR <dir> OUTPUT_DIR <dir> INSTALL_DIR <dir>)
#
# The translations of one text domain, the gettext way: <dir>/LINGUAS lists
# the languages (several to a line, comments after "#"), one <lang>.po each
# beside it. Each catalog is checked and built with msgfmt --check into
# OUTPUT_DIR/<lang>/LC_MESSAGES/<domain>.mo by the target <target> (part of
# "all"), and installed into INSTALL_DIR/<lang>/LC_MESSAGES. A change to
# LINGUAS makes CMake read it again; a change to a .po file rebuilds its
# catalog. Sets <target>_LINGUAS (the languages) and <target>_PO_FILES in the
# caller's scope.
function(gettext_catalogs target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "DOMAIN;PO_DIR;OUTPUT_DIR;INSTALL_DIR" "")
  find_program(MSGFMT msgfmt REQUIRED)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_PO_DIR}/LINGUAS)
  file(READ ${ARG_PO_DIR}/LINGUAS linguas)
  string(REGEX REPLACE "#[^\n]*" "" linguas "${linguas}")
  string(REGEX REPLACE "[ \t\r\n]+" ";" linguas "${linguas}")
  list(FILTER linguas EXCLUDE REGEX "^$")
  set(catalogs)
  set(po_files)
  foreach(lang IN LISTS linguas)
    set(dir ${ARG_OUTPUT_DIR}/${lang}/LC_MESSAGES)
    add_custom_command(OUTPUT ${dir}/${ARG_DOMAIN}.mo
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${MSGFMT} --check -o ${dir}/${ARG_DOMAIN}.mo ${ARG_PO_DIR}/${lang}.po
      DEPENDS ${ARG_PO_DIR}/${lang}.po
      COMMENT "Checking and building the ${lang} catalog of ${ARG_DOMAIN}")
    install(FILES ${dir}/${ARG_DOMAIN}.mo DESTINATION ${ARG_INSTALL_DIR}/${lang}/LC_MESSAGES)
    list(APPEND catalogs ${dir}/${ARG_DOMAIN}.mo)
    list(APPEND po_files ${ARG_PO_DIR}/${lang}.po)
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${catalogs})
  set(${target}_LINGUAS ${linguas} PARENT_SCOPE)
  set(${target}_PO_FILES ${po_files} PARENT_SCOPE)
endfunction()
