// The process and thread listing of taskShow, read from /proc.
#pragma once

// Lists every process and its threads, then the totals. Always returns 0.
int show_tasks();

// Lists the numbered entries of dir and, one level down, their threads.
// Returns the lines counted outside the main application's threads, or -1
// when dir cannot be opened. The main application's thread lines go to
// *orvisto_count when it is given; the entry whose id is skip_id is left out.
int list_tasks(const char* dir, int* orvisto_count, long long skip_id);

// No id to skip. An entry named 0 is listed like any other, so the value
// is one that no directory name below /proc reads as.
const long long NO_SKIP_ID = -1;
