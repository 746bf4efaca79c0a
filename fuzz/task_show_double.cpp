// taskShow walks the whole of /proc, which takes the machine's process count
// in system calls per run and says nothing about the arguments: the argument
// fuzzer takes the local row's path through dispatch without the walk.
#include "task_show.h"

int show_tasks() { return 0; }
