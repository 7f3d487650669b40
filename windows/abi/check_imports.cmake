# Fails when the DLL imports one of the libraries in FORBIDDEN (a
# comma-separated list, any case): Windows refuses to load a DLL whose
# imports it lacks, so what only some versions have is looked up at run time.
# cmake -DREADOBJ=llvm-readobj -DDLL=x.dll -DFORBIDDEN=a.dll,b.dll -P check_imports.cmake
cmake_policy(SET CMP0057 NEW)
execute_process(COMMAND ${READOBJ} --coff-imports ${DLL}
  OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${READOBJ} could not read ${DLL}")
endif()
string(REGEX MATCHALL "Name: [^\n]*\\.[dD][lL][lL]" lines "${dump}")
set(imported)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^Name: *" "" name "${line}")
  string(TOLOWER "${name}" name)
  list(APPEND imported "${name}")
endforeach()
if(NOT imported)
  message(FATAL_ERROR "no imports found in ${DLL}: not a DLL llvm-readobj reads as expected")
endif()
string(TOLOWER "${FORBIDDEN}" forbidden)
string(REPLACE "," ";" forbidden "${forbidden}")
foreach(library IN LISTS forbidden)
  if(library IN_LIST imported)
    message(FATAL_ERROR "${DLL} imports ${library}, which older Windows does not have")
  endif()
endforeach()
message(STATUS "${DLL} imports ${imported}")
