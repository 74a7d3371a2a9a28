<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="zh_CN">
<context>
    <name>UserTexts</name>
    <message>
        <source>box %1 did not answer within %2 seconds</source>
        <translation>盒子 %1 在 %2 秒内没有应答</translation>
    </message>
    <message>
        <source>box %1 refused or closed the connection</source>
        <translation>盒子 %1 拒绝或关闭了连接</translation>
    </message>
    <message>
        <source>the box refused the access code; check the code shown on the TV and try again (code %1)</source>
        <translation>盒子拒绝了访问码；请核对电视上显示的访问码后重试（代码 %1）</translation>
    </message>
    <message>
        <source>the box refused the login (%1)</source>
        <translation>盒子拒绝了登录（%1）</translation>
    </message>
    <message>
        <source>logged in to box %1, but no call could be prepared (%2)</source>
        <translation>已登录盒子 %1，但无法准备通话（%2）</translation>
    </message>
    <message>
        <source>the login to box %1 failed</source>
        <translation>登录盒子 %1 失败</translation>
    </message>
    <message>
        <source>the box refused the call (code %1)</source>
        <translation>盒子拒绝了通话（代码 %1）</translation>
    </message>
    <message>
        <source>the connection to the box was lost</source>
        <translation>与盒子的连接已断开</translation>
    </message>
    <message>
        <source>the call could not be started</source>
        <translation>无法开始通话</translation>
    </message>
    <message>
        <source>the box ended the call (reason %1)</source>
        <translation>盒子结束了通话（原因 %1）</translation>
    </message>
    <message>
        <source>the screen cast was refused or cancelled</source>
        <translation>屏幕投射被拒绝或已取消</translation>
    </message>
    <message>
        <source>this desktop offers no screen cast (no screen-cast portal)</source>
        <translation>此桌面不提供屏幕投射（没有屏幕投射门户）</translation>
    </message>
    <message>
        <source>screen sharing was stopped</source>
        <translation>屏幕共享已停止</translation>
    </message>
    <message>
        <source>the call ended</source>
        <translation>通话已结束</translation>
    </message>
    <message>
        <source>success (%1)</source>
        <translation>成功（%1）</translation>
    </message>
    <message>
        <source>no session or call with the box (%1)</source>
        <translation>与盒子没有会话或通话（%1）</translation>
    </message>
    <message>
        <source>no connection to the box (%1)</source>
        <translation>没有与盒子的连接（%1）</translation>
    </message>
    <message>
        <source>the library's io thread is not running (%1)</source>
        <translation>控制库的输入输出线程未运行（%1）</translation>
    </message>
    <message>
        <source>an operation the call does not support (%1)</source>
        <translation>通话不支持的操作（%1）</translation>
    </message>
    <message>
        <source>the connection failed or closed (%1)</source>
        <translation>连接失败或已关闭（%1）</translation>
    </message>
    <message>
        <source>the box sent a record shorter than it must be (%1)</source>
        <translation>盒子发送的记录过短（%1）</translation>
    </message>
    <message>
        <source>the box sent a message that does not decode (%1)</source>
        <translation>盒子发送的消息无法解码（%1）</translation>
    </message>
    <message>
        <source>the box sent a message for a call it does not have (%1)</source>
        <translation>盒子发送了不存在的通话的消息（%1）</translation>
    </message>
    <message>
        <source>the box's refusal code (%1)</source>
        <translation>盒子的拒绝代码（%1）</translation>
    </message>
    <message>
        <source>an unknown failure (%1)</source>
        <translation>未知故障（%1）</translation>
    </message>
</context>
<context>
    <name>WindowApp</name>
    <message>
        <source>Cannot change into the folder %1: %2</source>
        <translation>无法进入文件夹 %1：%2</translation>
    </message>
    <message>
        <source>Lumo</source>
        <translation>Lumo</translation>
    </message>
</context>
<context>
    <name>WindowTexts</name>
    <message>
        <source>%1: %2</source>
        <translation>%1：%2</translation>
    </message>
    <message>
        <source>The control library could not be created.</source>
        <translation>无法创建控制库。</translation>
    </message>
    <message>
        <source>The control library failed: %1</source>
        <translation>控制库出错：%1</translation>
    </message>
    <message>
        <source>Cannot send the discovery probe: %1 (error %2)</source>
        <translation>无法发送发现探测：%1（错误 %2）</translation>
    </message>
    <message>
        <source>Cannot send the probe to %1: %2 (error %3)</source>
        <translation>无法向 %1 发送探测：%2（错误 %3）</translation>
    </message>
    <message>
        <source>Already casting; stop first.</source>
        <translation>正在投屏；请先停止。</translation>
    </message>
    <message>
        <source>The control library does not take the profile %1 (%2).</source>
        <translation>控制库不接受配置“%1”（%2）。</translation>
    </message>
    <message>
        <source>Cannot read the stream profiles from LumoClient.ini: %1</source>
        <translation>无法从 LumoClient.ini 读取流配置：%1</translation>
    </message>
    <message>
        <source>Screen %1 cannot be cast (%2).</source>
        <translation>无法投放屏幕 %1（%2）。</translation>
    </message>
    <message>
        <source>The chosen encoder cannot be used (%1).</source>
        <translation>无法使用所选编码器（%1）。</translation>
    </message>
    <message>
        <source>The box could not be asked for full screen (%1).</source>
        <translation>无法请求盒子全屏显示（%1）。</translation>
    </message>
    <message>
        <source>The box could not be asked to leave full screen (%1).</source>
        <translation>无法请求盒子退出全屏（%1）。</translation>
    </message>
    <message>
        <source>Screen sharing</source>
        <translation>屏幕共享</translation>
    </message>
    <message>
        <source>Real-time video</source>
        <translation>实时视频</translation>
    </message>
    <message>
        <source>Performance</source>
        <translation>高性能</translation>
    </message>
    <message>
        <source>Profile %1</source>
        <translation>配置 %1</translation>
    </message>
    <message>
        <source>Try %1 failed: %2</source>
        <translation>第 %1 次尝试失败：%2</translation>
    </message>
</context>
<context>
    <name>lumowindow::MainWindow</name>
    <message>
        <source>Lumo</source>
        <translation>Lumo</translation>
    </message>
    <message>
        <source>Starting the control library...</source>
        <translation>正在启动控制库……</translation>
    </message>
    <message>
        <source>Boxes</source>
        <translation>盒子</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>名称</translation>
    </message>
    <message>
        <source>Address</source>
        <translation>地址</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>版本</translation>
    </message>
    <message>
        <source>Box address, such as 192.168.1.20 or 192.168.1.20:8088</source>
        <translation>盒子地址，例如 192.168.1.20 或 192.168.1.20:8088</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>刷新</translation>
    </message>
    <message>
        <source>Address:</source>
        <translation>地址：</translation>
    </message>
    <message>
        <source>Casting</source>
        <translation>投屏</translation>
    </message>
    <message>
        <source>As the box shows it</source>
        <translation>按盒子上显示的输入</translation>
    </message>
    <message>
        <source>Access code:</source>
        <translation>访问码：</translation>
    </message>
    <message>
        <source>Profile:</source>
        <translation>配置：</translation>
    </message>
    <message>
        <source>Screen:</source>
        <translation>屏幕：</translation>
    </message>
    <message>
        <source>Encoder:</source>
        <translation>编码器：</translation>
    </message>
    <message>
        <source>Connect and cast</source>
        <translation>连接并投屏</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>停止</translation>
    </message>
    <message>
        <source>Full screen</source>
        <translation>全屏</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>State</source>
        <translation>状态</translation>
    </message>
    <message>
        <source>Logged in to box %1; starting the stream...</source>
        <translation>已登录盒子 %1；正在开始推流……</translation>
    </message>
    <message>
        <source>Casting to box %1 (%2)</source>
        <translation>正在投屏到盒子 %1（%2）</translation>
    </message>
    <message>
        <source>Not casting: %1</source>
        <translation>未投屏：%1</translation>
    </message>
    <message>
        <source>Ended: %1</source>
        <translation>已结束：%1</translation>
    </message>
    <message>
        <source>Stopped.</source>
        <translation>已停止。</translation>
    </message>
    <message>
        <source>Screen %1</source>
        <translation>屏幕 %1</translation>
    </message>
    <message>
        <source>The whole desktop</source>
        <translation>整个桌面</translation>
    </message>
    <message>
        <source>Automatic</source>
        <translation>自动</translation>
    </message>
    <message>
        <source>Ready. Choose a box, type its access code and cast.</source>
        <translation>就绪。请选择盒子，输入访问码并投屏。</translation>
    </message>
    <message>
        <source>(no name)</source>
        <translation>（无名称）</translation>
    </message>
    <message>
        <source>Not casting: "%1" is not a box address; type four numbers with dots, such as 192.168.1.20, optionally with :port.</source>
        <translation>未投屏：“%1”不是盒子地址；请输入以点分隔的四个数字，例如 192.168.1.20，可加 :端口。</translation>
    </message>
    <message>
        <source>Connecting to box %1...</source>
        <translation>正在连接盒子 %1……</translation>
    </message>
    <message>
        <source>Cancelled: box %1 did not answer.</source>
        <translation>已取消：盒子 %1 没有应答。</translation>
    </message>
    <message>
        <source>Stopping...</source>
        <translation>正在停止……</translation>
    </message>
    <message>
        <source>%1 frames/s, %2 kbit/s, latency %3 ms</source>
        <translation>%1 帧/秒，%2 kbit/s，延迟 %3 毫秒</translation>
    </message>
    <message>
        <source>The box shows the stream full screen.</source>
        <translation>盒子正在全屏显示。</translation>
    </message>
    <message>
        <source>The box left full screen.</source>
        <translation>盒子已退出全屏。</translation>
    </message>
    <message>
        <source>Show the window</source>
        <translation>显示窗口</translation>
    </message>
    <message>
        <source>Stop casting</source>
        <translation>停止投屏</translation>
    </message>
    <message>
        <source>Lumo: casting to box %1</source>
        <translation>Lumo：正在投屏到盒子 %1</translation>
    </message>
    <message>
        <source>Casting to box %1. Stop casting and close?</source>
        <translation>正在投屏到盒子 %1。停止投屏并关闭吗？</translation>
    </message>
    <message>
        <source>Reconnect when the connection is lost</source>
        <translation>连接断开时自动重连</translation>
    </message>
    <message>
        <source>Reconnecting to box %1 (try %2)...</source>
        <translation>正在重新连接盒子 %1（第 %2 次尝试）...</translation>
    </message>
    <message>
        <source>Casting to box %1 again after try %2 (%3)</source>
        <translation>第 %2 次尝试后已重新投屏到盒子 %1（%3）</translation>
    </message>
    <message>
        <source>%1
Try %2 to reach box %3 in %4 s. Stop ends the tries.</source>
        <translation>%1
%4 秒后第 %2 次尝试连接盒子 %3。点击“停止”可结束尝试。</translation>
    </message>
</context>
</TS>