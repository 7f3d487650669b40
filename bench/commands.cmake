# A host command as a whole process against an empty C++ program.
add_executable(bench_empty_program ${CMAKE_CURRENT_SOURCE_DIR}/empty_program.cpp)
# The same with the C++ runtime and SQLite loaded: what any host command
# pays before its own code.
add_executable(bench_empty_program_with_libraries ${CMAKE_CURRENT_SOURCE_DIR}/empty_program_with_libraries.cpp)
pkg_check_modules(BENCH_SQLITE REQUIRED IMPORTED_TARGET sqlite3)
target_link_libraries(bench_empty_program_with_libraries PRIVATE PkgConfig::BENCH_SQLITE)
add_executable(bench_commands ${CMAKE_CURRENT_SOURCE_DIR}/bench_commands.cpp)
add_dependencies(bench_commands bench_empty_program bench_empty_program_with_libraries vantry-host regsvr Vantry Tincture VantrySimulator DriverHelperChooser)
