# Tunables text reader: any bytes as KEY = VALUE text.
vok_add_fuzzer(fuzz_tunables SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_tunables.cpp LIBS basestd)
