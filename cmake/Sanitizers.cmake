# One sanitizer for the whole build, JUCE included, so that every frame is instrumented.
if (BRINDLEWAVE_SANITIZER STREQUAL "address")
    add_compile_options (-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options (-fsanitize=address,undefined)
elseif (BRINDLEWAVE_SANITIZER STREQUAL "fuzzer")
    # libFuzzer's coverage on every file; only the fuzz targets link its driver
    # (tests/fuzz), so the plug-in's own targets still link as libraries.
    if (NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message (FATAL_ERROR "BRINDLEWAVE_SANITIZER=fuzzer needs clang (the fuzz preset uses clang++-14)")
    endif ()

    add_compile_options (-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options (-fsanitize=address,undefined)
elseif (BRINDLEWAVE_SANITIZER STREQUAL "thread")
    add_compile_options (-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options (-fsanitize=thread)
elseif (NOT BRINDLEWAVE_SANITIZER STREQUAL "")
    message (FATAL_ERROR "Unknown BRINDLEWAVE_SANITIZER '${BRINDLEWAVE_SANITIZER}'")
endif ()
