/*
 * Turns blocks of source code into coloured spans with the Source-highlight library, on a thread
 * of its own. spans() answers from a cache or queues a job; run() colours it through colour() and
 * puts the result in m_done, and deliver(), back on the object's thread, caches it and calls those
 * still waiting. The queue and m_done are shared under m_queueLock, while the cache and m_waiting
 * have no lock and belong to the object's thread. highlightNow() skips queue and cache and colours
 * on the caller's thread.
 */
#include "chatview/CodeHighlighter.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <algorithm>
#include <optional>
#include <srchilite/formatter.h>
#include <srchilite/formattermanager.h>
#include <srchilite/formatterparams.h>
#include <srchilite/langdefmanager.h>
#include <srchilite/langmap.h>
#include <srchilite/regexrulefactory.h>
#include <srchilite/settings.h>
#include <srchilite/sourcehighlighter.h>

namespace {

// The library's definition parser keeps global state: one user at a time, whichever instance.
std::mutex& libraryLock() {
    static std::mutex lock;
    return lock;
}

// Names written in fences that the definitions' map does not hold, as the names it does.
QString canonical(const QString& name) {
    static const QHash<QString, QString> aliases = {
        {QStringLiteral("c++"), QStringLiteral("cpp")},
        {QStringLiteral("cxx"), QStringLiteral("cpp")},
        {QStringLiteral("hxx"), QStringLiteral("cpp")},
        {QStringLiteral("h++"), QStringLiteral("cpp")},
        {QStringLiteral("c#"), QStringLiteral("csharp")},
        {QStringLiteral("golang"), QStringLiteral("go")},
        {QStringLiteral("rust"), QStringLiteral("rs")},
        {QStringLiteral("python3"), QStringLiteral("python")},
        {QStringLiteral("py3"), QStringLiteral("python")},
        {QStringLiteral("jsx"), QStringLiteral("javascript")},
        {QStringLiteral("console"), QStringLiteral("sh")},
        {QStringLiteral("shell-session"), QStringLiteral("sh")},
        {QStringLiteral("make"), QStringLiteral("makefile")},
    };
    return aliases.value(name, name);
}

std::optional<CodeToken> tokenOf(const std::string& element) {
    static const std::unordered_map<std::string, CodeToken> kinds = {
        {"keyword", CodeToken::Keyword},      {"type", CodeToken::Type},
        {"classname", CodeToken::Type},       {"usertype", CodeToken::Type},
        {"string", CodeToken::String},        {"regexp", CodeToken::String},
        {"specialchar", CodeToken::String},   {"comment", CodeToken::Comment},
        {"todo", CodeToken::Comment},         {"number", CodeToken::Number},
        {"preproc", CodeToken::Preprocessor}, {"function", CodeToken::Function},
    };
    const auto it = kinds.find(element);
    return it == kinds.end() ? std::nullopt : std::optional(it->second);
}

// Where the line being coloured starts in the code, and its UTF-8 bytes' UTF-16 positions.
struct LineContext {
    CodeSpans* out = nullptr;
    int lineStart = 0;
    std::vector<int> utf16; // empty for a line of ASCII only
};

// Writes what the library finds as spans; the token's start in its line comes in the params.
class SpanFormatter : public srchilite::Formatter {
public:
    SpanFormatter(LineContext& line, CodeToken token) : m_line(line), m_token(token) {}
    void format(const std::string& s, const srchilite::FormatterParams* params) override {
        if (!params || params->start < 0 || s.empty())
            return;
        // Byte offset in the line to UTF-16 offset; for a line of ASCII the two are equal.
        const auto at = [&](size_t byte) {
            return m_line.utf16.empty() ? int(byte) : m_line.utf16[std::min(byte, m_line.utf16.size() - 1)];
        };
        const int from = m_line.lineStart + at(size_t(params->start));
        const int to = m_line.lineStart + at(size_t(params->start) + s.size());
        if (to <= from)
            return;
        CodeSpans& out = *m_line.out;
        // A token of the same kind that touches the last span extends it: String from 0 to 2, then
        // String from 2 to 4, gives one span of length 4. This relies on tokens coming from left
        // to right.
        if (!out.empty() && out.back().token == m_token && out.back().from + out.back().length == from)
            out.back().length += to - from;
        else
            out.push_back({from, to - from, m_token});
    }

private:
    LineContext& m_line;
    CodeToken m_token;
};

// Only a regular file of a definition's size is given to the library, which reads it whole and
// would wait forever on a FIFO.
bool isDefinition(const QString& path) {
    const QFileInfo f(path);
    return f.isFile() && f.size() <= 1'000'000;
}

// Takes the elements that have no formatter of their own, so plain text leaves no span.
class NoFormatter : public srchilite::Formatter {
public:
    void format(const std::string&, const srchilite::FormatterParams*) override {}
};

} // namespace

struct CodeHighlighter::Library {
    explicit Library(std::string dir) : dataDir(std::move(dir)), definitions(&rules) {}
    std::string dataDir;
    // Declared before the manager that holds its address, so it is built first and destroyed last.
    srchilite::RegexRuleFactory rules;
    srchilite::LangDefManager definitions;
    std::unique_ptr<srchilite::LangMap> map;
    bool mapFailed = false;
};

CodeHighlighter::CodeHighlighter(QString dataDir, QObject* parent)
    : QObject(parent), m_dataDir(std::move(dataDir)), m_known(8'000'000) {
    m_thread = std::thread([this] { run(); });
}

// Waits for the block being coloured, if there is one; jobs still queued are dropped and their
// waiters are not called.
CodeHighlighter::~CodeHighlighter() {
    {
        std::lock_guard lock(m_queueLock);
        // Set under the lock, so run() cannot check it, miss the change and then sleep through the
        // wake-up.
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

CodeHighlighter& CodeHighlighter::shared() {
    // Owned by the application, so its thread ends before the application does.
    static QPointer<CodeHighlighter> one;
    if (!one)
        one = new CodeHighlighter(QString(), QCoreApplication::instance());
    return *one;
}

// Takes the first word of a fence's info string: "{.cpp .numbers}" loses the brace and the dot and
// ends at the space, giving "cpp"; "language-C++" gives "c++", then "cpp" through canonical().
// Empty when the name holds any other character.
QString CodeHighlighter::languageOf(QStringView info) {
    QStringView s = info.trimmed();
    if (s.startsWith(u'{'))
        s = s.mid(1).trimmed();
    if (s.startsWith(u'.'))
        s = s.mid(1);
    qsizetype end = 0;
    while (end < s.size() && !s[end].isSpace() && s[end] != u',' && s[end] != u'{' && s[end] != u'}')
        ++end;
    QString name = s.left(end).toString().toLower();
    if (name.startsWith(QLatin1String("language-")))
        name = name.mid(9);
    // Only names made of these ever reach the library.
    for (const QChar c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && !QStringView(u"+#_-").contains(c))
            return {};
    return canonical(name);
}

// Null means the spans are still to come: ready is then called with them, if its owner still holds
// it. An empty list is a final answer, given at once for no usable language or for code over
// MaxCode.
std::shared_ptr<const CodeSpans> CodeHighlighter::spans(const QString& language, const QString& code,
                                                        const std::shared_ptr<Waiter>& ready) {
    const QString lang = languageOf(language);
    if (lang.isEmpty() || code.size() > MaxCode)
        return std::make_shared<const CodeSpans>();
    // A language name never holds a NUL, so the first one in the key ends the name even when the
    // code has NULs of its own; deliver() splits the key there.
    const QString key = lang + QChar(0) + code;
    if (const auto* known = m_known.object(key))
        return *known;
    queue(key, lang, code, ready);
    return nullptr;
}

// A key has one job at a time, however many ask for it. m_waiting says who gets the result; the
// job's own weak list lets run() see, without touching m_waiting, whether anyone is left to want
// it.
void CodeHighlighter::queue(const QString& key, const QString& language, const QString& code,
                            const std::shared_ptr<Waiter>& ready) {
    auto waiting = m_waiting.find(key);
    const bool known = waiting != m_waiting.end();
    if (!known)
        waiting = m_waiting.insert(key, {});
    if (ready)
        waiting->push_back(ready);
    {
        std::lock_guard lock(m_queueLock);
        if (known) {
            // Still queued: it has one more to wait for it. Being coloured or done: it is
            // delivered to everyone in m_waiting anyway.
            for (Job& job : m_queue)
                if (job.key == key) {
                    if (ready)
                        job.waiters.push_back(ready);
                    else
                        job.kept = true;
                }
            return;
        }
        Job job{key, language, code, {}, !ready};
        if (ready)
            job.waiters.push_back(ready);
        m_queue.push_back(std::move(job));
    }
    m_wake.notify_one();
}

// A key leaves m_waiting in deliver(), so code that is coloured but not yet delivered still
// counts.
bool CodeHighlighter::busy() const {
    return !m_waiting.isEmpty();
}

CodeSpans CodeHighlighter::highlightNow(const QString& language, const QString& code) {
    const QString lang = languageOf(language);
    if (lang.isEmpty() || code.size() > MaxCode)
        return {};
    return colour(lang, code);
}

void CodeHighlighter::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_queueLock);
            m_wake.wait(lock, [&] { return m_stop || !m_queue.empty(); });
            if (m_stop)
                return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        const bool wanted =
            job.kept || std::any_of(job.waiters.begin(), job.waiters.end(),
                                    [](const std::weak_ptr<Waiter>& w) { return !w.expired(); });
        CodeSpans found = wanted ? colour(job.language, job.code) : CodeSpans();
        bool first = false;
        {
            std::lock_guard lock(m_queueLock);
            // While m_done holds anything a deliver() is already due, so only the first result
            // posts one.
            first = m_done.empty();
            m_done.push_back({std::move(job.key), std::move(found), !wanted});
        }
        if (first) // one delivery at a time takes what is done
            QMetaObject::invokeMethod(this, "deliver", Qt::QueuedConnection);
    }
}

void CodeHighlighter::deliver() {
    // Each waiter colours its document on this thread: as much code as one block's limit per
    // turn of the event loop, the rest in the next turns.
    qsizetype budget = MaxCode;
    bool any = false;
    for (;;) {
        // The lock covers only the take: queue(), called below, and a waiter that calls spans()
        // again may lock the same mutex, which is not recursive.
        Done one;
        {
            std::lock_guard lock(m_queueLock);
            if (m_done.empty())
                break;
            // Checked before a block is taken, so the last one may overrun the budget. What is
            // left in m_done keeps run() from posting, hence the call here.
            if (budget <= 0) {
                QMetaObject::invokeMethod(this, &CodeHighlighter::deliver, Qt::QueuedConnection);
                break;
            }
            one = std::move(m_done.front());
            m_done.pop_front();
        }
        const QString& key = one.key;
        // Taken out first, so that queue() below sees the key as new and makes a fresh job.
        const std::vector<std::weak_ptr<Waiter>> waiters = m_waiting.take(key);
        if (one.skipped) {
            // Whoever asked for it after its turn came gets it queued again.
            const qsizetype split = key.indexOf(QChar(0));
            for (const std::weak_ptr<Waiter>& w : waiters)
                if (const std::shared_ptr<Waiter> ready = w.lock())
                    queue(key, key.left(split), key.mid(split + 1), ready);
            continue;
        }
        budget -= key.size();
        any = true;
        auto spans = std::make_shared<const CodeSpans>(std::move(one.spans));
        // The cost is the key's length in UTF-16 units. The cache owns its pointer and may drop it
        // at once, so the waiters get their own share.
        m_known.insert(key, new std::shared_ptr<const CodeSpans>(spans), int(key.size()));
        for (const std::weak_ptr<Waiter>& w : waiters)
            if (const std::shared_ptr<Waiter> ready = w.lock())
                (*ready)(spans);
    }
    if (any)
        Q_EMIT highlighted();
}

// Colours one block whole or, on a failure, not at all. An empty result is cached by deliver()
// like any other, so the block is not tried again while it stays there.
CodeSpans CodeHighlighter::colour(const QString& language, const QString& code) {
    std::lock_guard lock(libraryLock());
    try {
        if (!m_library) {
            const std::string dir =
                m_dataDir.isEmpty() ? srchilite::Settings::retrieveDataDir() : m_dataDir.toStdString();
            m_library = std::make_unique<Library>(dir);
        }
        Library& lib = *m_library;
        if (!lib.map && !lib.mapFailed) {
            // The map is read once; without it nothing is coloured.
            if (isDefinition(QString::fromStdString(lib.dataDir + "/lang.map"))) {
                lib.map = std::make_unique<srchilite::LangMap>(lib.dataDir, "lang.map");
                lib.map->open();
            } else {
                lib.mapFailed = true;
            }
        }
        if (!lib.map)
            return {};
        const std::string file = lib.map->getMappedFileName(language.toStdString());
        if (file.empty() || !isDefinition(QString::fromStdString(lib.dataDir + "/" + file)))
            return {};
        srchilite::HighlightStatePtr state = lib.definitions.getHighlightState(lib.dataDir, file);
        // One highlighter serves the whole block: it carries its state from line to line, so a
        // comment opened on one line still colours the next, and the lines must be fed in order.
        srchilite::SourceHighlighter highlighter(state);
        CodeSpans out;
        LineContext line;
        line.out = &out;
        srchilite::FormatterManager formatters(srchilite::FormatterPtr(new NoFormatter));
        for (const char* element : {"keyword", "type", "classname", "usertype", "string", "regexp",
                                    "specialchar", "comment", "todo", "number", "preproc", "function"})
            formatters.addFormatter(element,
                                    srchilite::FormatterPtr(new SpanFormatter(line, *tokenOf(element))));
        srchilite::FormatterParams params;
        highlighter.setFormatterManager(&formatters);
        highlighter.setFormatterParams(&params);
        highlighter.setOptimize(false); // each token on its own, with its start
        // One line over MaxLine leaves the whole block plain, so this is settled before the first
        // span is made.
        for (const QStringView text : QStringView(code).tokenize(u'\n'))
            if (text.size() > MaxLine)
                return {};
        qsizetype start = 0;
        // The bound is inclusive, so empty code or a final line feed gives one last empty line.
        // For "a\nb" the lines start at 0 and 2, and start then becomes 4, past the size of 3.
        while (start <= code.size()) {
            qsizetype end = code.indexOf(u'\n', start);
            if (end < 0)
                end = code.size();
            const QStringView text = QStringView(code).mid(start, end - start);
            const QByteArray utf8 = text.toUtf8();
            line.lineStart = int(start);
            line.utf16.clear();
            // Equal sizes mean ASCII only, as any other character takes more UTF-8 bytes than
            // UTF-16 units. "é=1" is the bytes C3 A9 3D 31 and gives 0, 1, 1, 2, 3: the "=" at
            // byte 2 lies at position 1.
            if (utf8.size() != text.size()) {
                // Each byte's position in UTF-16: a four-byte sequence is two code units.
                line.utf16.reserve(size_t(utf8.size()) + 1);
                int pos = 0;
                for (qsizetype b = 0; b < utf8.size(); ++b) {
                    const auto c = static_cast<unsigned char>(utf8[b]);
                    line.utf16.push_back(pos);
                    if ((c & 0xC0) != 0x80)
                        pos += c >= 0xF0 ? 2 : 1;
                }
                // One entry past the last byte, for a token that ends with the line.
                line.utf16.push_back(pos);
            }
            highlighter.highlightParagraph(utf8.toStdString());
            start = end + 1;
        }
        return out;
    } catch (...) {
        // A definition that fails to load, or a pattern the regular expressions give up on.
        return {};
    }
}
