# orvex_use_patched_vst3_wrapper()
#
# Builds the VST3 plug-in with JUCE's VST3 wrapper as mended by patches/juce_VST3_Wrapper.patch.
# The framework stays untouched: at configure time the patch is applied to a copy of
# juce_VST3_Wrapper.cpp in the build tree, next to a copy of the module's VST3 unity file that
# includes it, and that unity file replaces the framework's own in the VST3 wrapper's sources.
#
# The patch must apply exactly (no fuzz, not already applied): when the framework's lines have
# changed, configuring stops, so that a framework update is reviewed and never built unpatched.
function(orvex_use_patched_vst3_wrapper)
    set(patch_file "${PROJECT_SOURCE_DIR}/patches/juce_VST3_Wrapper.patch")

    get_target_property(modules juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
    set(client "${modules}/juce_audio_plugin_client")
    set(unity "${client}/juce_audio_plugin_client_VST3.cpp")
    set(wrapper "${client}/VST3/juce_VST3_Wrapper.cpp")
    set(copy_dir "${CMAKE_BINARY_DIR}/juce_patched/juce_audio_plugin_client")

    find_program(ORVEX_PATCH_PROGRAM patch)
    if(NOT ORVEX_PATCH_PROGRAM)
        message(FATAL_ERROR "ORVEX: the program 'patch' (Debian package patch) is needed to mend JUCE's VST3 wrapper")
    endif()

    # The patch goes to a scratch file; the copy that is compiled changes only when its text
    # does, so configuring again rebuilds nothing.
    file(MAKE_DIRECTORY "${copy_dir}/VST3")
    set(scratch "${copy_dir}/VST3/juce_VST3_Wrapper.cpp.patched")
    file(REMOVE "${scratch}")
    execute_process(
        COMMAND "${ORVEX_PATCH_PROGRAM}" --batch --forward --fuzz=0 --reject-file=- --no-backup-if-mismatch
                "--output=${scratch}" "--input=${patch_file}" "${wrapper}"
        RESULT_VARIABLE result
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        file(REMOVE "${scratch}")
        message(FATAL_ERROR
            "ORVEX: ${patch_file} does not apply to ${wrapper}.\n"
            "The framework's VST3 wrapper has changed. Review what each hunk mends (the patch's "
            "header says why): how setStateInformation reads the \"JUCEPrivateData\" trailer, and "
            "how EventHandler::unregisterHandlerForFrame lets go of a removed view's run loop. Then "
            "bring the patch up to date, dropping a hunk whose fault the framework has mended itself. "
            "The plug-in is not built with an unpatched wrapper.\n"
            "patch said:\n${output}")
    endif()
    file(COPY_FILE "${scratch}" "${copy_dir}/VST3/juce_VST3_Wrapper.cpp" ONLY_IF_DIFFERENT)
    file(REMOVE "${scratch}")
    file(COPY_FILE "${unity}" "${copy_dir}/juce_audio_plugin_client_VST3.cpp" ONLY_IF_DIFFERENT)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${wrapper}" "${unity}" "${patch_file}")

    # Swap the unity file in the wrapper's sources (only the VST3 target links that library).
    get_target_property(wrapper_library juce::juce_audio_plugin_client_VST3 ALIASED_TARGET)
    get_target_property(sources ${wrapper_library} INTERFACE_SOURCES)
    list(FIND sources "${unity}" index)
    if(index EQUAL -1)
        message(FATAL_ERROR "ORVEX: ${unity} is not among the sources of JUCE's VST3 wrapper; "
                            "review how the framework builds it before building the plug-in")
    endif()
    list(REMOVE_AT sources ${index})
    list(INSERT sources ${index} "${copy_dir}/juce_audio_plugin_client_VST3.cpp")
    set_property(TARGET ${wrapper_library} PROPERTY INTERFACE_SOURCES ${sources})

    # The wrapper's own includes ("../utility/...") name files beside the framework's copy.
    set_source_files_properties("${copy_dir}/juce_audio_plugin_client_VST3.cpp" PROPERTIES
        INCLUDE_DIRECTORIES "${client}/VST3")
endfunction()
