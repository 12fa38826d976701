# Checks that a Q_OBJECT class in a new file of an existing build tree is moc'ed without a clean
# build, in the two shapes this repository uses: a source and header that a sub-folder adds to a
# target of its parent (src/<subsystem>/), and a header-only class in a globbed folder
# (tests/support). A small Qt project is configured and built once, the files are added, and the
# second build must link and register every class. The CTest test build/automoc runs this script:
#   cmake -DWORK_DIR=... -DMODULE=<repository>/cmake/KelvoAutomoc.cmake -DGENERATOR=Ninja
#         -DCXX_COMPILER=... -P CheckAutomoc.cmake
foreach(var WORK_DIR MODULE GENERATOR CXX_COMPILER)
    if(NOT ${var})
        message(FATAL_ERROR "${var} is not set")
    endif()
endforeach()

set(src ${WORK_DIR}/src)
set(bin ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})

file(WRITE ${src}/CMakeLists.txt [=[
cmake_minimum_required(VERSION 3.25)
project(automoccheck LANGUAGES CXX)
set(CMAKE_AUTOMOC ON)
find_package(Qt6 REQUIRED COMPONENTS Core)
include(${KELVO_AUTOMOC_MODULE})
add_executable(check main.cpp registry.h)
target_link_libraries(check PRIVATE Qt6::Core)
add_subdirectory(part)
file(GLOB more CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/globbed/*.cpp
     ${CMAKE_CURRENT_SOURCE_DIR}/globbed/*.h)
target_sources(check PRIVATE ${more})
kelvo_automoc_follow_sources()
]=])
file(WRITE ${src}/registry.h "#pragma once\nbool registerName(const char *name);\n")
file(WRITE ${src}/main.cpp [=[
#include "registry.h"
#include <cstdio>
#include <string>
static std::string &names()
{
    static std::string list;
    return list;
}
bool registerName(const char *name)
{
    names() += name;
    names() += ' ';
    return true;
}
int main() { std::printf("%s\n", names().c_str()); }
]=])
file(MAKE_DIRECTORY ${src}/globbed)

# A QObject class NAME in <folder>/<header>, registered by <folder>/<source>.
function(write_class folder header source name)
    file(WRITE ${src}/${folder}/${header}
         "#pragma once\n#include <QObject>\nclass ${name} : public QObject\n{\n    Q_OBJECT\n};\n")
    file(WRITE ${src}/${folder}/${source}
         "#include \"${header}\"\n#include \"../registry.h\"\n"
         "static const bool registered = registerName(${name}::staticMetaObject.className());\n")
endfunction()

function(build_and_run expected)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${bin} RESULT_VARIABLE result
                    OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "the build failed (moc missed a class?):\n${output}")
    endif()
    execute_process(COMMAND ${bin}/check OUTPUT_VARIABLE names RESULT_VARIABLE result)
    string(STRIP "${names}" names)
    if(NOT result EQUAL 0 OR NOT names STREQUAL expected)
        message(FATAL_ERROR "registered \"${names}\" (exit ${result}), expected \"${expected}\"")
    endif()
endfunction()

file(WRITE ${src}/part/CMakeLists.txt "target_sources(check PRIVATE first.h first.cpp)\n")
write_class(part first.h first.cpp First)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${src} -B ${bin} -G ${GENERATOR}
                        -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DKELVO_AUTOMOC_MODULE=${MODULE}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "configuring the check project failed:\n${output}")
endif()
build_and_run("First")

# New files only: nothing that the first build's moc step depends on changes.
file(WRITE ${src}/part/CMakeLists.txt
     "target_sources(check PRIVATE first.h first.cpp second.h second.cpp)\n")
write_class(part second.h second.cpp Second)
write_class(globbed third.h thirdregistration.cpp Third)
build_and_run("First Second Third")
