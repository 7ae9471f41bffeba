# Log throughput: HNLog through its default callback beside unbuffered fprintf.
vok_add_bench(bench_log SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_log.cpp LIBS basestd)
