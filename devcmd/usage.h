#pragma once

// Prints the usage text of the device shell's debug commands.
void print_usage();
