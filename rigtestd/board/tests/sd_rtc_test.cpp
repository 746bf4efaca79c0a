// SD card and real-time clock tests through the real server. The card is a
// real tmpfs of the card's size inside this test's mount namespace.
#include <gtest/gtest.h>

#include "board_rig.h"

namespace {

using boardrig::has;

struct DeviceCase {
  const char* name;
  const char* scenario;
  const char* value;
  std::vector<const char*> output;
  std::vector<const char*> log_has;
  std::vector<const char*> log_not;
};

void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

std::string case_name(const testing::TestParamInfo<DeviceCase>& i) { return i.param.name; }

void check_texts(const DeviceCase& c, const boardrig::BoardLog& log, const std::string& out) {
  for (const char* t : c.output) EXPECT_TRUE(has(out, t)) << t << "\n" << testkit::utf8_from_gbk(out);
  for (const char* t : c.log_has) EXPECT_GT(log.count(t), 0) << t;
  for (const char* t : c.log_not) EXPECT_EQ(log.count(t), 0) << t;
}

class SdCard : public testing::TestWithParam<DeviceCase> {};

TEST_P(SdCard, ResultOutputAndMounts) {
  const DeviceCase& c = GetParam();
  BOARD_SESSION(rig, c.scenario);
  int fds_before = testkit::count_fds(rig.server_pid());
  std::string doc = rig.run(0x1100);
  EXPECT_EQ(boardrig::test_name(doc), "测试SD");
  EXPECT_EQ(boardrig::values(doc), std::vector<std::string>{c.value});
  // The test file is no device the board logs: count the descriptors.
  EXPECT_EQ(testkit::count_fds(rig.server_pid()), fds_before);
  boardrig::BoardLog log;
  std::string out;
  boardrig::finish(rig, &log, &out);
  check_texts(c, log, out);

  // Whatever the path, a card that was mounted is unmounted before the result.
  EXPECT_EQ(boardrig::card_mounts(), 0);
  int mounted = log.find("mount * on /mnt vfat ret=0");
  if (mounted >= 0) {
    EXPECT_GT(log.find("umount /mnt ret=0", mounted), mounted);
  }
}

const DeviceCase kSdCases[] = {
    {"card_at_first_name",
     "",
     "Pass",
     {"SD[/dev/mmc01]测试开始.\n", "##########\n磁盘写入速度:", "##########\n磁盘读取速度:",
      "SD盘完成10(M)读写数据测试,错误数据0(8bit)\n\n", "!!!测试成功!!!\n", "SD[/dev/mmc01]测试完毕.\n\n"},
     {"access /dev/mmc01 present", "mount /dev/mmc01 on /mnt vfat ret=0"},
     {"access /dev/mmc11", "stat /dev/mmc11", "mount /dev/mmc11"}},
    {"card_at_second_name",
     "sd second",
     "Pass",
     {"没有发现SD[/dev/mmc01]\n", "SD[/dev/mmc11]测试开始.\n", "SD[/dev/mmc11]测试完毕.\n\n"},
     {"mount /dev/mmc11 on /mnt vfat ret=0"},
     {}},
    {"file_system_on_first_partition",
     "sd_layout partition",
     "Pass",
     {"SD[/dev/mmc01]测试开始.\n", "!!!测试成功!!!\n", "SD[/dev/mmc011]测试完毕.\n\n"},
     {"mount /dev/mmc01 on /mnt vfat ret=-1", "mount /dev/mmc011 on /mnt vfat ret=0"},
     {}},
    {"no_card",
     "sd absent",
     "Fail",
     {"没有发现SD[/dev/mmc01]\n没有发现SD[/dev/mmc11]\n"},
     {},
     {"mount *", "umount *"}},
    // Neither a file system on the whole card nor a partition to try.
    {"no_file_system",
     "sd_layout nofs",
     "Fail",
     {"挂载SD盘失败, dev_name: /dev/mmc011, errno: 2\n", "!!!测试失败!!!\n", "SD[/dev/mmc011]测试完毕.\n\n"},
     {},
     {"mount * on /mnt vfat ret=0"}},
    {"less_than_10_mib_free",
     "sd_size_mb 8",
     "Fail",
     {"磁盘分区大小:0.01(G)\n磁盘剩余空间:0.01(G)\n", "磁盘空间不足,请释放磁盘空间,测试需要10(M)磁盘空间\n",
      "!!!测试失败!!!\n"},
     {"mount /dev/mmc01 on /mnt vfat ret=0"},
     {}},
    // The test file an earlier run left behind must go before the space check.
    {"stale_test_file_is_removed_first",
     "sd_size_mb 16\nsd_stale_mb 12",
     "Pass",
     {"错误数据0(8bit)"},
     {"card holds a stale usbtest.dat"},
     {}},
    {"data_comes_back_wrong",
     "sd_corrupt_reads 3",
     "Fail",
     {"SD盘完成10(M)读写数据测试,错误数据3(8bit)\n\n", "!!!测试失败!!!\n"},
     {},
     {}},
    // 16 TiB and 4 MiB: block counts past 32 bits, which a statfs without
    // 64-bit fields refuses (EOVERFLOW) or cuts to the 4 MiB above them.
    {"card_with_block_counts_past_32_bits",
     "sd_size_mb 16777220",
     "Pass",
     {"磁盘分区大小:16384.00(G)\n磁盘剩余空间:16384.00(G)\n", "!!!测试成功!!!\n"},
     {"mount /dev/mmc01 on /mnt vfat ret=0"},
     {}},
    {"no_memory_for_the_buffer",
     "alloc_fail_1m",
     "Fail",
     {"<T1> ERR:sd_test_rw:cannot allocate the 1048576-byte test buffer\n", "!!!测试失败!!!\n"},
     {"malloc of 1048576 bytes refused", "mount /dev/mmc01 on /mnt vfat ret=0"},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Board, SdCard, testing::ValuesIn(kSdCases), case_name);

class Rtc : public testing::TestWithParam<DeviceCase> {};

TEST_P(Rtc, ResultAndOutput) {
  const DeviceCase& c = GetParam();
  BOARD_SESSION(rig, c.scenario);
  std::string doc = rig.run(0x600);
  EXPECT_EQ(boardrig::test_name(doc), "测试RTC时钟");
  EXPECT_EQ(boardrig::values(doc), std::vector<std::string>{c.value});
  boardrig::BoardLog log;
  std::string out;
  boardrig::finish(rig, &log, &out);
  EXPECT_TRUE(has(out, "\n############RTC测试开始##############\n"));
  check_texts(c, log, out);
}

const DeviceCase kRtcCases[] = {
    // One second between reads. The session's heartbeat is printed from
    // its own thread and may fall between two reads' lines: the reads'
    // order is the board's log.
    {"running",
     "rtc running 10",
     "Pass",
     {"2026-12-20 10:00:10\n", "2026-12-20 10:00:11\n", "rtc测试成功\n"},
     {"rtc RTC_RD_TIME read=1 2026-12-20 10:00:10", "rtc RTC_RD_TIME read=2 2026-12-20 10:00:11",
      "rtc RTC_RD_TIME read=6"},
     {"rtc RTC_RD_TIME read=7"}},
    // First read at second 57, last at 02 (or 03): five (or six) seconds.
    {"across_a_minute",
     "rtc running 57",
     "Pass",
     {"2026-12-20 10:00:57\n", "2026-12-20 10:01:0", "rtc测试成功\n"},
     {},
     {}},
    // Past the 32-bit time_t, across a leap day's midnight.
    {"after_2038_across_a_leap_day",
     "rtc_date 2040-02-29 23:59\nrtc running 57",
     "Pass",
     {"2040-02-29 23:59:57\n", "2040-03-01 00:00:0", "rtc测试成功\n"},
     {},
     {}},
    {"stopped", "rtc stopped 30", "Fail", {"2026-12-20 10:00:30\n", "RTC测试失败\n"}, {}, {}},
    {"running_twice_as_fast", "rtc_rate 2", "Fail", {"RTC测试失败\n"}, {}, {}},
    {"third_read_fails",
     "rtc_fail 3",
     "Fail",
     {"RTC读取失败\n"},
     {"rtc RTC_RD_TIME read=3 ret=-1"},
     {"rtc RTC_RD_TIME read=4"}},
    {"no_clock", "rtc absent", "Fail", {"打开RTC设备失败\n"}, {"open /dev/rtc absent"}, {"rtc RTC_RD_TIME"}},
};

INSTANTIATE_TEST_SUITE_P(Board, Rtc, testing::ValuesIn(kRtcCases), case_name);

}  // namespace
