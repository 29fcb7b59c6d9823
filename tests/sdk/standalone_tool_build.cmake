# The SDK installed into a folder, and the tool's own folder built against that folder alone, as a
# plug-in author holding the host's SDK builds it; then the runner sculpts with both plug-ins and
# the two results must be the same file.
#
# cmake -DBUILD_DIR= -DSOURCE_DIR= -DWORK_DIR= -DGENERATOR= -DBUILD_TYPE= [-DTOOLCHAIN=] [-DWINDOWS_PREFIX=]
#       [-DEMULATOR=] -DRUNNER= -DPLUGIN= -P standalone_tool_build.cmake
cmake_minimum_required(VERSION 3.20)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(prefix ${WORK_DIR}/sdk)

run("installing the SDK" ${CMAKE_COMMAND} --install ${BUILD_DIR} --component sdk --prefix ${prefix})
foreach(expected include/xsi_sdk.h lib/cmake/sicppsdk/sicppsdkConfig.cmake)
  if(NOT EXISTS ${prefix}/${expected})
    message(FATAL_ERROR "the installed SDK lacks ${expected}")
  endif()
endforeach()
# The host side stays out of what a plug-in author gets.
if(EXISTS ${prefix}/include/host_api.h)
  message(FATAL_ERROR "the installed SDK carries the host-side header host_api.h")
endif()

set(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tool -B ${WORK_DIR}/tool-build -G ${GENERATOR}
    -DXSI_SDK_DIR=${prefix} -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
if(TOOLCHAIN)
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DDABWRIGHT_WINDOWS_PREFIX=${WINDOWS_PREFIX})
endif()
run("configuring the tool alone" ${configure})
run("building the tool alone" ${CMAKE_COMMAND} --build ${WORK_DIR}/tool-build)

file(GLOB built ${WORK_DIR}/tool-build/*dabwright.dll ${WORK_DIR}/tool-build/libdabwright.so)
list(LENGTH built count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one plug-in in ${WORK_DIR}/tool-build, found: ${built}")
endif()
get_filename_component(builtName ${built} NAME)
get_filename_component(inTreeName ${PLUGIN} NAME)
if(NOT builtName STREQUAL inTreeName)
  message(FATAL_ERROR "the tool built alone is named ${builtName}, the project's ${inTreeName}")
endif()

foreach(which alone project)
  if(which STREQUAL "alone")
    set(plugin ${built})
  else()
    set(plugin ${PLUGIN})
  endif()
  execute_process(COMMAND ${EMULATOR} ${RUNNER} --plugin ${plugin} --out ${which}.obj
                  WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the runner with the plug-in built ${which} failed (${status}):\n${out}")
  endif()
endforeach()
file(SHA256 ${WORK_DIR}/alone.obj aloneHash)
file(SHA256 ${WORK_DIR}/project.obj projectHash)
if(NOT aloneHash STREQUAL projectHash)
  message(FATAL_ERROR "the plug-in built alone sculpted differently from the project's")
endif()
message(STATUS "the tool built alone against ${prefix} loads and sculpts as the project's does")
file(REMOVE_RECURSE ${WORK_DIR})
