# Finds JUCE 7: an explicit source tree (BRINDLEWAVE_JUCE_DIR, used for the Windows
# MSVC and macOS Audio Unit builds) or the installed package (Debian's
# juce-modules-source, which carries no Audio Unit sources).

set (BRINDLEWAVE_LV2_URI "https://quillmoor-sonics.example/plugins/brindlewave"
     CACHE INTERNAL "The LV2 URI; hosts identify saved sessions by it, so it never changes")

include (${CMAKE_CURRENT_LIST_DIR}/JucePatches.cmake)

if (BRINDLEWAVE_JUCE_DIR)
    # A tree of the user's own is used as it is; on 7.0.5 it wants the same patches.
    file (STRINGS "${BRINDLEWAVE_JUCE_DIR}/CMakeLists.txt" juceProject REGEX "project *\\(JUCE VERSION")
    if (juceProject MATCHES "VERSION 7\\.0\\.5[ )]")
        message (WARNING "${BRINDLEWAVE_JUCE_DIR} is JUCE 7.0.5, which needs the fixes in "
                         "${BRINDLEWAVE_JUCE_PATCH_DIR}: apply them with `patch -p1` in that tree "
                         "(see its README)")
    endif ()

    add_subdirectory (${BRINDLEWAVE_JUCE_DIR} ${CMAKE_BINARY_DIR}/JUCE EXCLUDE_FROM_ALL)
else ()
    # The installed package (Debian's juce-modules-source) is loaded from a copy of its
    # config that points at a patched copy of its modules. A cross build names the
    # package folder in JUCE_DIR (see MinGW-w64.toolchain.cmake).
    set (patchedPackageDir "${CMAKE_BINARY_DIR}/juce/cmake")

    if (JUCE_DIR AND NOT JUCE_DIR STREQUAL patchedPackageDir AND EXISTS "${JUCE_DIR}/JUCEConfig.cmake")
        set (juceConfigDir "${JUCE_DIR}")
    elseif (BRINDLEWAVE_JUCE_PACKAGE_DIR AND EXISTS "${BRINDLEWAVE_JUCE_PACKAGE_DIR}/JUCEConfig.cmake")
        set (juceConfigDir "${BRINDLEWAVE_JUCE_PACKAGE_DIR}")
    else ()
        file (GLOB juceConfigs LIST_DIRECTORIES false
              /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/cmake/JUCE-7*/JUCEConfig.cmake
              /usr/lib/cmake/JUCE-7*/JUCEConfig.cmake
              /usr/local/lib/cmake/JUCE-7*/JUCEConfig.cmake)

        if (NOT juceConfigs)
            message (FATAL_ERROR "JUCE 7 was not found: install Debian's juce-modules-source "
                                 "(scripts/setup) or set BRINDLEWAVE_JUCE_DIR to a JUCE 7 source tree")
        endif ()

        list (GET juceConfigs 0 juceConfig)
        get_filename_component (juceConfigDir "${juceConfig}" DIRECTORY)
    endif ()

    file (READ "${juceConfigDir}/JUCEConfig.cmake" juceConfigText)
    string (REGEX MATCH "set\\(JUCE_MODULES_DIR \"([^\"]+)\"" found "${juceConfigText}")
    set (installedModules "${CMAKE_MATCH_1}")

    if (NOT found OR NOT IS_DIRECTORY "${installedModules}")
        message (FATAL_ERROR "${juceConfigDir}/JUCEConfig.cmake names no JUCE modules folder")
    endif ()

    # The patches are made for 7.0.5; another 7.x package is used as it is.
    file (STRINGS "${juceConfigDir}/JUCEConfigVersion.cmake" packageVersion REGEX "set\\(PACKAGE_VERSION ")
    set (packageDir "${juceConfigDir}")

    if (packageVersion MATCHES "\"7\\.0\\.5\"")
        get_filename_component (installedRoot "${installedModules}" DIRECTORY)
        set (packageDir "${patchedPackageDir}")
        brindlewave_copy_patched_juce ("${installedRoot}" "${CMAKE_BINARY_DIR}/juce" ITEMS modules)

        string (REPLACE "${installedModules}" "${CMAKE_BINARY_DIR}/juce/modules" juceConfigText "${juceConfigText}")
        string (REPLACE "\${CMAKE_CURRENT_LIST_DIR}" "${juceConfigDir}" juceConfigText "${juceConfigText}")
        file (WRITE "${packageDir}/JUCEConfig.cmake" "${juceConfigText}")
        configure_file ("${juceConfigDir}/JUCEConfigVersion.cmake" "${packageDir}/JUCEConfigVersion.cmake" COPYONLY)
    endif ()

    # find_package loads JUCE_DIR when it is set, so it names the folder to load; the
    # installed package is remembered for the next configure.
    set (BRINDLEWAVE_JUCE_PACKAGE_DIR "${juceConfigDir}" CACHE INTERNAL "The installed JUCE package")
    set (JUCE_DIR "${packageDir}" CACHE PATH "The folder of the JUCEConfig.cmake the build loads" FORCE)
    set (JUCE_DIR "${packageDir}")

    # The package declares exact-version compatibility, so ask for any and check the major.
    find_package (JUCE CONFIG REQUIRED PATHS "${packageDir}" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)

    if (packageDir STREQUAL patchedPackageDir AND NOT JUCE_MODULES_DIR STREQUAL "${CMAKE_BINARY_DIR}/juce/modules")
        message (FATAL_ERROR "JUCE was loaded from ${JUCE_MODULES_DIR}, not from the patched copy")
    endif ()

    if (JUCE_VERSION VERSION_LESS 7 OR NOT JUCE_VERSION VERSION_LESS 8)
        message (FATAL_ERROR "JUCE 7 is needed, found ${JUCE_VERSION}")
    endif ()
endif ()

# Audio Units exist only on Apple platforms, LV2 is offered where hosts use it.
set (BRINDLEWAVE_FORMATS VST3 Standalone)

if (APPLE)
    list (APPEND BRINDLEWAVE_FORMATS AU)
endif ()

if (CMAKE_SYSTEM_NAME STREQUAL "Linux")
    list (APPEND BRINDLEWAVE_FORMATS LV2)
endif ()

# Adds the project's own sources to a target with strict warnings. JUCE's headers warn
# under GCC 12, so its module folder is searched as a system directory for these files
# (an -isystem folder wins over the same -I folder) and -Werror never reaches JUCE's code.
function (brindlewave_add_sources target)
    set (files)

    foreach (file IN LISTS ARGN)
        get_filename_component (file "${file}" ABSOLUTE)
        list (APPEND files "${file}")
    endforeach ()

    target_sources (${target} PRIVATE ${files})

    if (MSVC)
        set_source_files_properties (${files} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "/W4")
    else ()
        set (options -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wunused
                     "-isystem${JUCE_MODULES_DIR}")

        if (BRINDLEWAVE_WERROR)
            list (APPEND options -Werror)
        endif ()

        set_source_files_properties (${files} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "${options}")
    endif ()
endfunction ()

# Debian's JUCE uses the system image codecs and zlib instead of its bundled copies;
# a MinGW cross build has to name them itself. JUCE draws text with GDI under MinGW in
# any case; saying so up front silences its warning about DirectWrite.
function (brindlewave_link_platform_libraries target)
    if (MINGW)
        target_compile_definitions (${target} PUBLIC JUCE_USE_DIRECTWRITE=0)
    endif ()

    if (MINGW AND NOT BRINDLEWAVE_JUCE_DIR)
        set (ZLIB_USE_STATIC_LIBS ON)
        find_package (PNG REQUIRED)
        find_package (JPEG REQUIRED)
        find_package (ZLIB REQUIRED)
        target_link_libraries (${target} PRIVATE PNG::PNG JPEG::JPEG ZLIB::ZLIB)
    endif ()
endfunction ()
