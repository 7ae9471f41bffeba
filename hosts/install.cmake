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

# vok_install_config(DIR COMPONENT): where the extension program is, in the
# folder a module is loaded from. The prefix is the one given to
# `cmake --install`, known only when it runs; the file is made under a name
# of this run's own, as installs to other prefixes may run at the same time.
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

# vok_install_module(TARGET DIR COMPONENT): the module and its configuration,
# in one install component per file manager (one package each).
function(vok_install_module target dir component)
  install(TARGETS ${target} LIBRARY DESTINATION ${dir} COMPONENT ${component})
  vok_install_config(${dir} ${component})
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
  vok_install_module(vok-${fm} ${VOK_${var}_EXTENSIONDIR} ${fm})
endfunction()
