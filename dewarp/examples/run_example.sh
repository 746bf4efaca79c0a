#!/bin/sh
# Installs the library into a scratch prefix, builds the example against the
# installed header and pkg-config file as a host developer would, and runs
# it. Arguments: the build directory, this directory, the C compiler (default
# cc) and, for a cross build, the emulator command that runs the result.
set -eu
build=$1
here=$2
cc=${3:-cc}
shift 2
[ $# -gt 0 ] && shift
prefix=$(mktemp -d /tmp/dewarp-example.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
# The install root's own pkg-config file only, never the build machine's.
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"
# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Wextra -Werror "$here/host_example.c" $(pkg-config --cflags --libs dewarp) -lm \
  -o "$prefix/host_example"
# "$@" is the emulator and its options, or nothing on the host.
LD_LIBRARY_PATH="$prefix/lib" "$@" "$prefix/host_example"
