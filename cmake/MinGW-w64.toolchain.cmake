# Cross-builds the 64-bit Windows plug-in on Linux with MinGW-w64 (posix thread model, so
# std::thread and std::mutex are there). Everything is linked statically: the .vst3 and the
# test host need no MinGW DLLs, only Windows' own.
#
# Libraries come from the MinGW root and from the project's own prefix of static MinGW
# libraries (BRINDLEWAVE_MINGW_PREFIX, made by scripts/build-mingw-libraries).

set (CMAKE_SYSTEM_NAME Windows)
set (CMAKE_SYSTEM_PROCESSOR x86_64)

set (mingwTriple x86_64-w64-mingw32)

set (CMAKE_C_COMPILER ${mingwTriple}-gcc-posix)
set (CMAKE_CXX_COMPILER ${mingwTriple}-g++-posix)
set (CMAKE_RC_COMPILER ${mingwTriple}-windres)
find_program (CMAKE_AR ${mingwTriple}-gcc-ar-posix REQUIRED)
find_program (CMAKE_RANLIB ${mingwTriple}-gcc-ranlib-posix REQUIRED)

# try_compile projects read this file again: hand the prefix on to them.
list (APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BRINDLEWAVE_MINGW_PREFIX)

set (CMAKE_FIND_ROOT_PATH /usr/${mingwTriple} ${BRINDLEWAVE_MINGW_PREFIX})
set (CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set (CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set (CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set (CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set (CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# A release carries no symbol table, as an MSVC release build would not.
set (CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
set (CMAKE_SHARED_LINKER_FLAGS_RELEASE_INIT "-s")
set (CMAKE_MODULE_LINKER_FLAGS_RELEASE_INIT "-s")

# A cross build does not search the native package folders, so JUCE's CMake package (which
# brings the native juceaide with it) is named directly: the folder that Debian's
# juce-modules-source installs its JUCEConfig.cmake into.
if (NOT JUCE_DIR)
    execute_process (COMMAND dpkg-query -L juce-modules-source
                     OUTPUT_VARIABLE juceFiles
                     ERROR_QUIET)
    string (REGEX MATCH "[^\n]*/JUCEConfig\\.cmake" juceConfig "${juceFiles}")

    if (juceConfig)
        get_filename_component (juceConfigDir "${juceConfig}" DIRECTORY)
        set (JUCE_DIR "${juceConfigDir}" CACHE PATH "The folder of JUCEConfig.cmake")
    endif ()
endif ()
