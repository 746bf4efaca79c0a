// Commands with argument rules and packings of their own, and the local ones.
#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "command_table.h"
#include "task_show.h"
#include "usage.h"

namespace {

RunStep usage_exit() {
  print_usage();
  return RUN_EXIT_OK;
}

RunStep send_nothing(Request* req) {
  req->len = 0;
  return RUN_SEND;
}

RunStep header_only(const Command& row, Request* req) {
  req_header(req, row.code, 0);
  return RUN_SEND;
}

RunStep one_arg(const Command& row, uint32_t argc_field, const char* arg, Request* req) {
  req_header(req, row.code, argc_field);
  req_add_arg(req, arg);
  return RUN_SEND;
}

// getopt keeps its position in globals; start every scan from the beginning.
void reset_options() { optind = 0; }

}  // namespace

RunStep run_dsp_status(const NoParams&, const Command& row, int argc, char** argv, Request* req) {
  if (argc > 4) return send_nothing(req);
  // The server takes dspStatus arguments by their prefixes, so argc stays 0.
  return pack_args(row.code, 0, argc, argv, req);
}

RunStep run_reset_passwd(const NoParams&, const Command& row, int argc, char** argv, Request* req) {
  if (argc < 2) return header_only(row, req);
  if (argc > 4) return refuse_too_many();
  return pack_args(row.code, (uint32_t)argc, argc, argv, req);
}

RunStep run_output_open(const NoParams&, const Command& row, int, char**, Request* req) {
  const char* tty = ttyname(STDOUT_FILENO);
  if (!tty) {
    printf("can not get ttyname errno=%d\n", errno);
    return RUN_EXIT_FAILED;
  }
  return one_arg(row, 1, tty, req);
}

RunStep run_read_sensor(const NoParams&, const Command& row, int argc, char** argv, Request* req) {
  if (argc != 2) return usage_exit();
  return one_arg(row, 1, argv[1], req);
}

// Register and value travel as one "REG:VALUE" argument.
RunStep run_write_sensor(const NoParams&, const Command& row, int argc, char** argv, Request* req) {
  if (argc != 3) return usage_exit();
  const char* parts[] = {argv[1], ":", argv[2]};
  req_header(req, row.code, 1);
  req_add_prefixed(req, parts, 3, false);
  return RUN_SEND;
}

// The server's debug settings record: fields not given keep the fill byte
// 0x01, and the flags byte says which fields were given.
RunStep run_set_debug(const NoParams&, const Command& row, int argc, char** argv, Request* req) {
  enum { LEVEL = 0, DISPLAY = 4, MODULE = 8, MODULE_LEN = 16, MODULE_END = 24, FLAGS = 31 };
  enum { FLAG_DISPLAY = 1, FLAG_MODULE = 2, FLAG_LEVEL = 4 };
  if (argc - 1 > 6) {
    puts("arg is too more,eg.getDebug");
    return RUN_EXIT_OK;
  }
  unsigned char rec[32];
  memset(rec, 0x01, sizeof rec);
  rec[FLAGS] = 0;
  reset_options();
  int opt;
  while ((opt = getopt(argc, argv, "l:m:d:h")) != -1) {
    switch (opt) {
      case 'l': {
        long level = read_number(optarg);
        if (level < 0 || level > 7) {
          puts("level is out range!!! level is 0~7");
          break;
        }
        put_be32(rec + LEVEL, (uint32_t)level);
        rec[FLAGS] |= FLAG_LEVEL;
        break;
      }
      case 'm':
        strncpy((char*)rec + MODULE, optarg, MODULE_LEN);
        rec[MODULE_END] = 0;
        rec[FLAGS] |= FLAG_MODULE;
        break;
      case 'd': {
        // Up to three characters read as binary digits, the last one bit 0.
        uint32_t mask = 0;
        for (int i = 0; i < 3 && optarg[i]; ++i) mask = mask << 1 | (optarg[i] == '1');
        put_be32(rec + DISPLAY, mask);
        rec[FLAGS] |= FLAG_DISPLAY;
        break;
      }
      case 'h':
        puts("setDebug : Set debug parm. module name is nessary");
        puts("\te.g. setDebug -l 2 -m rtsp -d 111");
        puts(
            "-l, --level range is 0~7:\n\t0:NON\n\t1:SYS_ERROR\n\t2:RT_ERROR\n\t3:KEY_WARN\n"
            "\t4:NORMAL_WARN\n\t5:DEBUG_NOTICE\n\t6:DEBUG_INFO\n\t7:DEBUG_ALL_ORV");
        puts(
            "-d, --display from right to left:\n\tfirst bit'1' is show 'line';\n"
            "\tsecond bit'1' is show 'function name';\n\tthird bit'1' is show 'file name'");
        rec[FLAGS] = 0xff;
        break;
      default:  // getopt has already said what it did not understand
        break;
    }
  }
  req_header(req, row.code, 1);
  req_add_record(req, rec, sizeof rec);
  return RUN_SEND;
}

// getDebug and debugLog: no argument asks the server; one argument only
// answers -h (or any option) with the help lines.
RunStep run_get_debug(const OptionHelpParams& p, const Command& row, int argc, char** argv, Request* req) {
  if (argc < 2) return header_only(row, req);
  if (argc > 2) {
    puts(p.too_many);
    return RUN_EXIT_OK;
  }
  reset_options();
  puts(getopt(argc, argv, "h") != -1 ? p.help : p.no_option);
  return RUN_EXIT_OK;
}

// IPZOOMDebug: the server reads one argument; without one there is nothing
// sensible to send, so the usage text answers instead.
RunStep run_first_arg(const NoParams&, const Command& row, int argc, char** argv, Request* req) {
  if (argc < 2) return usage_exit();
  return one_arg(row, (uint32_t)argc, argv[1], req);
}

RunStep run_prt_lens_curve(const TerminatedParams& p, const Command& row, int argc, char** argv,
                           Request* req) {
  if (argc != 2 || (strcmp(argv[1], "1") != 0 && strcmp(argv[1], "2") != 0)) {
    puts(p.count.message);
    return RUN_EXIT_OK;
  }
  req_header(req, row.code, 1);
  req_add_terminated(req, argv[1], p.limit);
  return RUN_SEND;
}

// gdbcfg, upgcfg: the whole argument vector, name first, as far as it fits.
RunStep run_all_terminated(const NoParams&, const Command& row, int argc, char** argv, Request* req) {
  req_header(req, row.code, (uint32_t)argc);
  for (int i = 0; i < argc; ++i)
    if (!req_add_terminated(req, argv[i], REQUEST_MAX)) break;
  return RUN_SEND;
}

RunStep run_mcu_state_info(const NoParams&, const Command& row, int argc, char** argv, Request* req) {
  if (argc < 2 || argc > 3) return send_nothing(req);
  return pack_args(row.code, (uint32_t)argc, argc, argv, req);
}

// dspDebug's server reads prefixes that hold the string length alone.
RunStep run_dsp_debug(const NoParams&, const Command& row, int argc, char** argv, Request* req) {
  if (argc < 2 || argc > 6) {
    print_usage();
    printf("TOOLCMD_DSP_DEBUG ( argc == %d )\n", argc);
    return RUN_EXIT_OK;
  }
  req_header(req, row.code, (uint32_t)argc);
  for (int i = 1; i < argc; ++i) req_add_prefixed(req, &argv[i], 1, true);
  return RUN_SEND;
}

RunStep run_aflib_debug(const TerminatedParams& p, const Command& row, int argc, char** argv, Request* req) {
  if (!args_in_range(p.count, argc)) {
    puts(p.count.message);
    return RUN_EXIT_OK;
  }
  req_header(req, row.code, (uint32_t)(argc - 1));
  for (int i = 1; i < argc; ++i)
    if (!req_add_terminated(req, argv[i], p.limit)) break;
  return RUN_SEND;
}

// setFocusArea, setExposureArea: one argument per window, up to sixteen.
RunStep run_area(const CountParams& p, const Command& row, int argc, char** argv, Request* req) {
  if (!args_in_range(p, argc)) {
    puts(p.message);
    return RUN_EXIT_OK;
  }
  return pack_args(row.code, (uint32_t)argc, argc, argv, req);
}

RunStep run_preview_status_inner(const NoParams&, const Command& row, int argc, char** argv, Request* req) {
  if (argc < 2) return header_only(row, req);
  if (argc == 2) return one_arg(row, 2, argv[1], req);
  if (argc == 3) {
    req_header(req, row.code, 3);
    req_add_prefixed(req, &argv[1], 2, false);
    return RUN_SEND;
  }
  puts(
      "usage:\n1.getPreviewStatus_inner\n2.getPreviewStatus_inner saveAudio\n"
      "3.getPreviewStatus_inner dontSave\n4.getPreviewStatus_inner forceIframe");
  return RUN_EXIT_OK;
}

RunStep run_appweb_debug(const NoParams&, const Command& row, int argc, char** argv, Request* req) {
  if (argc != 2) {
    puts("setAppwebDebug - set appweb log level\ne.g.    setAppwebDebug [level]\nlevel\t0~9");
    return RUN_EXIT_OK;
  }
  // An empty argument holds no character other than a digit: it reads as
  // level 0 and goes to the server as it is.
  const char* s = argv[1];
  bool digits = true;
  for (const char* p = s; *p; ++p)
    if (*p < '0' || *p > '9') digits = false;
  if (!digits) {
    puts("setAppwebDebug - set appweb log level\ne.g.\tsetAppwebDebug [level]\nlevel\t0~9");
    return RUN_EXIT_OK;
  }
  if (read_number(s) > 9) {
    puts("level is out range, level is 0~9");
    return RUN_EXIT_OK;
  }
  return one_arg(row, 2, s, req);
}

RunStep run_one_key(const CountParams& p, const Command& row, int argc, char** argv, Request* req) {
  if (!args_in_range(p, argc)) {
    puts(p.message);
    return RUN_EXIT_OK;
  }
  return one_arg(row, 2, argv[1], req);
}

RunStep run_task_show(const NoParams&, const Command&, int, char**, Request* req) {
  show_tasks();
  return send_nothing(req);
}

RunStep run_help(const NoParams&, const Command&, int, char**, Request* req) {
  print_usage();
  return send_nothing(req);
}

RunStep run_exit_quietly(const NoParams&, const Command&, int, char**, Request*) { return RUN_EXIT_OK; }

RunStep run_send_nothing(const NoParams&, const Command&, int, char**, Request* req) {
  return send_nothing(req);
}
