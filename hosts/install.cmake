# Installing the hosts: each module into its file manager's extension folder
# (created when missing) with a configuration naming the extension program
# under the prefix of this install, and the badge images as themed emblem
# icons. `cmake --build <build> --target uninstall` removes what was installed.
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

# vok_install_config(DIR COMPONENT): where the extension program is, in the
# folder a module is loaded from. The prefix is the one given to
# `cmake --install` (or the packages'), known only when it runs; the file is
# made under a name of this run's own, as installs to other prefixes may run
# at the same time.
function(vok_install_config dir component)
  set(ini ${CMAKE_CURRENT_BINARY_DIR}/vantrel-oskel)
  install(CODE "
    string(RANDOM LENGTH 16 _vok_run)
    set(_vok_ini \"${ini}-\${_vok_run}.ini\")
    file(WRITE \"\${_vok_ini}\" \"[host]\\nprogram=\${CMAKE_INSTALL_PREFIX}/${VOK_FINDERSYNC_INSTALLED}\\n\")
    file(INSTALL DESTINATION \"${dir}\" TYPE FILE RENAME vantrel-oskel.ini FILES \"\${_vok_ini}\")
    file(REMOVE \"\${_vok_ini}\")" COMPONENT ${component})
  set_property(GLOBAL APPEND PROPERTY VOK_MODULE_DIRS ${dir})
endfunction()

# vok_register_module(FM [TITLE text] [ENHANCES debian-package]): file
# manager FM has an install component FM of its own, which is also the Debian
# package vantrel-oskel-FM (packaging/packaging.cmake). TITLE names the file
# manager to people (default: FM capitalised), ENHANCES its Debian package
# (default: FM).
function(vok_register_module fm)
  cmake_parse_arguments(M "" "TITLE;ENHANCES" "" ${ARGN})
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
  set_property(GLOBAL PROPERTY VOK_MODULE_${fm}_TITLE "${M_TITLE}")
  set_property(GLOBAL PROPERTY VOK_MODULE_${fm}_ENHANCES "${M_ENHANCES}")
endfunction()

# vok_install_module(vok-FM DIR [TITLE text] [ENHANCES debian-package]): the
# module of file manager FM into DIR, where the extension program is beside
# it, all in the install component FM (vok_register_module). Anything else
# the module needs installed goes into the same component
# (`install(... COMPONENT FM)`).
function(vok_install_module target dir)
  if(NOT target MATCHES "^vok-([a-z0-9]+)$")
    message(FATAL_ERROR "vok_install_module: the module's target is named vok-<file manager>, not ${target}")
  endif()
  set(fm ${CMAKE_MATCH_1})
  install(TARGETS ${target} LIBRARY DESTINATION ${dir} COMPONENT ${fm})
  vok_install_config(${dir} ${fm})
  vok_register_module(${fm} ${ARGN})
endfunction()

# vok_gtk_module(FM NAME PACKAGE TOOLKIT SOURCE): the module of a file manager
# of the GTK family (Nautilus, Caja, Nemo), built when its extension library
# is found, and installed into the folder the file manager loads them from.
function(vok_gtk_module fm name package toolkit source)
  string(TOUPPER ${fm} var)
  pkg_check_modules(VOK_${var} IMPORTED_TARGET ${package} ${toolkit})
  if(NOT VOK_${var}_FOUND)
    message(STATUS "hosts: ${package} or ${toolkit} not found; no ${name} module")
    return()
  endif()
  pkg_get_variable(default_dir ${package} extensiondir)
  set(VOK_${var}_EXTENSIONDIR ${default_dir} CACHE PATH "Where ${name} loads its extensions")
  add_library(vok-${fm} MODULE ${source})
  target_link_libraries(vok-${fm} PRIVATE vokhost_core PkgConfig::VOK_${var})
  set_target_properties(vok-${fm} PROPERTIES PREFIX "lib" OUTPUT_NAME "vok-oskel-${fm}")
  vok_install_module(vok-${fm} ${VOK_${var}_EXTENSIONDIR} TITLE ${name})
endfunction()
