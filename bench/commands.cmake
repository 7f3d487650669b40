# A host command as a whole process against an empty C++ program.
add_executable(bench_empty_program ${CMAKE_CURRENT_SOURCE_DIR}/empty_program.cpp)
add_executable(bench_commands ${CMAKE_CURRENT_SOURCE_DIR}/bench_commands.cpp)
add_dependencies(bench_commands bench_empty_program vantry-host regsvr Vantry Tincture VantrySimulator DriverHelperChooser)
