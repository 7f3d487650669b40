# vantry-alpaca's image path against a plain loopback socket: a 16 MP frame
# as imagebytes and as JSON.
add_executable(bench_alpaca_server ${CMAKE_CURRENT_LIST_DIR}/bench_alpaca_server.cpp)
target_link_libraries(bench_alpaca_server PRIVATE vantry::alpaca_server vantry::test_support)
