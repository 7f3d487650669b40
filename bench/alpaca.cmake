# The Alpaca camera driver's read-out of a 16 MP frame over loopback from
# vantry-alpaca's server code, against a plain loopback socket plus the bare
# conversion.
add_executable(bench_alpaca ${CMAKE_CURRENT_LIST_DIR}/bench_alpaca.cpp)
target_link_libraries(bench_alpaca PRIVATE vantry::alpaca_client vantry::alpaca_server vantry::plugin_internals
                      vantry::test_support)
