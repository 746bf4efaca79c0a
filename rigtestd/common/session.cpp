// Start-up, the one session with the test tool, and the heartbeat.
#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "markup.h"
#include "rigtestd.h"
#include "util.h"

// The operator reads the file name, not the build machine's path.
#ifdef __FILE_NAME__
#define T1_SRC_FILE __FILE_NAME__
#else
#define T1_SRC_FILE __FILE__
#endif

SOCKET g_iSockClient = -1;
int g_iTimeCount = 0;

// The factory address the camera carries before it is configured; a camera
// still on it is not really on the line's network.
static const char kUnsetEth0Addr[] = "192.0.0.64";

DIAG_RET_ENUM get_local_ipaddr_by_interface(const char* interface_name, char* ip, int len) {
  if (!interface_name || !ip || len < 16) {
    printf("%s:%d %s:parameter error...\n", T1_SRC_FILE, __LINE__, __func__);
    return DIAG_RET_FAILED;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    printf("%s:%d %s:create socket failed...\n", T1_SRC_FILE, __LINE__, __func__);
    return DIAG_RET_FAILED;
  }
  struct ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  if (strlen(interface_name) > IFNAMSIZ - 1) {
    printf("%s:%d %s string too bigger!\n", T1_SRC_FILE, __LINE__, __func__);
    close(fd);
    return DIAG_RET_FAILED;
  }
  memcpy(ifr.ifr_name, interface_name, strlen(interface_name));
  ifr.ifr_addr.sa_family = AF_INET;
  if (ioctl(fd, SIOCGIFADDR, &ifr) != 0) {
    printf("%s:%d %s:get interface address failed...\n", T1_SRC_FILE, __LINE__, __func__);
    close(fd);
    return DIAG_RET_FAILED;
  }
  struct sockaddr_in sin;
  memcpy(&sin, &ifr.ifr_addr, sizeof sin);
  if (!inet_ntop(AF_INET, &sin.sin_addr, ip, (socklen_t)len)) ip[0] = '\0';
  ip[len - 1] = '\0';
  close(fd);
  return DIAG_RET_SUCCESS;
}

uint32_t get_local_ipaddr(void) {
  char acIp[16];
  memset(acIp, 0, sizeof acIp);
  DIAG_RET_ENUM eRet = get_local_ipaddr_by_interface("eth0", acIp, sizeof acIp);
  if (eRet != DIAG_RET_SUCCESS || strncmp(acIp, kUnsetEth0Addr, 10) == 0) {
    memset(acIp, 0, sizeof acIp);
    if (get_local_ipaddr_by_interface("wlan0", acIp, sizeof acIp) != DIAG_RET_SUCCESS) {
      printf("%s:%d get_local_ipaddr:get interface address failed...\n", T1_SRC_FILE, __LINE__);
      return 0;
    }
  }
  in_addr_t addr = inet_addr(acIp);
  if (addr == INADDR_NONE) {
    printf("%s:%d get_local_ipaddr:convert address failed...\n", T1_SRC_FILE, __LINE__);
    return 0;
  }
  return addr;
}

void* HeartBeatThread(void*) {
  CMarkupSTL stDoc;
  t1_build_heartbeat(&stDoc);
  while (tcp_send_xml_msg(&stDoc) == 0) sleep(T1_HEARTBEAT_PERIOD_S);
  return nullptr;
}

int t1_server_main(void) {
  static char acRecvBuf[T1_MAX_REQ_LEN + 1];

  printf("T1 started!\n");

  // Close-on-exec, like the connection below: the command lines the tests
  // run through the shell, and the devcmd they start, must not hold the port
  // or the tool's connection, or a crashed or restarted server could not
  // listen again while one of them still runs.
  SOCKET iSockListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (iSockListen < 0) {
    printf("create socket error!\n");
    return -1;
  }
  // A rerun right after a session must not be refused while the last
  // connection lingers in TIME_WAIT.
  int iOn = 1;
  setsockopt(iSockListen, SOL_SOCKET, SO_REUSEADDR, &iOn, sizeof iOn);

  struct sockaddr_in stAddr;
  memset(&stAddr, 0, sizeof stAddr);
  stAddr.sin_family = AF_INET;
  stAddr.sin_port = htons(T1_LISTEN_PORT);
  stAddr.sin_addr.s_addr = get_local_ipaddr();
  if (bind(iSockListen, (struct sockaddr*)&stAddr, sizeof stAddr) != 0) {
    printf("bind socket failed!\n");
    close(iSockListen);
    return -1;
  }
  if (listen(iSockListen, T1_LISTEN_BACKLOG) != 0) {
    printf("enter listen state failed!\n");
    close(iSockListen);
    return -1;
  }

  // The line PC's address cannot be known in advance and the protocol has
  // no credential: whoever connects first is the tool.
  SOCKET iSock = accept4(iSockListen, nullptr, nullptr, SOCK_CLOEXEC);
  if (iSock < 0) {
    printf("accept client failed!\n");
    close(iSockListen);
    return -1;
  }
  g_iSockClient = iSock;

  gpio_pin_cfg();

  pthread_t tid;
  if (pthread_create(&tid, nullptr, HeartBeatThread, nullptr) != 0)
    printf("can't create thread HeartBeatThread\n");
  else
    pthread_detach(tid);

  memset(acRecvBuf, 0, sizeof acRecvBuf);
  for (;;) {
    int n = recv_client_operation(acRecvBuf);
    if (n == -1) {
      printf("recv_client_operation error,errno=%d\n", errno);
      close(g_iSockClient);
      return -1;
    }
    if (n == -2) continue;
    if (process_client_operation(acRecvBuf, n) == T1_OPERATION_QUIT) break;
  }

  sleep(1);
  close(g_iSockClient);
  printf("t1 quit.\n");
  // The listening socket stays open, idle, until the process ends: a second
  // tool waits in its queue rather than being refused.
  return 0;
}
