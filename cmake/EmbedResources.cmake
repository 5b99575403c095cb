# Resources of type "DATA" for a module: a generated .rc on Windows, a generated table
# elsewhere. Each module has exactly one resource table, so the calls for a target only
# collect names and files; the table is written once, at the end of the directory.
#
# tessel_add_resources(target name=file ...)   the named files
# tessel_add_catalogue(target)                 the generated artwork and factory presets

function(tessel_add_resources target)
  set_property(TARGET ${target} APPEND PROPERTY TESSEL_RESOURCE_PAIRS ${ARGN})
  _tessel_embed_once(${target})
endfunction()

function(tessel_add_catalogue target)
  set_property(TARGET ${target} PROPERTY TESSEL_RESOURCE_CATALOGUE ON)
  add_dependencies(${target} tessel_catalogue)
  if(NOT WIN32)
    target_link_libraries(${target} PRIVATE tessel_catalogue_data)
  endif()
  _tessel_embed_once(${target})
endfunction()

function(_tessel_embed_once target)
  get_property(scheduled TARGET ${target} PROPERTY TESSEL_RESOURCES_SCHEDULED)
  if(NOT scheduled)
    set_property(TARGET ${target} PROPERTY TESSEL_RESOURCES_SCHEDULED ON)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _tessel_embed_resources [[${target}]])")
  endif()
endfunction()

function(_tessel_embed_resources target)
  get_property(pairs TARGET ${target} PROPERTY TESSEL_RESOURCE_PAIRS)
  get_property(catalogue TARGET ${target} PROPERTY TESSEL_RESOURCE_CATALOGUE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  set(files "")
  foreach(pair IN LISTS pairs)
    string(REPLACE "=" ";" parts "${pair}")
    list(GET parts 1 file)
    list(APPEND files "${file}")
  endforeach()
  set(catalogue_file "")
  if(catalogue)
    set(catalogue_file ${TESSEL_CATALOGUE_DIR}/catalogue.h)
  endif()
  if(WIN32)
    # FindResource reads the module itself: nothing to add when there are no resources
    # (windres refuses an empty script).
    if(NOT pairs AND NOT catalogue)
      return()
    endif()
    set(generated ${out}.rc)
    if(catalogue)
      set(catalogue_file ${TESSEL_CATALOGUE_DIR}/catalogue.rc)
      # windres does not report the files a script includes: rebuild when any of them changes.
      list(APPEND files ${TESSEL_CATALOGUE_DIR}/catalogue.stamp)
    endif()
  else()
    set(generated ${out}.cpp)
  endif()
  string(REPLACE ";" "|" pair_arg "${pairs}")
  add_custom_command(OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} "-DPAIRS=${pair_arg}" -DOUT=${generated} -DWINDOWS=${WIN32}
            "-DCATALOGUE=${catalogue_file}"
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedResourcesScript.cmake
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/EmbedResourcesScript.cmake
    COMMENT "Embedding resources of ${target}" VERBATIM)
  set_source_files_properties(${generated} PROPERTIES OBJECT_DEPENDS "${files}")
  target_sources(${target} PRIVATE ${generated})
endfunction()
