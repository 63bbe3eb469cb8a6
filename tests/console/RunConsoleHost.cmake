# Runs the console host and passes only when it exits with 0 and its last line reports
# checks passed and none failed: a host that dies after its checks, or runs none, fails.
#   cmake -DHOST=exe -DPLUGIN=path [-DRENDER=file] -P RunConsoleHost.cmake
set (arguments --plugin "${PLUGIN}")

if (RENDER)
    list (APPEND arguments --write-render "${RENDER}")
endif ()

execute_process (COMMAND "${HOST}" ${arguments}
                 RESULT_VARIABLE result
                 OUTPUT_VARIABLE output
                 ERROR_VARIABLE errors)

message ("${output}${errors}")

if (NOT result EQUAL 0)
    message (FATAL_ERROR "The console host exited with ${result}")
endif ()

if (NOT output MATCHES "(^|\n)[1-9][0-9]* passed, 0 failed\n$")
    message (FATAL_ERROR "The console host did not report its checks as passed")
endif ()
