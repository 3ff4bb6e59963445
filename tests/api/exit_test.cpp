// Pending changes survive a normal process exit without termination.
#include <gtest/gtest.h>

#include "api/registry_fixture.h"

#include <QProcess>

namespace {

// Gives the child's exit code, or -1 when it fails to start, outlasts 30 seconds or crashes, so no
// such run can pass for a 0.
int runChild(const QString& mode)
{
    QProcess child;
    child.start(QStringLiteral(VARNOTH_EXIT_CHILD), {mode});
    if (!child.waitForFinished(30000))
        return -1;
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

TEST_F(RegistryTest, ValuesWrittenBeforeReturningFromMainAreFoundNextRun)
{
    ASSERT_EQ(runChild("write"), 0);
    // The child exits 0 here only if it read back 4242.
    EXPECT_EQ(runChild("read"), 0);
}

TEST_F(RegistryTest, ValuesWrittenBeforeExitFromAThreadAreFoundNextRun)
{
    ASSERT_EQ(runChild("write-thread"), 0);
    EXPECT_EQ(runChild("read"), 0);
}

}  // namespace
