# VOKFinderSync, the extension program, and its place in the application
# bundle. The build tree holds it in the same bundle layout as the install
# (VOKFinderSync.appex/Contents/MacOS/VOKFinderSync beside Contents/Resources),
# so the program finds its resources relative to itself in both.
set(VOK_APPEX_BUILD ${CMAKE_CURRENT_BINARY_DIR}/VOKFinderSync.appex/Contents)
set(VOK_APPEX_INSTALL ${VOK_APP_INSTALL}/Contents/PlugIns/VOKFinderSync.appex/Contents)

add_executable(VOKFinderSync ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(VOKFinderSync PRIVATE vokfindersync_core agent_bridge platform)
set_target_properties(VOKFinderSync PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VOK_APPEX_BUILD}/MacOS)

# Resources are linked, not copied, so an edited image or string table is
# seen without a rebuild.
file(MAKE_DIRECTORY ${VOK_APPEX_BUILD})
file(CREATE_LINK ${CMAKE_CURRENT_LIST_DIR}/Resources ${VOK_APPEX_BUILD}/Resources SYMBOLIC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/Info.plist ${VOK_APPEX_BUILD}/Info.plist @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/VOKFinderSync.entitlements
               ${VOK_APPEX_BUILD}/VOKFinderSync.entitlements COPYONLY)

install(TARGETS VOKFinderSync RUNTIME DESTINATION ${VOK_APPEX_INSTALL}/MacOS COMPONENT extension)
install(FILES ${VOK_APPEX_BUILD}/Info.plist ${CMAKE_CURRENT_LIST_DIR}/VOKFinderSync.entitlements
        DESTINATION ${VOK_APPEX_INSTALL} COMPONENT extension)
# The images are drawn by a script kept beside them; the bundle takes only
# what the extension loads.
install(DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/Resources/ DESTINATION ${VOK_APPEX_INSTALL}/Resources
        COMPONENT extension FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ PATTERN "*.py" EXCLUDE)
file(GLOB _vok_lproj RELATIVE ${CMAKE_CURRENT_LIST_DIR}/Resources ${CMAKE_CURRENT_LIST_DIR}/Resources/*.lproj)
list(TRANSFORM _vok_lproj PREPEND ${VOK_APPEX_INSTALL}/Resources/)
vok_install_dirs(${VOK_APPEX_INSTALL}/MacOS ${VOK_APPEX_INSTALL}/Resources ${_vok_lproj})
