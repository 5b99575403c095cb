# lilv loads the bundle without a word on its standard error (lv2info, with LV2_PATH the
# bundle's folder alone), finds its 56 ports and 15 presets, and the Turtle passes the LV2
# vocabulary's checks (lv2_validate).
#   cmake -DBUNDLE_DIR=... -P Lv2Info.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -E env LV2_PATH=${BUNDLE_DIR} lv2info urn:zorv-audio:tessel
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "lv2info: status ${status}, standard error:\n${err}")
endif()
string(REGEX MATCHALL "\n\tPort [0-9]+:" ports "${out}")
list(LENGTH ports port_count)
string(REGEX MATCH "Presets: *\n((\t +[^\n]+\n)+)" presets "${out}")
string(REGEX MATCHALL "\n" preset_lines "${CMAKE_MATCH_1}")
list(LENGTH preset_lines preset_count)
if(NOT port_count EQUAL 56 OR NOT preset_count EQUAL 15 OR NOT out MATCHES "Tessel Emulation")
  message(FATAL_ERROR "lv2info found ${port_count} ports and ${preset_count} presets:\n${out}")
endif()
file(GLOB turtle ${BUNDLE_DIR}/tessel.lv2/*.ttl)
execute_process(COMMAND lv2_validate ${turtle} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT "${out}${err}" MATCHES "Found 0 errors")
  message(FATAL_ERROR "lv2_validate: status ${status}\n${out}${err}")
endif()
message(STATUS "lv2info: ${port_count} ports, ${preset_count} presets; lv2_validate: no errors")
