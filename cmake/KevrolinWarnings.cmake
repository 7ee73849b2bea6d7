# High warning level for the project's own targets (not for third-party code).
function(kv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
  if(KV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Qt's forms found from any feature folder of a target: its own folder and each
# folder that holds one of `forms`.
function(kv_form_search_paths target)
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(form ${ARGN})
    get_filename_component(dir ${form} DIRECTORY)
    list(APPEND dirs ${dir})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  set_target_properties(${target} PROPERTIES AUTOUIC_SEARCH_PATHS "${dirs}")
endfunction()
