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

# gettext_update_po(<target> DOMAIN <domain> PO_DIR <dir> LINGUAS <lang>...
#                   SOURCES <file>... [BASE_DIR <dir>] [KEYWORDS <keyword>...] [COMMENTS <tag>])
#
# `cmake --build build --target <target>` regenerates PO_DIR/<domain>.pot
# from SOURCES (relative to BASE_DIR, the current source directory by
# default, as the template's references name them; xgettext tells
# their languages by their names: C++, Lua, GtkBuilder, desktop entries,
# AppStream) with the given extra KEYWORDS, keeping the comments before each
# text that begin with the COMMENTS tag (all comments without one), and
# merges it into every language's <lang>.po. Nothing when gettext's tools
# are not installed.
function(gettext_update_po target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "DOMAIN;PO_DIR;COMMENTS;BASE_DIR" "LINGUAS;SOURCES;KEYWORDS")
  if(NOT ARG_BASE_DIR)
    set(ARG_BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  find_program(XGETTEXT xgettext)
  find_program(MSGMERGE msgmerge)
  if(NOT XGETTEXT OR NOT MSGMERGE)
    return()
  endif()
  set(pot ${ARG_PO_DIR}/${ARG_DOMAIN}.pot)
  set(options --no-wrap --package-name=${ARG_DOMAIN} --from-code=UTF-8)
  if(ARG_COMMENTS)
    list(APPEND options --add-comments=${ARG_COMMENTS})
  else()
    list(APPEND options --add-comments)
  endif()
  foreach(keyword IN LISTS ARG_KEYWORDS)
    list(APPEND options --keyword=${keyword})
  endforeach()
  set(merges)
  foreach(lang IN LISTS ARG_LINGUAS)
    list(APPEND merges COMMAND ${MSGMERGE} --quiet --no-wrap --update --backup=none ${ARG_PO_DIR}/${lang}.po ${pot})
  endforeach()
  add_custom_target(${target}
    COMMAND ${XGETTEXT} ${options} --output=${pot} ${ARG_SOURCES}
    ${merges}
    WORKING_DIRECTORY ${ARG_BASE_DIR}
    COMMENT "Updating ${pot} and every language's .po")
endfunction()
