# Compiler and linker settings that every target of the project gets:
# warnings, unloadable shared libraries, and the chosen sanitizers. They are
# given per target, never through the directory-wide option lists, so that
# a target added from outside (a find module, an imported library) keeps its
# own.

# vantry_target_build_settings(target)
# Puts the project's settings in front of the target's own options, so that
# a target can still take one back (-fno-sanitize=vptr where the type
# information lives in a library it does not link).
function(vantry_target_build_settings target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
    return()
  endif()
  get_target_property(imported ${target} IMPORTED)
  if(imported)
    return()
  endif()

  set(compile -Wall -Wextra
    # Unique symbols would pin a shared library in memory; libraries must
    # unload (and run their static destructors) when they are freed.
    $<$<COMPILE_LANGUAGE:CXX>:-fno-gnu-unique>)
  set(link)
  if(VANTRY_WERROR)
    list(APPEND compile -Werror)
  endif()
  if(VANTRY_SANITIZE STREQUAL "address")
    list(APPEND compile -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    list(APPEND link -fsanitize=address,undefined)
  elseif(VANTRY_SANITIZE STREQUAL "thread")
    list(APPEND compile -fsanitize=thread -fno-omit-frame-pointer)
    list(APPEND link -fsanitize=thread)
  endif()

  get_target_property(own_compile ${target} COMPILE_OPTIONS)
  if(NOT own_compile)
    set(own_compile)
  endif()
  set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS ${compile} ${own_compile})
  if(link AND type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
    get_target_property(own_link ${target} LINK_OPTIONS)
    if(NOT own_link)
      set(own_link)
    endif()
    set_property(TARGET ${target} PROPERTY LINK_OPTIONS ${link} ${own_link})
  endif()
endfunction()

# vantry_build_settings_for_tree(dir)
# Gives the settings to every target defined in dir and the folders below
# it. Called once, after every folder has been added.
function(vantry_build_settings_for_tree dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    vantry_target_build_settings(${target})
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    vantry_build_settings_for_tree(${subdir})
  endforeach()
endfunction()
