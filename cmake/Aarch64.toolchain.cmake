# Cross-builds the DSP library and its tests for 64-bit ARM Linux with Debian's
# g++-aarch64-linux-gnu; the tests run under qemu-aarch64. GoogleTest and libebur128 are
# Debian's arm64 packages installed beside the native ones (multiarch: their libraries in
# /usr/lib/aarch64-linux-gnu, their headers in /usr/include, which the cross compiler
# searches after its own).

set (CMAKE_SYSTEM_NAME Linux)
set (CMAKE_SYSTEM_PROCESSOR aarch64)

set (crossTriple aarch64-linux-gnu)
set (CMAKE_LIBRARY_ARCHITECTURE ${crossTriple})

set (CMAKE_C_COMPILER ${crossTriple}-gcc)
set (CMAKE_CXX_COMPILER ${crossTriple}-g++)
find_program (CMAKE_AR ${crossTriple}-gcc-ar REQUIRED)
find_program (CMAKE_RANLIB ${crossTriple}-gcc-ranlib REQUIRED)

# The cross toolchain's own root, then the multiarch folders of the arm64 packages. Programs
# (pkg-config, the JUCE tools) are the build machine's.
set (CMAKE_FIND_ROOT_PATH /usr/${crossTriple} /)
set (CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set (CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the arm64 packages' .pc files only.
set (ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${crossTriple}/pkgconfig:/usr/share/pkgconfig")

# ctest (and the test discovery after a build) runs the arm64 programs through qemu, with the
# cross toolchain's loader and C and C++ libraries. The arm64 C library that the multiarch
# packages bring along (in /lib/aarch64-linux-gnu, listed in the machine's loader cache) can
# be another build of glibc than the cross toolchain's loader; the two mixed hang in the first
# pthread_create, so the toolchain's own folder is searched first.
find_program (BRINDLEWAVE_QEMU_AARCH64 qemu-aarch64)

if (BRINDLEWAVE_QEMU_AARCH64)
    set (CMAKE_CROSSCOMPILING_EMULATOR
         "${BRINDLEWAVE_QEMU_AARCH64};-L;/usr/${crossTriple};-E;LD_LIBRARY_PATH=/usr/${crossTriple}/lib")
endif ()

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
