# The JUCE settings of every target that compiles JUCE module code for the plug-in or for the
# DSP library's programs. Several of them change inline code or class layout in JUCE's headers
# (JUCE_STRICT_REFCOUNTEDPOINTER, JUCE_LOG_ASSERTIONS), so the DSP library's files and the
# module code they are linked with must see the same values.
add_library (brindlewave_juce_settings INTERFACE)
add_library (brindlewave::juce_settings ALIAS brindlewave_juce_settings)

target_compile_definitions (brindlewave_juce_settings
    INTERFACE
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_STRICT_REFCOUNTEDPOINTER=1)

# The sanitizer builds keep JUCE's assertions live; the tests and fuzzers turn a reported
# assertion into a failure (tests/support/JuceAssertionTrap.h).
if (BRINDLEWAVE_LOG_ASSERTIONS)
    target_compile_definitions (brindlewave_juce_settings INTERFACE JUCE_LOG_ASSERTIONS=1)
endif ()

# brindlewave_juce_module_headers (TARGET MODULE...): the INTERFACE target TARGET gives its
# users the include folders, definitions and options of the named JUCE modules, never their
# .cpp files (JUCE's module targets carry those as INTERFACE_SOURCES), so that module code
# compiled once in a library of its own can serve several targets.
function (brindlewave_juce_module_headers target)
    add_library (${target} INTERFACE)

    foreach (module IN LISTS ARGN)
        target_include_directories (${target} INTERFACE $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
        target_compile_definitions (${target} INTERFACE $<TARGET_PROPERTY:${module},INTERFACE_COMPILE_DEFINITIONS>)
        target_compile_options (${target} INTERFACE $<TARGET_PROPERTY:${module},INTERFACE_COMPILE_OPTIONS>)
    endforeach ()
endfunction ()
