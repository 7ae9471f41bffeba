# File system layer: HNFile::copy beside cp, HNDir::browse beside find.
vok_add_bench(bench_fs SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_fs.cpp LIBS basestd vok_testing)
