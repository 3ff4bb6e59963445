// A registry in a temporary folder shared by this test and child processes on the same hive
// files, and the helpers to drive a child and to wait for a notification.
#pragma once

#include <gtest/gtest.h>

#include "api/registry_fixture.h"
#include "live/live_p.h"

#include <varnoth/notify.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class LiveTest : public RegistryTest {
protected:
    // delay: the value of VARNOTH_SAVE_DELAY_MS for this process (children get their own).
    explicit LiveTest(const char* delay = "100") { set("VARNOTH_SAVE_DELAY_MS", std::string(delay)); }

    QProcessEnvironment childEnvironment(const QString& delay) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("MORV_HKLM_FULLPATH", machinePath());
        env.insert("MORV_BASE_HKCU_FULLPATH", basePath());
        env.insert("MORV_DELTA_HKCU_FULLPATH", deltaPath());
        env.insert("MESKAR_LOG_LEVEL", "off");
        env.insert("VARNOTH_SAVE_DELAY_MS", delay);
        env.remove("QUARN_MORV_LMEDITMODE");
        return env;
    }

    static void pause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

    // Polls the delta file on disk until check holds or the time is up.
    bool onDiskWithin(int milliseconds, const std::function<bool(const QSettings::SettingsMap&)>& check) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        do {
            if (check(readHive(deltaPath())))
                return true;
            pause(10);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    static std::wstring text(HKEY key, const wchar_t* name)
    {
        wchar_t buffer[256] = {};
        DWORD size = sizeof buffer;
        if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
            return L"(absent)";
        return buffer;
    }
    static LONG setText(HKEY key, const wchar_t* name, const std::wstring& value)
    {
        return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              DWORD((value.size() + 1) * sizeof(wchar_t)));
    }
    static HKEY createKey(const wchar_t* path)
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, path, &key), ERROR_SUCCESS);
        return key;
    }
};

// A child process serving commands on an open handle (tests/live/live_child.cpp).
class Child {
public:
    Child(const QProcessEnvironment& env, const QString& key)
    {
        mProcess.setProcessEnvironment(env);
        mProcess.start(QStringLiteral(VARNOTH_LIVE_CHILD), {"serve", key});
        EXPECT_TRUE(mProcess.waitForStarted(10000));
        EXPECT_EQ(readLine(), "ready");
    }
    ~Child()
    {
        mProcess.write("quit\n");
        if (!mProcess.waitForFinished(10000))
            mProcess.kill();
        mProcess.waitForFinished(10000);
    }
    std::string ask(const std::string& command)
    {
        mProcess.write((command + "\n").c_str());
        return readLine();
    }

private:
    std::string readLine()
    {
        while (!mProcess.canReadLine()) {
            if (!mProcess.waitForReadyRead(20000))
                return "(no answer)";
        }
        return mProcess.readLine().trimmed().toStdString();
    }
    QProcess mProcess;
};

// Something that a notification sets, waited for with a time limit.
class Signal {
public:
    void set()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        ++mCount;
        mCondition.notify_all();
    }
    bool within(int milliseconds)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mCondition.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return mCount > 0; });
    }
    int count()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCount;
    }

private:
    std::mutex mMutex;
    std::condition_variable mCondition;
    int mCount = 0;
};
