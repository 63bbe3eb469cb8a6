# xsimd, the header-only SIMD layer of the DSP kernels (Debian's libxsimd-dev, or a tree named
# by BRINDLEWAVE_XSIMD_INCLUDE_DIR). Its headers are found on the build machine and reached
# through a folder that holds them alone, so that a cross build never sees the machine's
# other system headers.
set (BRINDLEWAVE_XSIMD_INCLUDE_DIR "" CACHE PATH "A folder holding xsimd/xsimd.hpp (xsimd 8 or later)")

if (BRINDLEWAVE_XSIMD_INCLUDE_DIR)
    set (xsimdHeaders "${BRINDLEWAVE_XSIMD_INCLUDE_DIR}")
else ()
    find_path (xsimdHeaders xsimd/xsimd.hpp PATHS /usr/include /usr/local/include /opt/homebrew/include NO_CMAKE_FIND_ROOT_PATH)
endif ()

if (NOT xsimdHeaders OR NOT EXISTS "${xsimdHeaders}/xsimd/config/xsimd_config.hpp")
    message (FATAL_ERROR "xsimd was not found: install Debian's libxsimd-dev (scripts/setup) "
                         "or set BRINDLEWAVE_XSIMD_INCLUDE_DIR to a folder holding xsimd/xsimd.hpp")
endif ()

file (STRINGS "${xsimdHeaders}/xsimd/config/xsimd_config.hpp" xsimdMajor REGEX "#define XSIMD_VERSION_MAJOR")
string (REGEX MATCH "[0-9]+" xsimdMajor "${xsimdMajor}")

if (xsimdMajor LESS 8)
    message (FATAL_ERROR "xsimd ${xsimdMajor} at ${xsimdHeaders} is too old: the kernels need xsimd 8 or later")
endif ()

set (xsimdLinkFolder "${CMAKE_BINARY_DIR}/xsimd-include")
file (MAKE_DIRECTORY "${xsimdLinkFolder}")
file (CREATE_LINK "${xsimdHeaders}/xsimd" "${xsimdLinkFolder}/xsimd" SYMBOLIC COPY_ON_ERROR)

add_library (brindlewave_xsimd INTERFACE)
target_include_directories (brindlewave_xsimd SYSTEM INTERFACE "${xsimdLinkFolder}")
add_library (brindlewave::xsimd ALIAS brindlewave_xsimd)
