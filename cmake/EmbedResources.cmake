# tessel_add_resources(target name=file ...): links the named files into the module as its
# resources of type "DATA": a generated .rc on Windows, a generated table elsewhere.
function(tessel_add_resources target)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  set(pairs "")
  set(files "")
  foreach(pair IN LISTS ARGN)
    string(REPLACE "=" ";" parts "${pair}")
    list(GET parts 0 name)
    list(GET parts 1 file)
    list(APPEND pairs "${name}=${file}")
    list(APPEND files "${file}")
  endforeach()
  if(WIN32)
    # FindResource reads the module itself: nothing to add when there are no resources
    # (windres refuses an empty script).
    if(NOT pairs)
      return()
    endif()
    set(generated ${out}.rc)
  else()
    set(generated ${out}.cpp)
  endif()
  string(REPLACE ";" "|" pair_arg "${pairs}")
  add_custom_command(OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} "-DPAIRS=${pair_arg}" -DOUT=${generated} -DWINDOWS=${WIN32}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedResourcesScript.cmake
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/EmbedResourcesScript.cmake
    COMMENT "Embedding resources of ${target}" VERBATIM)
  # windres does not report the files a script includes: rebuild when any of them changes.
  set_source_files_properties(${generated} PROPERTIES OBJECT_DEPENDS "${files}")
  target_sources(${target} PRIVATE ${generated})
endfunction()
