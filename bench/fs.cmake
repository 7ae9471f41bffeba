# File system layer: HNFile::copy beside a read/write loop and cp, HNDir::browse
# beside an in-process readdir walk and find.
vok_add_bench(bench_fs SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_fs.cpp LIBS basestd vok_testing)
