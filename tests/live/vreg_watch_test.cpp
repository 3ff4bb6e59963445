// vreg watch: another process's changes under the key, printed as they are saved, until interrupted.
#include "live/live_fixture.h"

#include <csignal>

namespace {

TEST_F(LiveTest, VregWatchPrintsEachChangeUntilInterrupted)
{
    HKEY key = createKey(L"Software\\Watched");
    ASSERT_EQ(setText(key, L"Gone", L"x"), ERROR_SUCCESS);
    ASSERT_EQ(RegFlushKey(key), ERROR_SUCCESS);
    QProcess watch;
    watch.setProcessEnvironment(childEnvironment("off"));
    watch.start(QStringLiteral(VREG_PROGRAM), {"watch", "HKCU\\Software\\Watched", "/s"});
    ASSERT_TRUE(watch.waitForStarted(10000));
    ASSERT_TRUE(watch.waitForReadyRead(10000));
    EXPECT_TRUE(watch.readLine().startsWith("watching HKEY_CURRENT_USER\\Software\\Watched"));

    QByteArray printed;
    auto waitFor = [&](const QByteArray& text) {
        // Names come back in the letter case the hive keeps them in.
        for (int i = 0; i < 100 && !printed.toUpper().contains(text.toUpper()); ++i) {
            watch.waitForReadyRead(50);
            printed += watch.readAll();
        }
        return printed.toUpper().contains(text.toUpper());
    };
    ASSERT_EQ(setText(key, L"V", L"1"), ERROR_SUCCESS);
    // A value set is shown with its new data, as query shows it.
    EXPECT_TRUE(waitFor("value set HKEY_CURRENT_USER\\Software\\Watched\\V    REG_SZ    1\n")) << printed.toStdString();
    RegCloseKey(createKey(L"Software\\Watched\\Sub\\Deeper"));
    EXPECT_TRUE(waitFor("key created HKEY_CURRENT_USER\\Software\\Watched\\Sub\\Deeper")) << printed.toStdString();
    ASSERT_EQ(RegDeleteValueW(key, L"Gone"), ERROR_SUCCESS);
    EXPECT_TRUE(waitFor("value deleted HKEY_CURRENT_USER\\Software\\Watched\\Gone")) << printed.toStdString();

    ::kill(pid_t(watch.processId()), SIGINT);
    ASSERT_TRUE(watch.waitForFinished(10000));
    EXPECT_EQ(watch.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(watch.exitCode(), 0);
    RegCloseKey(key);
}

}  // namespace
