// XML property lists, parsed with pugixml and converted as Qt converts property-list values.
#include "plist/plist_codec.h"
#include "plist/value_forms.h"

#include <QDateTime>
#include <QStringList>
#include <QTimeZone>

#include <pugixml.hpp>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace varnoth::plist {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// The character content of an element: its text and CDATA joined (text the parser embedded in
// the element comes first), read in place when there is one piece (scratch holds a join). Child
// elements make it malformed.
bool textOf(const pugi::xml_node& node, std::string* scratch, std::string_view* out)
{
    const char* embedded = node.value();
    const pugi::xml_node first = node.first_child();
    const auto isText = [](const pugi::xml_node& child) {
        return child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata;
    };
    if (!first) {
        *out = embedded;
        return true;
    }
    if (!*embedded && isText(first) && !first.next_sibling()) {
        *out = first.value();
        return true;
    }
    scratch->assign(embedded);
    for (pugi::xml_node child = first; child; child = child.next_sibling()) {
        switch (child.type()) {
        case pugi::node_pcdata:
        case pugi::node_cdata:
            scratch->append(child.value());
            break;
        case pugi::node_comment:
        case pugi::node_pi:
            break;
        default:
            return false;
        }
    }
    *out = *scratch;
    return true;
}

bool parseInteger(std::string_view text, QVariant* out)
{
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return false;
    unsigned long long magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (ec != std::errc() || end != text.data() + text.size())
        return false;
    if (negative && magnitude > (1ULL << 63))
        return false;
    // Values past the signed range keep their low 64 bits, as a 16-byte binary integer does.
    const qint64 value = negative ? qint64(0ULL - magnitude) : qint64(magnitude);
    if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
        *out = int(value);
    else
        *out = qlonglong(value);
    return true;
}

bool equalsIgnoringCase(std::string_view a, const char* b)
{
    if (a.size() != std::strlen(b))
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i])
            return false;
    }
    return true;
}

bool parseReal(std::string_view text, QVariant* out)
{
    text = trimmed(text);
    if (equalsIgnoringCase(text, "nan")) {
        *out = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    bool negative = false;
    std::string_view unsignedText = text;
    if (!unsignedText.empty() && (unsignedText.front() == '+' || unsignedText.front() == '-')) {
        negative = unsignedText.front() == '-';
        unsignedText.remove_prefix(1);
    }
    if (equalsIgnoringCase(unsignedText, "inf") || equalsIgnoringCase(unsignedText, "infinity")) {
        *out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    if (unsignedText.empty() || unsignedText.front() == '+' || unsignedText.front() == '-')
        return false;
    double value = 0;
    const auto [end, ec] = std::from_chars(unsignedText.data(), unsignedText.data() + unsignedText.size(), value);
    if (ec != std::errc() || end != unsignedText.data() + unsignedText.size())
        return false;
    *out = negative ? -value : value;
    return true;
}

int digits(std::string_view s, std::size_t at, std::size_t count, bool* ok)
{
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9')
            *ok = false;
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

// Exactly YYYY-MM-DDTHH:MM:SSZ, in UTC.
bool parseDate(std::string_view text, QVariant* out)
{
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z')
        return false;
    bool ok = true;
    const QDate date(digits(text, 0, 4, &ok), digits(text, 5, 2, &ok), digits(text, 8, 2, &ok));
    const QTime time(digits(text, 11, 2, &ok), digits(text, 14, 2, &ok), digits(text, 17, 2, &ok));
    if (!ok || !date.isValid() || !time.isValid())
        return false;
    *out = QDateTime(date, time, Qt::UTC).toLocalTime();
    return true;
}

QByteArray decodeBase64(std::string_view text)
{
    QByteArray compact;
    compact.reserve(qsizetype(text.size()));
    for (char c : text) {
        if (!isSpace(c))
            compact.append(c);
    }
    return QByteArray::fromBase64(compact);
}

bool convert(const pugi::xml_node& node, int depth, QVariant* out);

bool convertArray(const pugi::xml_node& node, int depth, QVariant* out)
{
    QVariantList list;
    bool allStrings = true;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        QVariant element;
        if (!convert(child, depth + 1, &element))
            return false;
        allStrings = allStrings && element.typeId() == QMetaType::QString;
        list.append(element);
    }
    if (allStrings) {
        QStringList strings;
        strings.reserve(list.size());
        for (const QVariant& element : list)
            strings.append(element.toString());
        *out = strings;
    } else {
        *out = list;
    }
    return true;
}

QString fromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Each key of the dictionary with its value, in the file's order, to add(key, value).
template <typename Add> bool readDict(const pugi::xml_node& node, int depth, Add add)
{
    std::string scratch;
    std::string_view keyText;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        if (std::strcmp(child.name(), "key") != 0 || !textOf(child, &scratch, &keyText))
            return false;
        pugi::xml_node valueNode = child.next_sibling();
        while (valueNode && valueNode.type() != pugi::node_element)
            valueNode = valueNode.next_sibling();
        if (!valueNode)
            return false;
        QVariant value;
        if (!convert(valueNode, depth + 1, &value))
            return false;
        add(fromUtf8(keyText), std::move(value));
        child = valueNode;
    }
    return true;
}

bool convertDict(const pugi::xml_node& node, int depth, QVariantMap* map)
{
    // Files list their keys in order: inserting at the end is then constant time.
    return readDict(node, depth, [map](QString&& key, QVariant&& value) { map->insert(map->cend(), key, value); });
}

bool convert(const pugi::xml_node& node, int depth, QVariant* out)
{
    if (depth > kMaxNesting)
        return false;
    const char* name = node.name();
    if (std::strcmp(name, "dict") == 0) {
        QVariantMap map;
        if (!convertDict(node, depth, &map))
            return false;
        *out = map;
        return true;
    }
    if (std::strcmp(name, "array") == 0)
        return convertArray(node, depth, out);
    if (std::strcmp(name, "true") == 0 || std::strcmp(name, "false") == 0) {
        *out = name[0] == 't';
        return true;
    }
    std::string scratch;
    std::string_view text;
    if (!textOf(node, &scratch, &text))
        return false;
    if (std::strcmp(name, "string") == 0)
        return decodeStoredString(fromUtf8(text), out);
    if (std::strcmp(name, "integer") == 0)
        return parseInteger(text, out);
    if (std::strcmp(name, "real") == 0)
        return parseReal(text, out);
    if (std::strcmp(name, "date") == 0)
        return parseDate(trimmed(text), out);
    if (std::strcmp(name, "data") == 0)
        return decodeStoredData(decodeBase64(text), out);
    return false;
}

// The document's top-level dictionary, or a null node when it has none.
pugi::xml_node topDictionary(const pugi::xml_document& document)
{
    pugi::xml_node root = document.document_element();
    if (std::strcmp(root.name(), "plist") == 0) {
        pugi::xml_node inner = root.first_child();
        while (inner && inner.type() != pugi::node_element)
            inner = inner.next_sibling();
        root = inner;
    }
    return root && std::strcmp(root.name(), "dict") == 0 ? root : pugi::xml_node();
}

// Where the root element may start: past the declaration, the document type and comments before
// it, each passed up to its first '>', which is never beyond where the parser ends it.
std::string_view bodyOf(std::string_view text)
{
    std::size_t at = 0;
    while ((at = text.find('<', at)) != std::string_view::npos && at + 1 < text.size() &&
           (text[at + 1] == '?' || text[at + 1] == '!')) {
        at = text.find('>', at);
        if (at == std::string_view::npos)
            return {};
    }
    return at == std::string_view::npos ? std::string_view() : text.substr(at);
}

// Whether the root element holds no comment, CDATA section or processing instruction: its text
// is then character data alone.
bool holdsOnlyElementsAndText(std::string_view body)
{
    for (std::size_t at = 0; (at = body.find('<', at)) != std::string_view::npos; ++at) {
        if (at + 1 < body.size() && (body[at + 1] == '!' || body[at + 1] == '?'))
            return false;
    }
    return true;
}

// The document lives in data, which it changes.
bool parse(char* data, std::size_t size, pugi::xml_document* document)
{
    if (!isValidUtf8(data, size))
        return false;
    // Line ends are kept as written, so that a CR inside a string value survives; text made of
    // white space alone is a value's text.
    unsigned options = (pugi::parse_default | pugi::parse_ws_pcdata) & ~pugi::parse_eol;
    // Where each element's text is one run of character data, the same text is read with no node
    // of its own, and white space that stands alone in an element is the only white space kept:
    // a third of the nodes to make and walk.
    if (holdsOnlyElementsAndText(bodyOf(std::string_view(data, size))))
        options = (options & ~pugi::parse_ws_pcdata) | pugi::parse_ws_pcdata_single | pugi::parse_embed_pcdata;
    return bool(document->load_buffer_inplace(data, size, options, pugi::encoding_utf8));
}

}  // namespace

bool readXmlPropertyListEntries(char* data, std::size_t size, std::vector<ReadEntry>* entries)
{
    pugi::xml_document document;
    if (!parse(data, size, &document))
        return false;
    const pugi::xml_node root = topDictionary(document);
    return root && readDict(root, 1, [entries](QString&& key, QVariant&& value) {
               entries->push_back(ReadEntry{std::move(key), std::move(value)});
           });
}

bool readXmlPropertyList(const char* data, std::size_t size, QVariantMap* top)
{
    QByteArray copy(data, qsizetype(size));
    std::vector<ReadEntry> entries;
    if (!readXmlPropertyListEntries(copy.data(), size, &entries))
        return false;
    *top = mapOfEntries(std::move(entries));
    return true;
}

}  // namespace varnoth::plist
