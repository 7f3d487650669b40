find_package(GTest REQUIRED)

# vantry_add_test(name SOURCES ... [LIBS ...] [CONCURRENCY] [TIMEOUT s])
# One GoogleTest executable, registered with CTest. Every test gets a
# registry of its own in the build tree, so no test ever touches a real
# user's settings. CONCURRENCY marks the tests that the ThreadSanitizer run
# executes.
function(vantry_add_test name)
  cmake_parse_arguments(T "CONCURRENCY" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  set(registry_dir ${CMAKE_BINARY_DIR}/test-registry)
  file(MAKE_DIRECTORY ${registry_dir})
  set(labels unit)
  if(T_CONCURRENCY)
    list(APPEND labels concurrency)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "PLATFORM_REGISTRY=${registry_dir}/${name}.sqlite3;VANTRY_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
    LABELS "${labels}"
    TIMEOUT ${T_TIMEOUT})
endfunction()
