# Debian packages, one per install component, made by CPack from the install
# rules (`bash scripts/package.sh` builds them; docs/packaging.md):
#   vantrel-oskel         extension: the application bundle with the extension,
#                         the emblem icons
#   vantrel-oskel-FM      FM: one per file-manager module (vok_install_module)
#   vantrel-oskel-tools   tools: vok-finder, vok-agentctl, vok-agent-sim and
#                         their man pages
# The version is VOK_VERSION (cmake/version.cmake). The extension recommends
# the modules (the first one apt can get). Dependencies come from the binaries
# (dpkg-shlibdeps), and a module's on the extension from CPack's component
# dependencies. No maintainer scripts: the icon theme's cache is refreshed by
# the dpkg trigger of gtk-update-icon-cache on /usr/share/icons/hicolor, and
# file managers load modules by looking into their folder when they start.
set(VOK_DEB_NAME vantrel-oskel)
get_property(VOK_DEB_MODULES GLOBAL PROPERTY VOK_MODULES)

# Every install rule belongs to one of these; scripts/package.sh fails when
# one installs outside them, so nothing is left out of the packages unseen.
set(CPACK_COMPONENTS_ALL extension tools ${VOK_DEB_MODULES})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VOK_DEB_NAME})
set(CPACK_PACKAGE_VENDOR "Vantrel")
set(CPACK_PACKAGE_VERSION ${VOK_VERSION})
set(CPACK_PACKAGE_CONTACT "Vantrel Oskel developers <oskel-dev@vantrel.example>")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE ${VOK_DEB_NAME})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# The modules' folders are absolute and the modules' configuration names the
# extension under CMAKE_INSTALL_PREFIX: the staging install keeps the real
# prefix and goes under DESTDIR.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack-options.cmake)

# The extension is of no use without a module, and which one depends on the
# desktop: it recommends them all as alternatives, Nautilus's first (the
# desktop Debian installs by default). One already installed, or given in
# the same apt-get command, satisfies it; a module package costs only its
# file manager's extension library, not the file manager.
set(_vok_recommends "")
set(_vok_which "")
foreach(fm ${VOK_DEB_MODULES})
  get_property(title GLOBAL PROPERTY VOK_MODULE_${fm}_TITLE)
  get_property(desktop GLOBAL PROPERTY VOK_MODULE_${fm}_DESKTOP)
  list(APPEND _vok_recommends ${VOK_DEB_NAME}-${fm})
  list(APPEND _vok_which " - ${VOK_DEB_NAME}-${fm}: ${title} (${desktop})")
endforeach()
list(JOIN _vok_recommends " | " _vok_recommends)
list(JOIN _vok_which "\n" _vok_which)
set(CPACK_DEBIAN_EXTENSION_PACKAGE_NAME ${VOK_DEB_NAME})
set(CPACK_DEBIAN_EXTENSION_PACKAGE_RECOMMENDS "${_vok_recommends}")
set(CPACK_DEBIAN_EXTENSION_DESCRIPTION "file-manager badges and menu of the Vantrel Oskel backup
The VOKFinderSync extension asks the local Vantrel Oskel backup agent which
files and folders it protects, and tells its host which badge each one shows
(Protected, Modified, Folder Protected) and which actions the product's menu
offers. It comes in its application bundle, VOKSyncShell, with the badges as
emblem icons of the icon theme.
.
A file manager shows it through its module; install the one of your
desktop's file manager:
${_vok_which}
The command-line tools are in vantrel-oskel-tools.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${VOK_DEB_NAME}-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "${VOK_DEB_NAME} (= ${VOK_VERSION})")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "command-line tools of the Vantrel Oskel file-manager extension
vok-finder plays the file manager for the extension in a terminal: badges
beside file names, menus and actions. vok-agentctl asks the backup agent
directly. vok-agent-sim is a simulated backup agent for trying both without
the real one. Their documents are in /usr/share/doc/vantrel-oskel-tools.")

foreach(fm ${VOK_DEB_MODULES})
  string(TOUPPER ${fm} FM)
  get_property(title GLOBAL PROPERTY VOK_MODULE_${fm}_TITLE)
  get_property(enhances GLOBAL PROPERTY VOK_MODULE_${fm}_ENHANCES)
  set(CPACK_DEBIAN_${FM}_PACKAGE_NAME ${VOK_DEB_NAME}-${fm})
  set(CPACK_COMPONENT_${FM}_DEPENDS extension)
  set(CPACK_DEBIAN_${FM}_PACKAGE_ENHANCES ${enhances})
  set(CPACK_DEBIAN_${FM}_DESCRIPTION "Vantrel Oskel badges and menu in ${title}
The module loads into ${title}, starts the Vantrel Oskel extension and shows
its badges as emblems on files and folders and its menu in the context menu.
${title} loads it when it starts: quit it and start it again after
installing.")
endforeach()

# Each package's Debian documentation: the copyright and a changelog naming
# this version. Packages only: `cmake --install` leaves them out.
string(TIMESTAMP VOK_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(VOK_DEB_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog)
file(WRITE ${VOK_DEB_CHANGELOG} "${VOK_DEB_NAME} (${VOK_VERSION}) unstable; urgency=medium

  * Vantrel Oskel ${VOK_VERSION}.

 -- ${CPACK_PACKAGE_CONTACT}  ${VOK_DEB_DATE}
")
find_program(VOK_GZIP gzip REQUIRED)
execute_process(COMMAND ${VOK_GZIP} -9nkf ${VOK_DEB_CHANGELOG} COMMAND_ERROR_IS_FATAL ANY)
foreach(component ${CPACK_COMPONENTS_ALL})
  string(TOUPPER ${component} COMPONENT)
  set(doc share/doc/${CPACK_DEBIAN_${COMPONENT}_PACKAGE_NAME})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${VOK_DEB_CHANGELOG}.gz DESTINATION ${doc}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
  vok_install_dirs(${doc})
endforeach()

include(CPack)
