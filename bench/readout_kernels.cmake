# The readout conversion against the best kernel for the machine and a
# read-only pass, interleaved in one run.
add_executable(bench_readout_kernels ${CMAKE_CURRENT_LIST_DIR}/bench_readout_kernels.cpp)
target_include_directories(bench_readout_kernels PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(bench_readout_kernels PRIVATE vantry::plugin_internals)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/bench_readout_kernels.cpp PROPERTIES COMPILE_OPTIONS "-O3")
