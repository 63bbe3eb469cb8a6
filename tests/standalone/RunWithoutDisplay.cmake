# Starts the Standalone app with no X display to connect to, once with DISPLAY unset and
# once with DISPLAY naming a display that no server runs, and passes only when each run
# exits by itself with a small non-zero status (not a signal, not a time-out) and prints
# why on stderr.
#   cmake -DAPP=exe -DWORK=folder -P RunWithoutDisplay.cmake

# A fresh home: the app must not read or leave settings in the user's.
file (REMOVE_RECURSE "${WORK}")
file (MAKE_DIRECTORY "${WORK}/home")
set (ENV{HOME} "${WORK}/home")
unset (ENV{WAYLAND_DISPLAY})

# A display number with no server: neither a lock file nor a socket of an X server there.
set (unusedDisplay 7301)
while (EXISTS "/tmp/.X${unusedDisplay}-lock" OR EXISTS "/tmp/.X11-unix/X${unusedDisplay}")
    math (EXPR unusedDisplay "${unusedDisplay} + 1")
endwhile ()

set (failures 0)
set (runs 0)

foreach (display IN ITEMS "" ":${unusedDisplay}")
    if (display STREQUAL "")
        # Xlib falls back to :0 when DISPLAY is unset; a machine with a server there has a display.
        if (EXISTS "/tmp/.X11-unix/X0")
            message ("skipped the run with DISPLAY unset: an X server listens on :0 here")
            continue ()
        endif ()

        unset (ENV{DISPLAY})
        set (what "DISPLAY unset")
    else ()
        set (ENV{DISPLAY} "${display}")
        set (what "DISPLAY=${display}")
    endif ()

    math (EXPR runs "${runs} + 1")

    execute_process (COMMAND "${APP}"
                     RESULT_VARIABLE result
                     OUTPUT_VARIABLE output
                     ERROR_VARIABLE errors
                     TIMEOUT 60)

    message ("${what}: exit status '${result}'\n  stdout: ${output}\n  stderr: ${errors}")

    # A signal or a time-out gives a text, not a number; 128 and above is a shell's signal code.
    if (NOT result MATCHES "^[0-9]+$" OR result EQUAL 0 OR result GREATER_EQUAL 128)
        message ("FAILED (${what}): the app must exit by itself with an error status, not '${result}'")
        math (EXPR failures "${failures} + 1")
    endif ()

    if (NOT errors MATCHES "cannot open its window" OR NOT errors MATCHES "display")
        message ("FAILED (${what}): stderr does not say that there is no display to open the window on")
        math (EXPR failures "${failures} + 1")
    endif ()
endforeach ()

if (failures GREATER 0)
    message (FATAL_ERROR "${failures} checks failed")
endif ()

message ("${runs} passed, 0 failed")
