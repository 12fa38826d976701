# The folders of src/ are layers. A folder includes headers of its own and of the folders
# below it, never of a folder above it or beside it; only src/app (the composition) is above
# every other. The CTest test layers/folders runs this script:
#   cmake -DSOURCE_DIR=<repository>/src -P CheckLayers.cmake
#
# The layers, from the bottom up; folders in one entry (separated by "|") stand side by side
# and do not include each other. A new folder needs its place here.
set(_layers
    wire                         # the wire protocol: codec, record stream (Qt Core only)
    protocol                     # the session, the dispatcher, the error reporter
    desktop                      # desktop services, window links, helpers every window uses
    settings                     # the settings files, the settings windows
    contacts                     # the buddy list, the main window, the buddy dialogs
    messaging                    # conversation parts, the PM window and its routing
    history                      # the history of the conversations, its window
    "conference|offline|account" # the conference, the offline messages, login and search
    app                          # the composition and the executable
)

if(NOT SOURCE_DIR)
    message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(_index 0)
foreach(_layer IN LISTS _layers)
    string(REPLACE "|" ";" _folders "${_layer}")
    foreach(_folder IN LISTS _folders)
        set(_layer_of_${_folder} ${_index})
    endforeach()
    math(EXPR _index "${_index} + 1")
endforeach()

set(_faults "")
file(GLOB _children LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
foreach(_folder IN LISTS _children)
    if(NOT IS_DIRECTORY ${SOURCE_DIR}/${_folder})
        continue()
    endif()
    if(NOT DEFINED _layer_of_${_folder})
        list(APPEND _faults "src/${_folder} has no place among the layers (cmake/CheckLayers.cmake)")
        continue()
    endif()
    set(_own ${_layer_of_${_folder}})
    file(GLOB_RECURSE _files ${SOURCE_DIR}/${_folder}/*.h ${SOURCE_DIR}/${_folder}/*.cpp)
    foreach(_file IN LISTS _files)
        file(STRINGS ${_file} _includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[a-z_]+/")
        foreach(_line IN LISTS _includes)
            string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([a-z_]+)/.*" "\\1" _target
                                 "${_line}")
            if(_target STREQUAL _folder)
                continue()
            endif()
            file(RELATIVE_PATH _shown ${SOURCE_DIR}/.. ${_file})
            if(NOT DEFINED _layer_of_${_target})
                list(APPEND _faults "${_shown} includes ${_target}/, which is no layer")
            elseif(NOT _layer_of_${_target} LESS _own)
                list(APPEND _faults "${_shown} (layer ${_folder}) includes ${_target}/")
            endif()
        endforeach()
    endforeach()
endforeach()

if(_faults)
    list(JOIN _faults "\n  " _report)
    message(FATAL_ERROR "The folders of src/ are not layers:\n  ${_report}")
endif()
message(STATUS "The folders of src/ are layers.")
