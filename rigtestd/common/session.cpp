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
#include <time.h>
#include <unistd.h>

#include "markup.h"
#include "rigtestd.h"
#include "sys_helpers.h"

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
  FdHolder query(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!query.ok()) {
    printf("%s:%d %s:create socket failed...\n", T1_SRC_FILE, __LINE__, __func__);
    return DIAG_RET_FAILED;
  }
  struct ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  if (strlen(interface_name) > IFNAMSIZ - 1) {
    printf("%s:%d %s string too bigger!\n", T1_SRC_FILE, __LINE__, __func__);
    return DIAG_RET_FAILED;
  }
  memcpy(ifr.ifr_name, interface_name, strlen(interface_name));
  ifr.ifr_addr.sa_family = AF_INET;
  if (ioctl(query.get(), SIOCGIFADDR, &ifr) != 0) {
    printf("%s:%d %s:get interface address failed...\n", T1_SRC_FILE, __LINE__, __func__);
    return DIAG_RET_FAILED;
  }
  struct sockaddr_in sin;
  memcpy(&sin, &ifr.ifr_addr, sizeof sin);
  if (!inet_ntop(AF_INET, &sin.sin_addr, ip, (socklen_t)len)) ip[0] = '\0';
  ip[len - 1] = '\0';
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

// The heartbeat's pause, which the session's end cuts short. The condition
// runs on the monotonic clock, so setting the time does not stretch it.
static pthread_mutex_t s_hbLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t s_hbWake;
static bool s_bHbStop = false;

// False once the session has asked the heartbeat to stop.
static bool heartbeat_pause(int seconds) {
  struct timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += seconds;
  pthread_mutex_lock(&s_hbLock);
  while (!s_bHbStop && pthread_cond_timedwait(&s_hbWake, &s_hbLock, &until) != ETIMEDOUT) {}
  bool bGoOn = !s_bHbStop;
  pthread_mutex_unlock(&s_hbLock);
  return bGoOn;
}

void* HeartBeatThread(void*) {
  CMarkupSTL stDoc;
  t1_build_heartbeat(&stDoc);
  while (tcp_send_xml_msg(&stDoc) == 0 && heartbeat_pause(T1_HEARTBEAT_PERIOD_S)) {}
  return nullptr;
}

static bool heartbeat_start(pthread_t* pTid) {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&s_hbWake, &attr);
  pthread_condattr_destroy(&attr);
  s_bHbStop = false;
  return pthread_create(pTid, nullptr, HeartBeatThread, nullptr) == 0;
}

// Ends the heartbeat before the connection is closed, so it never sends on
// a closed descriptor, or on another one that took its number. A heartbeat
// caught in a send to a tool that no longer reads would hold the end for
// its whole send budget: after a short grace the connection is shut down
// (the descriptor stays valid), which ends that send at once.
static void heartbeat_stop(pthread_t tid) {
  pthread_mutex_lock(&s_hbLock);
  s_bHbStop = true;
  pthread_cond_signal(&s_hbWake);
  pthread_mutex_unlock(&s_hbLock);
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += 2;
  if (pthread_timedjoin_np(tid, nullptr, &until) != 0) {
    shutdown(g_iSockClient, SHUT_RDWR);
    pthread_join(tid, nullptr);
  }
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
  bool bHeartbeat = heartbeat_start(&tid);
  if (!bHeartbeat) printf("can't create thread HeartBeatThread\n");

  memset(acRecvBuf, 0, sizeof acRecvBuf);
  for (;;) {
    int n = recv_client_operation(acRecvBuf);
    if (n == -1) {
      printf("recv_client_operation error,errno=%d\n", errno);
      if (bHeartbeat) heartbeat_stop(tid);
      close(g_iSockClient);
      return -1;
    }
    if (n == -2) continue;
    if (process_client_operation(acRecvBuf, n) == T1_OPERATION_QUIT) break;
  }

  sleep(1);
  if (bHeartbeat) heartbeat_stop(tid);
  close(g_iSockClient);
  printf("t1 quit.\n");
  // The listening socket stays open, idle, until the process ends: a second
  // tool waits in its queue rather than being refused.
  return 0;
}
