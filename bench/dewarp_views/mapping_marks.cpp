// Every point mapping of one build of the library between two marker calls,
// for counting the instructions an emulator executes between them
// (bench/dewarp_views/arm_counts runs it under qemu-arm with one line of log
// per instruction). Nothing is timed here: the counts come from the log.
//
// On stderr, for the script to read:
//   segment START END NAME   every executable segment of every loaded object
//                            (NAME is "-" for this program itself), so that
//                            each logged address can be given to its object;
//   marks BEGIN END          the entry addresses of the two marker functions;
//   mapping NAME CALLS       once per measured batch, in order: the batch
//                            lies between the n-th call of each marker.
// Each batch is the mapping's 64 points, run once beforehand so that what a
// first call alone does is not counted.
//
// Usage: dewarp_mapping_marks path/to/libdewarp.so [mapping...]
//        (all eighteen when none is named)
//        dewarp_mapping_marks --list   the mappings' names on stdout
#include <link.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "loaded_library.h"
#include "mapping_cases.h"

// The markers: calls the compiler must keep where they are and may not fold
// into one (their bodies are alike), each at an address of its own. Their
// addresses are printed, not looked up by name, so a stripped driver counts
// alike.
extern "C" __attribute__((noipa)) void mark_begin(int n) { asm volatile("" : : "r"(n) : "memory"); }
extern "C" __attribute__((noipa)) void mark_end(int n) { asm volatile("" : : "r"(n) : "memory"); }

namespace {

// A function's entry address as the processor's program counter holds it:
// a Thumb function's pointer carries the instruction set in its lowest bit.
uintptr_t entry(void (*fn)(int)) {
  uintptr_t a = reinterpret_cast<uintptr_t>(fn);
#if defined(__arm__)
  a &= ~(uintptr_t)1;
#endif
  return a;
}

int print_segments(struct dl_phdr_info* info, size_t, void*) {
  const char* name = info->dlpi_name && info->dlpi_name[0] ? info->dlpi_name : "-";
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
    const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    std::fprintf(stderr, "segment %#jx %#jx %s\n", (uintmax_t)start, (uintmax_t)(start + ph.p_memsz), name);
  }
  return 0;
}

const bench::mapping* find_mapping(const char* name) {
  for (const bench::mapping& m : bench::kMappings)
    if (std::strcmp(m.name, name) == 0) return &m;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const bench::mapping& m : bench::kMappings) std::printf("%s\n", m.name);
    return 0;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: dewarp_mapping_marks path/to/libdewarp.so [mapping...] | --list\n");
    return 2;
  }
  std::vector<const bench::mapping*> chosen;
  for (int i = 2; i < argc; ++i) {
    const bench::mapping* m = find_mapping(argv[i]);
    if (!m) {
      std::fprintf(stderr, "dewarp_mapping_marks: no mapping named %s (--list names them)\n", argv[i]);
      return 2;
    }
    chosen.push_back(m);
  }
  if (chosen.empty())
    for (const bench::mapping& m : bench::kMappings) chosen.push_back(&m);

  bench::loaded_library lib;
  if (!bench::load_library("dewarp_mapping_marks", argv[1], &lib)) return 1;
  dl_iterate_phdr(print_segments, nullptr);
  std::fprintf(stderr, "marks %#jx %#jx\n", (uintmax_t)entry(mark_begin), (uintmax_t)entry(mark_end));

  int n = 0;
  for (const bench::mapping* m : chosen) {
    const std::vector<fpoint_t> pts = bench::mapping_points(*m);
    fpoint_t out;
    pantilt_angle_t angle;
    int rc = 0;
    for (const fpoint_t& p : pts) rc |= m->call(lib.api, &bench::kMappingRegion, &p, &out, &angle);
    if (rc != 0) {
      std::fprintf(stderr, "dewarp_mapping_marks: %s refused a point\n", m->name);
      return 1;
    }
    mark_begin(n);
    for (const fpoint_t& p : pts) m->call(lib.api, &bench::kMappingRegion, &p, &out, &angle);
    mark_end(n);
    std::fprintf(stderr, "mapping %s %zu\n", m->name, pts.size());
    ++n;
  }
  return 0;
}
