// The request to the main application, as a recording double: the
// dispatcher fuzzers need no main application behind it.
#include "rigtestd.h"
#include "t1_doubles.h"

void snd_cmd_to_orvisto_and_recv_result(int t1_cmd, const char* argv) {
  t1_calls().push_back(T1Call{"orvisto", t1_cmd, 0, argv ? argv : ""});
  generate_and_send_xml_result(t1_cmd, 1);
}
