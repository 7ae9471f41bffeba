# HNSys string, number and encoding functions on arbitrary bytes.
vok_add_fuzzer(fuzz_sys_str SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_sys_str.cpp LIBS basestd)
