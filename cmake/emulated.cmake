# How the tests of this build start programs.
#
# FW_HOST_DIR       build tree of the stand-ins and tools this machine runs
# FW_SHELL_BIN_DIR  what a shell puts first on PATH to run the product programs
# FW_EMULATOR       the emulator of an ARM build's programs (empty on the host)
#
# On the host build all three point into this tree. On the ARM build the
# product programs are ARM executables, started under qemu-arm; the
# stand-ins (the main application's command server, the host half of the
# board library, the flood generator, t1tool) stay host programs, built by a
# host build of this same source in ${CMAKE_BINARY_DIR}/host. The tests read
# the stand-ins' /proc entries, which the emulator would change, and the
# shell between rigtestd and devcmd is this machine's.
if(NOT CMAKE_CROSSCOMPILING)
  set(FW_HOST_DIR ${CMAKE_BINARY_DIR})
  set(FW_SHELL_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
  set(FW_EMULATOR "")
  return()
endif()

set(FW_HOST_DIR ${CMAKE_BINARY_DIR}/host)
set(FW_SHELL_BIN_DIR ${CMAKE_BINARY_DIR}/bin-qemu)
list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 fw_emulator_name)
find_program(FW_EMULATOR ${fw_emulator_name} REQUIRED)

if(NOT FW_TESTS)
  return()
endif()

include(ExternalProject)
set(fw_host_targets cmd_server simboard rigtestd_flood)
if(CMAKE_GENERATOR MATCHES "Make")
  set(fw_host_build "$(MAKE)" ${fw_host_targets})  # shares the parent's job slots
else()
  set(fw_host_build ${CMAKE_COMMAND} --build <BINARY_DIR> --target ${fw_host_targets})
endif()
# BUILD_ALWAYS: the host build follows every change of the stand-ins' sources.
ExternalProject_Add(host_standins
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${FW_HOST_DIR}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFW_TESTS=OFF -DFW_WERROR=${FW_WERROR}
             -DFW_PRELOAD_DIR=${CMAKE_BINARY_DIR}/sim/preload
  BUILD_COMMAND ${fw_host_build}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON)

# One launcher per program name of bin/, for shells (rigtestd's command
# lines, the demo's camera): each starts the ARM program under its own name.
add_custom_target(emulator_launchers ALL
  COMMAND ${CMAKE_COMMAND} -DNAMES_FILE=${CMAKE_BINARY_DIR}/devcmd/command_names.txt
          -DBIN_DIR=${CMAKE_BINARY_DIR}/bin -DOUT_DIR=${FW_SHELL_BIN_DIR}
          -DEMULATOR=${FW_EMULATOR}
          -P ${CMAKE_CURRENT_LIST_DIR}/make_launchers.cmake
  COMMENT "Writing the emulator launchers in ${FW_SHELL_BIN_DIR}"
  VERBATIM)
add_dependencies(emulator_launchers devcmd_links rigtestd)
