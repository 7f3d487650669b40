# Fails unless the DLL exports exactly the names in EXPECTED (a
# comma-separated list), undecorated.
# cmake -DREADOBJ=llvm-readobj -DDLL=x.dll -DEXPECTED=a,b -P check_exports.cmake
execute_process(COMMAND ${READOBJ} --coff-exports ${DLL}
  OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${READOBJ} could not read ${DLL}")
endif()
string(REGEX MATCHALL "Name: [^\n]*" lines "${dump}")
set(names)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^Name: *" "" name "${line}")
  string(STRIP "${name}" name)
  if(NOT name STREQUAL "")
    list(APPEND names "${name}")
  endif()
endforeach()
list(SORT names)
string(REPLACE "," ";" expected "${EXPECTED}")
list(SORT expected)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "${DLL} exports [${names}], expected [${expected}]")
endif()
message(STATUS "${DLL} exports ${names}")
