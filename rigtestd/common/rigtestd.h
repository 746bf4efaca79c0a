// rigtestd: factory T1 peripheral test server.
//
// One TCP session with the line PC's test tool on port 36001: length-framed
// GBK XML documents in both directions, a heartbeat every 5 seconds, one
// result document per request. This header carries the wire records, the
// test codes and the functions the server's parts call one another through.
#ifndef RIGTESTD_H
#define RIGTESTD_H

#include <stdint.h>

// The test codes and the main application's function codes, generated from
// the catalogue (rigtestd/catalogue/t1_codes.tab).
#include "t1_codes.h"

#include "cmd_request.h"
#include "cmd_socket.h"

class CMarkupSTL;

typedef int SOCKET;

// ---------------------------------------------------------------------------
// Return codes of the address functions.
typedef enum {
  DIAG_RET_SUCCESS = 0,
  DIAG_RET_FAILED = 1,
  DIAG_RET_BUTT = 2,  // end marker, never returned
} DIAG_RET_ENUM;

// ---------------------------------------------------------------------------
// The T1 frame, the same in both directions. iMsgLen is little-endian on the
// wire (the board's own order, never converted to network order) and does
// not count itself.
#define T1_LISTEN_PORT 36001
#define T1_LISTEN_BACKLOG 128
#define T1_MAX_XML_LEN 2048  // largest document the server frames
#define T1_MAX_REQ_LEN 512   // largest request the tool may send

typedef struct {
  int32_t iMsgLen;
  char acXmlContent[T1_MAX_XML_LEN];
} T1_MSG_STRU;

// Budget of one tcp_readn / tcp_writen call, shared by all its waits.
#define T1_IO_BUDGET_MS 100000
// Consecutive empty reads that end the session (18 x 100 s = half an hour).
#define T1_MAX_TIME_COUNT 18
#define T1_HEARTBEAT_PERIOD_S 5

// ---------------------------------------------------------------------------
// Requests to the main application's command server: TOOL_HEADER, the
// request's packings and the bounded connection are the command-socket
// client's, shared with devcmd.
#define ORVISTO_CMD_SOCKET CMD_SERVER_PATH
#define ORVISTO_REQ_BUF_LEN REQUEST_MAX
#define ORVISTO_REPLY_MAX 4096

// What a test code asks of the main application, written in the code's row
// of the catalogue with everything else about the code.
typedef enum {
  T1_REPLY_VERDICT,  // first byte "1" passes; failure result 0
  T1_REPLY_NUMBER,   // the number after the first "is"; failure result -1
} T1_REPLY_ENUM;

typedef struct {
  int iFuncCode;  // the main application's operation
  T1_REPLY_ENUM eReply;
  int iReplyMs;  // bound on the whole reply read; the operation's own length
} T1_ORVISTO_ASK;

// Bounds on the waits every request shares. Connecting and writing a few
// bytes to a local socket is immediate when the server is alive at all.
typedef struct {
  int iConnectMs;  // connect (a full listen queue blocks it)
  int iWriteMs;    // writing the request
  int iQuietMs;    // after the first reply bytes: gap that ends the read
} ORVISTO_WAIT_BOUNDS;

extern const ORVISTO_WAIT_BOUNDS g_stOrvistoWaits;

// ---------------------------------------------------------------------------
// The keep-alive document's code; no request carries it.
enum { T1_TESTCODE_HEARTBEAT = 0xff };

// process_client_operation's answer for the quit code.
#define T1_OPERATION_QUIT 2

// ---------------------------------------------------------------------------
// Session state (session.cpp).
extern SOCKET g_iSockClient;  // -1 until main stores the accepted connection
extern int g_iTimeCount;      // consecutive empty reads of the session

// The board's pin table (board/board_test.cpp), filled once the tool has
// connected.
int gpio_pin_cfg(void);

uint32_t get_local_ipaddr(void);
DIAG_RET_ENUM get_local_ipaddr_by_interface(const char* interface_name, char* ip, int len);
void* HeartBeatThread(void* arg);
// The whole server: start-up, the one session, the way it ends.
int t1_server_main(void);

// ---------------------------------------------------------------------------
// Framing (frame_io.cpp).
int tcp_readn(SOCKET sock, void* buf, int n);
int tcp_writen(SOCKET sock, const void* buf, int n);
// The same with an explicit budget; the server always passes T1_IO_BUDGET_MS.
int tcp_readn_within(SOCKET sock, void* buf, int n, int budget_ms);
int tcp_writen_within(SOCKET sock, const void* buf, int n, int budget_ms);
// pcRecvBuf has room for T1_MAX_REQ_LEN bytes and the terminator.
int recv_client_operation(char* pcRecvBuf);
void reset_g_iTimeCount(void);
int tcp_send_xml_msg(CMarkupSTL* pDoc);
// The heartbeat document: TestCode 255, ResultNum 1, the operator prompt.
void t1_build_heartbeat(CMarkupSTL* pDoc);

// ---------------------------------------------------------------------------
// Results (results.cpp).
void generate_and_send_xml_result(int test_cmd, int result);
void set_temp_xml_result(CMarkupSTL* p_stT1Msg, int result);
void set_aging_xml_result(CMarkupSTL* p_stT1Msg, int test_cmd, int result);
// Builds the result document without sending it.
void t1_build_xml_result(CMarkupSTL* pDoc, int test_cmd, int result);
// The display name of a code, GBK.
const char* t1_test_name(int test_cmd);

// ---------------------------------------------------------------------------
// Dispatch (board/dispatch.cpp).
int process_client_operation(char* pcRecvBuf, int iLen);
void debug_info(int iTestCode);

// ---------------------------------------------------------------------------
// Requests to the main application (mainapp_request.cpp).
void snd_cmd_to_orvisto_and_recv_result(int t1_cmd, const char* argv);
// The same with the code's request given (null: the code has none, the
// answer is Fail) against any socket path and wait bounds; the server
// always uses the code's row, ORVISTO_CMD_SOCKET and g_stOrvistoWaits.
void t1_ask_orvisto(int t1_cmd, const T1_ORVISTO_ASK* pstAsk, const char* argv, const char* pcPath,
                    const ORVISTO_WAIT_BOUNDS* pstWaits);
// Builds the request for a test code into buf (ORVISTO_REQ_BUF_LEN bytes).
// Returns its length, or -1 when the code has no request or the argument
// would not fit.
int t1_build_orvisto_request(int t1_cmd, const char* argv, unsigned char* buf);

// Decimal text to int as atoi reads it (white space, sign, digits), but
// saturated at the int range instead of overflowing.
int t1_atoi(const char* pcText);

#endif
