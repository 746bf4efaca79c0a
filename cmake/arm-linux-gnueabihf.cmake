# Cross build for the camera's ARM SoC with Debian's arm-linux-gnueabihf
# compiler; libraries come from Debian's armhf multiarch packages, and ctest
# runs the ARM test executables through qemu-arm user-mode emulation.
#
# The emulator's prefix is the machine's own root: the ARM loader and libc.so.6
# then both come from the multiarch packages (libc6:armhf). The cross
# package's tree (/usr/arm-linux-gnueabihf) holds an older loader that does not
# match that libc, and threaded programs crash in pthread_create under the mix.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf /)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm;-L;/)
# A camera stays on the line and in the field past January 2038, and its SD
# cards outgrow 2 GiB: 64-bit time_t and file offsets throughout (time,
# gettimeofday, clock_gettime, stat, statfs, readdir, open, lseek). Every
# ARM object of the build gets them, the tests and stand-ins too, so a record
# they share with the programs has one layout. (32-bit readdir also fails on
# the 64-bit directory cookies of the build machine's file systems.)
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
