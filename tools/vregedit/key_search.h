// Finding text in key names, value names and data, a slice at a time from the event loop so the
// window stays responsive on a hive of any size. The walk goes forward in the order the window
// shows keys and values, from just after a starting point, through the user hive and then the
// machine hive.
#pragma once

#include <QObject>
#include <QTimer>
#include <optional>
#include <vector>

#include "dialogs.h"
#include "registry_access.h"

namespace vregedit {

struct SearchHit {
    vreg::KeyPath key;
    std::optional<std::wstring> value;  // set when a value's name or data matched
};

bool textMatches(const QString& haystack, const FindOptions& options);

class KeySearch : public QObject {
    Q_OBJECT
public:
    // Starts after value afterValue of key start (after its key name when afterValue is empty).
    KeySearch(const FindOptions& options, const vreg::KeyPath& start, const std::optional<std::wstring>& afterValue,
              QObject* parent = nullptr);
    void start();
    void cancel();
    bool running() const { return mRunning; }
    std::size_t keysSearched() const { return mKeys; }

signals:
    void progress(std::size_t keysSearched);
    // hit is empty when the walk ended (or was cancelled) without a match.
    void finished(const std::optional<SearchHit>& hit, bool cancelled);

private:
    struct Frame {
        vreg::KeyPath path;
        std::vector<std::wstring> children;
        std::size_t next = 0;
    };

    void slice();
    std::optional<SearchHit> begin();
    std::optional<SearchHit> step();
    std::optional<SearchHit> visit(const vreg::KeyPath& path, bool checkName, const std::wstring* afterValue);
    void push(const vreg::KeyPath& path, const std::wstring* afterChild);
    void finish(const std::optional<SearchHit>& hit, bool cancelled);

    QTimer mTimer;  // the slices, spaced so that other timers and input get their turn
    FindOptions mOptions;
    std::vector<Frame> mStack;
    std::vector<vreg::KeyPath> mRootsLeft;
    vreg::KeyPath mStart;
    std::optional<std::wstring> mAfterValue;
    bool mRunning = false;
    bool mBegun = false;
    bool mCancelled = false;
    std::size_t mKeys = 0;
};

}  // namespace vregedit
