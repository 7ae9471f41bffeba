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

# vok_install_module(vok-FM DIR [TITLE text] [ENHANCES debian-package]):
# the module of file manager FM into DIR and, beside it, where the extension
# program is; all of it is the install component FM, which is also the
# Debian package vantrel-oskel-FM (packaging/packaging.cmake). TITLE names the
# file manager to people (default: FM capitalised), ENHANCES its Debian
# package (default: FM). Anything else the module needs installed goes into
# the same component (`install(... COMPONENT FM)`).
function(vok_install_module target dir)
  cmake_parse_arguments(M "" "TITLE;ENHANCES" "" ${ARGN})
  if(NOT target MATCHES "^vok-([a-z0-9]+)$")
    message(FATAL_ERROR "vok_install_module: the module's target is named vok-<file manager>, not ${target}")
  endif()
  set(fm ${CMAKE_MATCH_1})
  if(NOT M_TITLE)
    string(SUBSTRING ${fm} 0 1 first)
    string(SUBSTRING ${fm} 1 -1 rest)
    string(TOUPPER ${first} first)
    set(M_TITLE "${first}${rest}")
  endif()
  if(NOT M_ENHANCES)
    set(M_ENHANCES ${fm})
  endif()
  install(TARGETS ${target} LIBRARY DESTINATION ${dir} COMPONENT ${fm})
  # The prefix is the one given to `cmake --install` (or the packages'),
  # known only when it runs.
  set(ini ${CMAKE_CURRENT_BINARY_DIR}/vantrel-oskel.ini)
  install(CODE "
    file(WRITE \"${ini}\" \"[host]\\nprogram=\${CMAKE_INSTALL_PREFIX}/${VOK_FINDERSYNC_INSTALLED}\\n\")
    file(INSTALL DESTINATION \"${dir}\" TYPE FILE FILES \"${ini}\")" COMPONENT ${fm})
  set_property(GLOBAL APPEND PROPERTY VOK_MODULE_DIRS ${dir})
  set_property(GLOBAL APPEND PROPERTY VOK_MODULES ${fm})
  set_property(GLOBAL PROPERTY VOK_MODULE_${fm}_TITLE "${M_TITLE}")
  set_property(GLOBAL PROPERTY VOK_MODULE_${fm}_ENHANCES "${M_ENHANCES}")
endfunction()
