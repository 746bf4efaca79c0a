// What the T1 fuzzers share: a connected socket pair standing in for the
// tool's connection, and a strict reader of the frames the server sent.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

// Server end stored in g_iSockClient, tool end returned. The old pair is
// closed first, so every run starts on an empty connection.
int t1_fuzz_connect();
void t1_fuzz_disconnect();

// Reads every frame waiting on the tool end without blocking. Aborts on
// anything that is not a whole, well-formed result or heartbeat document:
// a length word that disagrees with the text, a missing declaration or
// root, text the XML parser refuses, or bytes left over.
std::vector<std::string> t1_fuzz_drain(int tool_fd);

// The decimal TestCode of a result document the server built.
int t1_fuzz_doc_code(const std::string& doc);

// Sends the server's log lines nowhere; the fuzzer's own report stays on
// standard error.
void t1_fuzz_quiet_stdout();
