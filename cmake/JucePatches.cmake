# Mends faults of JUCE 7.0.5 itself without touching the installed tree: the modules are
# copied into the build folder and the project's patches (patches/juce/*.patch, applied in
# name order with `patch -p1` from the JUCE tree's root) are applied to the copy. The copy
# is made again whenever the source tree or a patch changes.

set (BRINDLEWAVE_JUCE_PATCH_DIR "${CMAKE_CURRENT_LIST_DIR}/../patches/juce")
get_filename_component (BRINDLEWAVE_JUCE_PATCH_DIR "${BRINDLEWAVE_JUCE_PATCH_DIR}" ABSOLUTE)

# Copies the folders ITEMS of the JUCE tree SOURCE into DESTINATION and patches the copy.
# SOURCE's layout is JUCE's own: the patches name files as modules/juce_x/...
function (brindlewave_copy_patched_juce source destination)
    cmake_parse_arguments (PARSE_ARGV 2 arg "" "" "ITEMS")

    file (GLOB patches LIST_DIRECTORIES false "${BRINDLEWAVE_JUCE_PATCH_DIR}/*.patch")
    list (SORT patches)

    set (fingerprint "${source}\n${arg_ITEMS}\n")
    foreach (patchFile IN LISTS patches)
        file (SHA256 "${patchFile}" hash)
        string (APPEND fingerprint "${patchFile} ${hash}\n")
    endforeach ()

    set (stamp "${destination}/.brindlewave-patched")
    set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patches})

    if (EXISTS "${stamp}")
        file (READ "${stamp}" previous)
        if (previous STREQUAL fingerprint)
            return ()
        endif ()
    endif ()

    find_program (BRINDLEWAVE_PATCH_PROGRAM patch REQUIRED)
    message (STATUS "Copying JUCE from ${source} and applying ${BRINDLEWAVE_JUCE_PATCH_DIR}")

    file (REMOVE_RECURSE "${destination}")
    file (MAKE_DIRECTORY "${destination}")

    foreach (item IN LISTS arg_ITEMS)
        get_filename_component (parent "${destination}/${item}" DIRECTORY)
        file (COPY "${source}/${item}" DESTINATION "${parent}")
    endforeach ()

    foreach (patchFile IN LISTS patches)
        execute_process (COMMAND "${BRINDLEWAVE_PATCH_PROGRAM}" -p1 --forward --batch --fuzz=0
                                 --no-backup-if-mismatch -i "${patchFile}"
                         WORKING_DIRECTORY "${destination}"
                         RESULT_VARIABLE result
                         OUTPUT_VARIABLE output
                         ERROR_VARIABLE output)

        if (NOT result EQUAL 0)
            file (REMOVE_RECURSE "${destination}")
            message (FATAL_ERROR "The JUCE patch ${patchFile} does not apply to ${source}:\n${output}")
        endif ()
    endforeach ()

    file (WRITE "${stamp}" "${fingerprint}")
endfunction ()
