"""The station's sentences in Chinese.

The engine writes its reasons in English (the records, the log, the API);
the panel and the results pages show them in Chinese when the operator
reads Chinese. One row per sentence the engine writes; a sentence without a
row stays English rather than being guessed at.
"""

import re

ZH = [
    (re.compile(p), f)
    for p, f in [
        (r"^(\S+) is below the lower limit (\S+) \(allowed (.*)\)$", "{0} 低于下限 {1}（允许 {2}）"),
        (r"^(\S+) is above the upper limit (\S+) \(allowed (.*)\)$", "{0} 高于上限 {1}（允许 {2}）"),
        (r"^the camera reported a failure \((.*)\)$", "相机报告失败（{0}）"),
        (r"^the camera could not read it \((.*)\)$", "相机无法读取（{0}）"),
        (r"^the camera sent (\d+) key samples, not 5$", "按键采样数为 {0}，应为 5"),
        (r"^no number in (.*) to check against (.*)$", "{0} 中没有可与 {1} 比较的数值"),
        (r"^key samples (\S+), expected (\S+)$", "按键采样 {0}，应为 {1}"),
        (r"^the operator did not confirm it$", "操作员未确认"),
        (r"^the camera answered for test (\S+), not (\S+)$", "相机回复的是测试 {0}，不是 {1}"),
        (r"^the camera closed the connection during (.*)$", "{0} 期间相机断开了连接"),
        (r"^no answer to (\S+) within (\S+) s$", "{0} 在 {1} 秒内没有应答"),
        (r"^the camera went silent \(no heartbeat for (\S+) s\) during (.*)$", "{1} 期间相机无响应（{0} 秒无心跳）"),
        (r"^no connection to (\S+) within (\S+) s$", "{1} 秒内未能连接 {0}"),
        (r"^cannot connect to (\S+): (.*)$", "无法连接 {0}：{1}"),
        (r"^station restarted during the run$", "测试期间工位重启"),
        (r"^station stopped during the run$", "测试期间工位停止"),
        (r"^sign in first: scan your badge$", "请先扫描工牌登录"),
        (r"^malformed serial (.*)$", "序列号格式不符：{0}"),
        (r"^slot (\S+) is still testing (\S+)$", "槽位 {0} 仍在测试 {1}"),
        (r"^serial (\S+) is already being tested in slot (\S+)$", "序列号 {0} 正在槽位 {1} 测试"),
        (r"^the run of (\S+) in slot (\S+) is not saved yet \((.*)\)$", "槽位 {1} 中 {0} 的记录尚未保存（{2}）"),
        (r"^nothing to retest in slot (\S+)$", "槽位 {0} 没有需要重测的项目"),
        (r"^fixture (\S+) is bound to slot (\S+)$", "治具 {0} 已绑定到槽位 {1}"),
        (r"^not a fixture label: (.*)$", "不是治具标签：{0}"),
        (r"^not a badge: (.*)$", "不是工牌：{0}"),
        (r"^unknown badge: (.*)$", "未登记的工牌：{0}"),
    ]
]
TRIED = re.compile(r"^(.*) \(tried for (\S+) s\)$")


def zh(text):
    """TEXT in Chinese where it is one of the station's sentences."""
    if not text:
        return text
    m = TRIED.match(text)
    if m:
        return "%s（已尝试 %s 秒）" % (zh(m.group(1)), m.group(2))
    for pattern, form in ZH:
        m = pattern.match(text)
        if m:
            return form.format(*m.groups())
    return text
