# Creates the Wine prefix the Windows tests run in, once (run with cmake -P, WINEPREFIX set).
# Mono and Gecko are not needed by console tests: skipping them keeps wineboot quiet and quick.
if(EXISTS "$ENV{WINEPREFIX}/system.reg")
  return()
endif()
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
execute_process(COMMAND wineboot -i RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND wineserver -w)
if(NOT result EQUAL 0 OR NOT EXISTS "$ENV{WINEPREFIX}/system.reg")
  message(FATAL_ERROR "wineboot could not create the prefix $ENV{WINEPREFIX} (${result})")
endif()
