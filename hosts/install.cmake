# Installing the hosts: each module into its file manager's folder under the
# install prefix (the file manager's own folder rebased onto it), a
# configuration beside it naming the extension program under the same prefix,
# and the badge images as themed emblem icons; nothing outside the prefix.
# `cmake --build <build> --target uninstall` removes what was installed.
set(VOK_RESOURCES ${PROJECT_SOURCE_DIR}/MacFinderSync/VOKFinderSync/Resources)
set(VOK_ICON_THEME share/icons/hicolor)

# The images at each scale: NAME.png is 16x16, NAME@2x.png 32x32. They go
# with the extension, whose images they are.
foreach(image parprot protupd protout)
  install(FILES ${VOK_RESOURCES}/${image}.png DESTINATION ${VOK_ICON_THEME}/16x16/emblems
          RENAME emblem-vok-${image}.png COMPONENT extension)
  install(FILES ${VOK_RESOURCES}/${image}@2x.png DESTINATION ${VOK_ICON_THEME}/32x32/emblems
          RENAME emblem-vok-${image}.png COMPONENT extension)
endforeach()
install(FILES ${VOK_RESOURCES}/menuicon.png DESTINATION ${VOK_ICON_THEME}/16x16/apps RENAME vok-menuicon.png
        COMPONENT extension)
install(FILES ${VOK_RESOURCES}/menuicon@2x.png DESTINATION ${VOK_ICON_THEME}/32x32/apps RENAME vok-menuicon.png
        COMPONENT extension)
vok_install_dirs(${VOK_ICON_THEME}/16x16/emblems ${VOK_ICON_THEME}/32x32/emblems ${VOK_ICON_THEME}/16x16/apps
                 ${VOK_ICON_THEME}/32x32/apps)

# vok_rebase_dir(VAR DIR PREFIX WHAT): DIR, a folder of a file manager under
# that file manager's own install prefix PREFIX, relative to PREFIX: the same
# folder under whatever prefix we install to.
function(vok_rebase_dir var dir prefix what)
  file(RELATIVE_PATH rel "${prefix}" "${dir}")
  if(rel STREQUAL "" OR rel MATCHES "^\\.\\.(/|$)")
    message(FATAL_ERROR "${what}: ${dir} does not lie under ${prefix}; give the folder by hand")
  endif()
  set(${var} ${rel} PARENT_SCOPE)
endfunction()

# vok_install_config(DIR COMPONENT): where the extension program is, in the
# folder a module is loaded from (DIR, relative to the prefix or absolute).
# The prefix is the one given to `cmake --install` (or the packages'), known
# only when it runs: the file is written there and then, into the install's
# manifest like every installed file.
function(vok_install_config dir component)
  if(IS_ABSOLUTE "${dir}")
    set(ini "${dir}/vantrel-oskel.ini")
  else()
    set(ini "\${CMAKE_INSTALL_PREFIX}/${dir}/vantrel-oskel.ini")
  endif()
  # Written under DESTDIR, listed without it, as file(INSTALL) does.
  install(CODE "
    message(STATUS \"Installing: \$ENV{DESTDIR}${ini}\")
    file(WRITE \"\$ENV{DESTDIR}${ini}\" \"[host]\\nprogram=\${CMAKE_INSTALL_PREFIX}/${VOK_FINDERSYNC_INSTALLED}\\n\")
    file(CHMOD \"\$ENV{DESTDIR}${ini}\" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"${ini}\")" COMPONENT ${component})
endfunction()

# vok_register_module(FM TARGETS target... DIRS dir... [SYSTEM_DIRS dir...]
# DESKTOP name [TITLE text] [ENHANCES debian-package]): file manager FM, the
# one of the desktop DESKTOP, has an install component FM of its own, which
# is also the Debian package vantrel-oskel-FM (packaging/packaging.cmake),
# made of TARGETS installed into DIRS (relative to the prefix). SYSTEM_DIRS
# are the folders the file manager itself loads from, which tests may link
# the modules into (hosts/tests/e2e/sandbox.sh puts them on a throw-away
# overlay). TITLE names the file manager to people (default: FM
# capitalised), ENHANCES its Debian package (default: FM).
function(vok_register_module fm)
  cmake_parse_arguments(M "" "TITLE;ENHANCES;DESKTOP" "TARGETS;DIRS;SYSTEM_DIRS" ${ARGN})
  if(NOT M_DESKTOP)
    message(FATAL_ERROR "vok_register_module(${fm}): which desktop's file manager is it (DESKTOP)?")
  endif()
  if(NOT M_TITLE)
    string(SUBSTRING ${fm} 0 1 first)
    string(SUBSTRING ${fm} 1 -1 rest)
    string(TOUPPER ${first} first)
    set(M_TITLE "${first}${rest}")
  endif()
  if(NOT M_ENHANCES)
    set(M_ENHANCES ${fm})
  endif()
  set_property(GLOBAL APPEND PROPERTY VOK_MODULES ${fm})
  set_property(GLOBAL PROPERTY VOK_MODULE_${fm}_TARGETS ${M_TARGETS})
  set_property(GLOBAL APPEND PROPERTY VOK_MODULE_SYSTEM_DIRS ${M_SYSTEM_DIRS})
  vok_install_dirs(${M_DIRS})
  set_property(GLOBAL PROPERTY VOK_MODULE_${fm}_TITLE "${M_TITLE}")
  set_property(GLOBAL PROPERTY VOK_MODULE_${fm}_ENHANCES "${M_ENHANCES}")
  set_property(GLOBAL PROPERTY VOK_MODULE_${fm}_DESKTOP "${M_DESKTOP}")
endfunction()

# vok_install_module(vok-FM DIR SYSTEM_DIR DESKTOP name [TITLE text]
# [ENHANCES debian-package]): the module of file manager FM into DIR (under the
# prefix), with the configuration naming the extension program beside it,
# all in the install component FM (vok_register_module); SYSTEM_DIR is where
# the file manager loads modules from. Anything else the module needs
# installed goes into the same component (`install(... COMPONENT FM)`).
function(vok_install_module target dir system_dir)
  if(NOT target MATCHES "^vok-([a-z0-9]+)$")
    message(FATAL_ERROR "vok_install_module: the module's target is named vok-<file manager>, not ${target}")
  endif()
  set(fm ${CMAKE_MATCH_1})
  install(TARGETS ${target} LIBRARY DESTINATION ${dir} COMPONENT ${fm})
  vok_install_config(${dir} ${fm})
  vok_register_module(${fm} TARGETS ${target} DIRS ${dir} SYSTEM_DIRS ${system_dir} ${ARGN})
  set_property(GLOBAL APPEND PROPERTY VOK_MODULE_WAYS "${fm}\tlink\t${dir}\t${system_dir}")
endfunction()

# vok_gtk_module(FM NAME DESKTOP PACKAGE TOOLKIT SOURCE): the module of a
# file manager of the GTK family (Nautilus, Caja, Nemo), built when its
# extension library is found, and installed into the folder the file manager
# loads them from, rebased onto the install prefix.
function(vok_gtk_module fm name desktop package toolkit source)
  string(TOUPPER ${fm} var)
  pkg_check_modules(VOK_${var} IMPORTED_TARGET ${package} ${toolkit})
  if(NOT VOK_${var}_FOUND)
    message(STATUS "hosts: ${package} or ${toolkit} not found; no ${name} module")
    return()
  endif()
  pkg_get_variable(system_dir ${package} extensiondir)
  pkg_get_variable(system_prefix ${package} prefix)
  vok_rebase_dir(default_dir ${system_dir} ${system_prefix} "${package}'s extensiondir")
  set(VOK_${var}_MODULE_DIR ${default_dir} CACHE STRING
      "Where the ${name} module goes: relative to the install prefix (default: ${name}'s own folder), or absolute")
  add_library(vok-${fm} MODULE ${source})
  target_link_libraries(vok-${fm} PRIVATE vokhost_core PkgConfig::VOK_${var})
  set_target_properties(vok-${fm} PROPERTIES PREFIX "lib" OUTPUT_NAME "vok-oskel-${fm}")
  vok_install_module(vok-${fm} ${VOK_${var}_MODULE_DIR} ${system_dir} TITLE ${name} DESKTOP ${desktop})
endfunction()
