/*
 * Searches depth first with its own stack of frames instead of recursion, so that the walk can
 * stop between two steps and go on at the next timer tick. The first slice() calls begin(), which
 * builds the stack as though the walk had just reached the start key; after that step() either
 * visits one child or drops one used-up frame. visit() pushes a key's frame and tests the key, and
 * finish() stops the timer before it reports. One object serves one search, as the walk's state is
 * not reset.
 */
#include "key_search.h"

#include <QElapsedTimer>
#include <QTimer>

#include "key_tree_model.h"
#include "value_format.h"
#include "value_list_model.h"

namespace vregedit {
namespace {

// Each slice walks keys for about this long, then lets the event loop paint and take input.
constexpr qint64 kSliceMilliseconds = 15;

bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

QString searchableData(const vreg::Value& value)
{
    switch (vreg::shapeOf(value.type)) {
        case vreg::DataShape::Text:
            return stringText(value);
        case vreg::DataShape::Strings:
            // Joined with line breaks, so that "ab" and "cd" do not make a match for "bc".
            return stringsOf(value).join(QLatin1Char('\n'));
        case vreg::DataShape::Number:
        case vreg::DataShape::Bytes:
            break;
    }
    return dataText(value);
}

}  // namespace

bool textMatches(const QString& haystack, const FindOptions& options)
{
    const Qt::CaseSensitivity sensitivity = options.matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    // The search resumes one character on, not after the match, so that overlapping places are
    // tried: "aa" as a whole word in "aaa aa" fails at 0 and 1 and matches at 4.
    for (qsizetype at = haystack.indexOf(options.text, 0, sensitivity); at >= 0;
         at = haystack.indexOf(options.text, at + 1, sensitivity)) {
        if (!options.wholeWord)
            return true;
        const qsizetype end = at + options.text.size();
        const bool startsWord = at == 0 || !isWordCharacter(haystack[at - 1]);
        const bool endsWord = end >= haystack.size() || !isWordCharacter(haystack[end]);
        if (startsWord && endsWord)
            return true;
    }
    return false;
}

KeySearch::KeySearch(const FindOptions& options, const vreg::KeyPath& start,
                     const std::optional<std::wstring>& afterValue, QObject* parent)
    : QObject(parent), mOptions(options), mStart(start), mAfterValue(afterValue)
{
    mTimer.setInterval(1);
    mTimer.setTimerType(Qt::PreciseTimer);
    connect(&mTimer, &QTimer::timeout, this, &KeySearch::slice);
}

void KeySearch::start()
{
    mRunning = true;
    mTimer.start();
}

// The first slice: the frames of the keys still to come, and the start key itself.
std::optional<SearchHit> KeySearch::begin()
{
    mBegun = true;
    // The keys still to come after the start: the rest of each ancestor's subkeys, from the
    // deepest up, then the roots after the start's own root.
    std::vector<vreg::KeyPath> chain{vreg::rootPath(mStart.root)};
    // names[i] is the child of chain[i] on the way down: A\B gives names A, B and chain root,
    // root\A, root\A\B.
    std::vector<std::wstring> names;
    for (std::size_t at = 0; at < mStart.subkey.size();) {
        std::size_t end = mStart.subkey.find(L'\\', at);
        if (end == std::wstring::npos)
            end = mStart.subkey.size();
        names.push_back(mStart.subkey.substr(at, end - at));
        chain.push_back(chain.back().child(names.back()));
        at = end + 1;
    }
    if (mStart.root == HKEY_CURRENT_USER)
        mRootsLeft.push_back(vreg::rootPath(HKEY_LOCAL_MACHINE));
    // Pushed from the root down, so that the deepest ancestor is on top and is finished first; the
    // start key is left out because visit() pushes it.
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) push(chain[i], &names[i]);
    return visit(mStart, false, mAfterValue ? &*mAfterValue : nullptr);
}

void KeySearch::cancel()
{
    // slice() sees this between steps, so finished comes later, from the event loop.
    mCancelled = true;
}

void KeySearch::slice()
{
    if (!mRunning)
        return;
    QElapsedTimer timer;
    timer.start();
    if (!mBegun) {
        if (auto hit = begin())
            return finish(hit, false);
    }
    while (timer.elapsed() < kSliceMilliseconds) {
        if (mCancelled)
            return finish(std::nullopt, true);
        if (mStack.empty() && mRootsLeft.empty())
            return finish(std::nullopt, false);
        if (auto hit = step())
            return finish(hit, false);
    }
    emit progress(mKeys);
}

std::optional<SearchHit> KeySearch::step()
{
    if (mStack.empty()) {
        const vreg::KeyPath root = mRootsLeft.front();
        mRootsLeft.erase(mRootsLeft.begin());
        return visit(root, false, nullptr);
    }
    Frame& frame = mStack.back();
    if (frame.next >= frame.children.size()) {
        mStack.pop_back();
        return std::nullopt;
    }
    // next moves on before visit(), which pushes to mStack and can leave frame dangling; child is
    // a path of its own for the same reason.
    const vreg::KeyPath child = frame.path.child(frame.children[frame.next++]);
    return visit(child, true, nullptr);
}

// Looks at one key: its name, then its values after afterValue; then its subkeys are queued.
std::optional<SearchHit> KeySearch::visit(const vreg::KeyPath& path, bool checkName, const std::wstring* afterValue)
{
    ++mKeys;
    vreg::OpenKey key;
    if (vreg::openKey(path, &key) != ERROR_SUCCESS)
        return std::nullopt;
    // Pushed before the tests, so that the early return of a search in key names alone still
    // leaves the subkeys to walk.
    mStack.push_back({path, sortedSubkeys(key.get()), 0});
    const std::wstring name = path.subkey.substr(path.subkey.rfind(L'\\') + 1);
    if (checkName && mOptions.keys && textMatches(QString::fromStdWString(name), mOptions))
        return SearchHit{path, std::nullopt};
    if (!mOptions.values && !mOptions.data)
        return std::nullopt;
    std::vector<ValueRow> rows = orderedValues(vreg::listValues(key.get()));
    bool past = afterValue == nullptr;
    for (const ValueRow& row : rows) {
        if (!past) {
            past = sameName(row.value.name, *afterValue);
            continue;
        }
        if (row.notSet)
            continue;
        // The default value goes by "@" here, which is no name to find; its data is still
        // searched.
        const bool nameMatches =
            mOptions.values && row.value.name != L"@" && textMatches(QString::fromStdWString(row.value.name), mOptions);
        if (nameMatches || (mOptions.data && textMatches(searchableData(row.value), mOptions)))
            return SearchHit{path, row.value.name};
    }
    return std::nullopt;
}

void KeySearch::push(const vreg::KeyPath& path, const std::wstring* afterChild)
{
    vreg::OpenKey key;
    if (vreg::openKey(path, &key) != ERROR_SUCCESS)
        return;
    Frame frame{path, sortedSubkeys(key.get()), 0};
    while (frame.next < frame.children.size() && !sameName(frame.children[frame.next], *afterChild)) ++frame.next;
    // Past the child itself, which the walk has already entered. When it is not in the list next
    // ends at size + 1, which step() takes as used up.
    ++frame.next;
    mStack.push_back(std::move(frame));
}

void KeySearch::finish(const std::optional<SearchHit>& hit, bool cancelled)
{
    // Cleared before the signal, so that a slot sees running() false.
    mRunning = false;
    mTimer.stop();
    emit finished(hit, cancelled);
}

}  // namespace vregedit
