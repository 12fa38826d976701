# AUTOMOC decides at build time whether to look at a target's files again from a depfile: the
# files it scanned last time, their includes and the list files read in the folder that created
# the target. Sources that a sub-folder adds (target_sources) or that a glob picks up change
# neither, so a Q_OBJECT class in a new file of an existing build tree would not be moc'ed and
# the link would fail until a clean build.
#
# kelvo_automoc_follow_sources() closes that gap for the targets of the calling folder: at the
# end of the folder it writes their source lists into a file that the folder reads, so the list
# becomes one of the folder's list files. The file changes only when a list changes, and moc
# then looks at every file of the target again. Call it in each folder whose targets get
# sources from sub-folders or globs.
function(kelvo_automoc_follow_sources)
    cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL _kelvo_automoc_record_sources)
endfunction()

function(_kelvo_automoc_record_sources)
    get_property(targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
    set(content "# Sources of this folder's moc'ed targets (written by KelvoAutomoc.cmake).\n")
    foreach(target IN LISTS targets)
        get_target_property(automoc ${target} AUTOMOC)
        get_target_property(sources ${target} SOURCES)
        if(automoc AND sources)
            list(JOIN sources "\n#   " lines)
            string(APPEND content "# ${target}:\n#   ${lines}\n")
        endif()
    endforeach()
    set(file ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/kelvo_automoc_sources.cmake)
    # Written only when it differs, so that moc runs again only after a list changed.
    file(CONFIGURE OUTPUT ${file} CONTENT "${content}" @ONLY)
    include(${file})
endfunction()
