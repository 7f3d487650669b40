# How long the simulated camera takes to synthesise a frame: the default
# chip, and a 61-megapixel chip configured in its settings.
if(NOT TARGET benchmark::benchmark)
  find_package(benchmark REQUIRED)
endif()
add_executable(bench_simulator ${CMAKE_CURRENT_LIST_DIR}/bench_simulator.cpp)
target_link_libraries(bench_simulator PRIVATE vantry::simulator_model benchmark::benchmark)
