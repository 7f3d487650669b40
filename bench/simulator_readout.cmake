# A frame read out of the simulated camera through the camera client,
# against the bare conversion, with the peak memory.
add_executable(bench_simulator_readout ${CMAKE_CURRENT_LIST_DIR}/bench_simulator_readout.cpp)
target_include_directories(bench_simulator_readout PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(bench_simulator_readout PRIVATE vantry::plugin_internals)
