#!/bin/sh
# Installs the library into a scratch prefix, builds the example against the
# installed header and pkg-config file as a host developer would, and runs
# it. Arguments: the build directory and this directory.
set -eu
build=$1
here=$2
prefix=$(mktemp -d /tmp/dewarp-example.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Werror "$here/host_example.c" $(pkg-config --cflags --libs dewarp) -lm \
  -o "$prefix/host_example"
LD_LIBRARY_PATH="$prefix/lib" "$prefix/host_example"
