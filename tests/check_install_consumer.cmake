# `cmake --install` gives a host library that a program outside the project
# can use: the header, the library and its headers, the CMake package and the
# pkg-config file are installed, and a small consumer built against them
# (through each) loads the built module and one that makes requests 19, 3, 7,
# 8 and 1 in every block, names them, and counts no allocation on the host's
# side of their audio calls.
# Run as: cmake -DBUILD_DIR=... -DPREFIX=... -DWORK=... -DMODULE=... -DREQUESTING=... -DSOURCE=...
#   -DCXX=... "-DCXX_FLAGS=..." "-DLINK_FLAGS=..." [-DTOOLCHAIN=... -DEMULATOR=word|word...] -P this
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
file(REMOVE_RECURSE ${PREFIX} ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${errors}")
endif()
foreach(file IN ITEMS include/zelk/abi/zelk_module_abi.h include/zelk/hostlib/hosted_instance.h
                      include/zelk/hostlib/host_observer.h include/zelk/hostlib/module_library.h)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(GLOB_RECURSE package ${PREFIX}/*/ZelkHostConfig.cmake)
file(GLOB_RECURSE pc ${PREFIX}/*/zelk-host.pc)
file(GLOB_RECURSE archive ${PREFIX}/*/libzelk_hostlib.a)
if(NOT package OR NOT pc OR NOT archive)
  message(FATAL_ERROR "not installed: the CMake package, the pkg-config file or the library")
endif()
get_filename_component(package_dir ${package} DIRECTORY)

function(run_consumer program how)
  execute_process(COMMAND ${EMULATOR} ${program} ${MODULE} ${REQUESTING} RESULT_VARIABLE status
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0 OR NOT output MATCHES "^Zelk_Granulator: 15 pins, 10 audio, 0 allocations in audio calls"
     OR NOT output MATCHES "Requesting Half: 2 pins, 2 audio, 0 allocations in audio calls")
    message(FATAL_ERROR "the consumer built ${how} says (${status}): ${output}")
  endif()
  message(STATUS "built ${how}: ${output}")
endfunction()

# Through find_package(ZelkHost).
set(configure ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/cmake -DCMAKE_BUILD_TYPE=Release -DZelkHost_DIR=${package_dir}
    -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
if(TOOLCHAIN)
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
execute_process(COMMAND ${configure} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the consumer does not configure:\n${output}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/cmake RESULT_VARIABLE status OUTPUT_VARIABLE output
                ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the consumer does not build:\n${output}")
endif()
file(GLOB program ${WORK}/cmake/consumer ${WORK}/cmake/consumer.exe)
run_consumer(${program} "with find_package(ZelkHost)")

# Through pkg-config, where the build is for this machine.
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG AND NOT TOOLCHAIN)
  get_filename_component(pc_dir ${pc} DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} ${pc_dir})
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs zelk-host RESULT_VARIABLE status OUTPUT_VARIABLE flags
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "pkg-config does not know zelk-host")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS} ${LINK_FLAGS}")
  execute_process(COMMAND ${CXX} ${cxx_flags} -std=c++17 ${SOURCE}/main.cpp -o ${WORK}/pc-consumer ${flags}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the consumer does not build with pkg-config's flags ${flags}:\n${output}")
  endif()
  run_consumer(${WORK}/pc-consumer "with pkg-config")
endif()
file(REMOVE_RECURSE ${PREFIX} ${WORK})
