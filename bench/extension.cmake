# One badge refresh tick of the extension over 10,000 remembered items, against
# the scripted bridge: the extension's own cost per item, beside the floor of
# the existence test it makes per item.
if(TARGET vokfindersync_core AND TARGET vokfindersync_fakebridge)
  vok_add_bench(bench_extension SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_extension.cpp
    LIBS vokfindersync_core vokfindersync_fakebridge)
endif()
