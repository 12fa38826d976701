# Installs the build tree into a fresh prefix and checks the layout a desktop and the client
# rely on: both programs in bin/, the resources in share/kelvo (the client looks for them at
# ../share/kelvo beside itself), the sound module in lib/kelvo (../lib/kelvo), the desktop
# entry and the themed icons.
# cmake -DBUILD_DIR=... -DPREFIX=... -P CheckInstall.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(expected
    bin/kelvo bin/kelvo-server lib/kelvo/kelvo-sound.so
    share/applications/kelvo.desktop
    share/icons/hicolor/16x16/apps/kelvo.png share/icons/hicolor/48x48/apps/kelvo.png
    share/icons/hicolor/256x256/apps/kelvo.png
    share/kelvo/help/Index.html
    share/kelvo/icons/kelvo.png share/kelvo/icons/buddy-online.png
    share/kelvo/Smilies/smilie.gif share/kelvo/Smilies/wink.gif
    share/kelvo/Sounds/ReceiveIM.wav share/kelvo/Sounds/UserLogin.wav
    share/kelvo/Sounds/UserLogout.wav share/kelvo/Sounds/Enter.wav share/kelvo/Sounds/Exit.wav)
foreach(path IN LISTS expected)
    if(NOT EXISTS ${PREFIX}/${path})
        message(FATAL_ERROR "not installed: ${path}")
    endif()
endforeach()
# Nothing of the build or the sources beside the resources.
file(GLOB_RECURSE stray RELATIVE ${PREFIX} ${PREFIX}/*CMakeLists.txt ${PREFIX}/*.py
     ${PREFIX}/share/kelvo/icons/hicolor/*)
if(stray)
    message(FATAL_ERROR "installed by mistake: ${stray}")
endif()

file(READ ${PREFIX}/share/applications/kelvo.desktop entry)
foreach(line "Exec=kelvo" "Icon=kelvo" "Categories=Network;InstantMessaging;Chat;")
    string(FIND "${entry}" "${line}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "kelvo.desktop lacks ${line}")
    endif()
endforeach()

# Both installed programs start from their new place.
execute_process(COMMAND ${PREFIX}/bin/kelvo --version OUTPUT_VARIABLE version
                RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT version MATCHES "^kelvo [0-9]")
    message(FATAL_ERROR "installed kelvo --version: ${result} ${version}")
endif()
execute_process(COMMAND ${PREFIX}/bin/kelvo-server --help OUTPUT_VARIABLE usage
                RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT usage MATCHES "--add-user")
    message(FATAL_ERROR "installed kelvo-server --help: ${result} ${usage}")
endif()
file(REMOVE_RECURSE ${PREFIX})
