# Fuzz targets of the platform stand-in: the mount table and the .strings
# reader.
vok_add_fuzzer(fuzz_platform_strings SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_platform_strings.cpp LIBS platform)
vok_add_fuzzer(fuzz_platform_mounts SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_platform_mounts.cpp LIBS platform)
