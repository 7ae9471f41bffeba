# Installing the hosts: each module into its file manager's extension folder
# (created when missing) with a configuration naming the extension program
# under the prefix of this install, and the badge images as themed emblem
# icons. `cmake --build <build> --target uninstall` removes what was installed.
set(VOK_RESOURCES ${PROJECT_SOURCE_DIR}/MacFinderSync/VOKFinderSync/Resources)
set(VOK_ICON_THEME share/icons/hicolor)

# The images at each scale: NAME.png is 16x16, NAME@2x.png 32x32.
foreach(image parprot protupd protout)
  install(FILES ${VOK_RESOURCES}/${image}.png DESTINATION ${VOK_ICON_THEME}/16x16/emblems RENAME emblem-vok-${image}.png)
  install(FILES ${VOK_RESOURCES}/${image}@2x.png DESTINATION ${VOK_ICON_THEME}/32x32/emblems
          RENAME emblem-vok-${image}.png)
endforeach()
install(FILES ${VOK_RESOURCES}/menuicon.png DESTINATION ${VOK_ICON_THEME}/16x16/apps RENAME vok-menuicon.png)
install(FILES ${VOK_RESOURCES}/menuicon@2x.png DESTINATION ${VOK_ICON_THEME}/32x32/apps RENAME vok-menuicon.png)

# vok_install_module(TARGET DIR): the module and, beside it, where the
# extension program is. The prefix is the one given to `cmake --install`,
# known only when it runs.
function(vok_install_module target dir)
  install(TARGETS ${target} LIBRARY DESTINATION ${dir})
  set(ini ${CMAKE_CURRENT_BINARY_DIR}/vantrel-oskel.ini)
  install(CODE "
    file(WRITE \"${ini}\" \"[host]\\nprogram=\${CMAKE_INSTALL_PREFIX}/${VOK_FINDERSYNC_INSTALLED}\\n\")
    file(INSTALL DESTINATION \"${dir}\" TYPE FILE FILES \"${ini}\")")
  set_property(GLOBAL APPEND PROPERTY VOK_MODULE_DIRS ${dir})
endfunction()
