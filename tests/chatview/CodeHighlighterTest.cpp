// Code coloured through the library and its packaged language definitions: the tokens found,
// the names a fence may give, and plain code when the definitions are missing or broken.
#include "chatview/CodeHighlighter.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// The text of each span of a kind.
QStringList tokens(const QString& code, const CodeSpans& spans, CodeToken kind) {
    QStringList out;
    for (const CodeSpan& s : spans)
        if (s.token == kind)
            out << code.mid(s.from, s.length);
    return out;
}

TEST(CodeHighlighterTest, AFencesNameIsReadWithItsUsualAliases) {
    const std::pair<const char*, const char*> cases[] = {
        {"py", "py"},       {"Python", "python"}, {"python title=main.py", "python"},
        {"c++", "cpp"},     {"C++", "cpp"},       {"cpp", "cpp"},
        {"js", "js"},       {"{.js}", "js"},      {"language-rust", "rs"},
        {"sh", "sh"},       {"console", "sh"},    {"c#", "csharp"},
        {"", ""},           {"   ", ""},          {"../../etc/passwd", ""},
        {"py/../../x", ""}, {"пайтон", ""},
    };
    for (const auto& [info, language] : cases)
        EXPECT_EQ(CodeHighlighter::languageOf(QString::fromUtf8(info)), QString::fromUtf8(language)) << info;
}

TEST(CodeHighlighterTest, PythonAndCppTokensAreFoundWhereTheyStand) {
    CodeHighlighter h;
    const QString py = QStringLiteral("import sys\n"
                                      "def f(x):\n"
                                      "    s = 'привет 🙂'  # комментарий\n"
                                      "    return \"a\" + 42\n");
    const CodeSpans p = h.highlightNow(QStringLiteral("py"), py);
    EXPECT_EQ(tokens(py, p, CodeToken::Keyword), (QStringList{"def", "return"}));
    EXPECT_EQ(tokens(py, p, CodeToken::Preprocessor), QStringList{"import"});
    EXPECT_EQ(tokens(py, p, CodeToken::String), (QStringList{"'привет 🙂'", "\"a\""}));
    EXPECT_EQ(tokens(py, p, CodeToken::Comment), QStringList{"# комментарий"});
    EXPECT_EQ(tokens(py, p, CodeToken::Number), QStringList{"42"});
    EXPECT_EQ(tokens(py, p, CodeToken::Function), QStringList{"f"});

    const QString cpp = QStringLiteral("#include <vector>\n"
                                       "int main() { /* много\n"
                                       "строк */ return std::max(1, 2); } // конец\n");
    const CodeSpans c = h.highlightNow(QStringLiteral("c++"), cpp);
    EXPECT_EQ(tokens(cpp, c, CodeToken::Preprocessor), QStringList{"#include"});
    EXPECT_EQ(tokens(cpp, c, CodeToken::Type), QStringList{"int"});
    EXPECT_EQ(tokens(cpp, c, CodeToken::Keyword), QStringList{"return"});
    // A comment over two lines is a span on each.
    EXPECT_EQ(tokens(cpp, c, CodeToken::Comment), (QStringList{"/* много", "строк */", "// конец"}));
    EXPECT_EQ(tokens(cpp, c, CodeToken::Number), (QStringList{"1", "2"}));
}

TEST(CodeHighlighterTest, UnknownLanguagesAndOverlongCodeStayPlain) {
    CodeHighlighter h;
    EXPECT_TRUE(h.highlightNow(QStringLiteral("klingon"), QStringLiteral("qapla' 42")).empty());
    EXPECT_TRUE(h.highlightNow(QString(), QStringLiteral("int x = 1;")).empty());
    const QString huge = QStringLiteral("x = 1\n").repeated(CodeHighlighter::MaxCode / 6 + 1);
    EXPECT_TRUE(h.highlightNow(QStringLiteral("python"), huge).empty());
    // A line too long to colour in little time (the cost grows with its square) leaves its
    // block plain; one just short enough is coloured.
    EXPECT_TRUE(h.highlightNow(QStringLiteral("python"),
                               QStringLiteral("x = 1\n") + QString(CodeHighlighter::MaxLine + 1, u'"'))
                    .empty());
    EXPECT_FALSE(h.highlightNow(QStringLiteral("python"), QString(CodeHighlighter::MaxLine, u'"')).empty());
}

// Whatever stands where the definitions should be, the code is shown plain and nothing hangs.
TEST(CodeHighlighterTest, MissingOrBrokenDefinitionsLeaveTheCodePlain) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const auto folder = [&](const char* name) {
        const QString dir = tmp.filePath(QString::fromLatin1(name));
        EXPECT_TRUE(QDir().mkpath(dir));
        return dir;
    };
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    struct Case {
        const char* name;
        QString dir;
    };
    std::vector<Case> cases;
    cases.push_back({"no folder", tmp.filePath(QStringLiteral("nowhere"))});
    cases.push_back({"an empty folder", folder("empty")});
    {
        const QString d = folder("emptymap");
        write(d + QStringLiteral("/lang.map"), {});
        cases.push_back({"an empty map", d});
    }
    {
        const QString d = folder("mapfolder");
        QDir().mkpath(d + QStringLiteral("/lang.map"));
        cases.push_back({"the map a folder", d});
    }
    {
        const QString d = folder("mapfifo");
        ASSERT_EQ(mkfifo(QFile::encodeName(d + QStringLiteral("/lang.map")).constData(), 0600), 0);
        cases.push_back({"the map a FIFO", d});
    }
    {
        const QString d = folder("mapdevice");
        ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), d + QStringLiteral("/lang.map")));
        cases.push_back({"the map a link to a device", d});
    }
    {
        const QString d = folder("hugemap");
        QFile map(d + QStringLiteral("/lang.map"));
        ASSERT_TRUE(map.open(QIODevice::WriteOnly));
        map.write("python = python.lang\n");
        ASSERT_TRUE(map.resize(qint64(4) << 30)); // sparse: nothing is written
        cases.push_back({"a huge map", d});
    }
    {
        const QString d = folder("hugedefinition");
        write(d + QStringLiteral("/lang.map"), "python = python.lang\n");
        QFile lang(d + QStringLiteral("/python.lang"));
        ASSERT_TRUE(lang.open(QIODevice::WriteOnly));
        lang.write("keyword = \"def\"\n");
        ASSERT_TRUE(lang.resize(qint64(4) << 30));
        cases.push_back({"a huge definition", d});
    }
    {
        const QString d = folder("nodefinition");
        write(d + QStringLiteral("/lang.map"), "python = python.lang\n");
        cases.push_back({"the definition missing", d});
    }
    {
        const QString d = folder("baddefinition");
        write(d + QStringLiteral("/lang.map"), "python = python.lang\n");
        write(d + QStringLiteral("/python.lang"), "keyword = \"(unclosed\nstate x start \"[\" \xff\xfe\n");
        cases.push_back({"a broken definition", d});
    }
    {
        const QString d = folder("fifodefinition");
        write(d + QStringLiteral("/lang.map"), "python = python.lang\n");
        ASSERT_EQ(mkfifo(QFile::encodeName(d + QStringLiteral("/python.lang")).constData(), 0600), 0);
        cases.push_back({"the definition a FIFO", d});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CodeHighlighter h(c.dir);
        EXPECT_TRUE(h.highlightNow(QStringLiteral("python"), QStringLiteral("def f(): return 1")).empty());
        // Asked from the view, the block is answered too, plain.
        std::shared_ptr<const CodeSpans> got;
        auto ready = std::make_shared<CodeHighlighter::Waiter>(
            [&](const std::shared_ptr<const CodeSpans>& spans) { got = spans; });
        EXPECT_EQ(h.spans(QStringLiteral("py"), QStringLiteral("x = 2"), ready), nullptr);
        ASSERT_TRUE(waitUntil([&] { return got != nullptr; }));
        EXPECT_TRUE(got->empty());
        EXPECT_FALSE(h.busy());
    }
}

// Off the calling thread: null at first, the waiter told once the spans are known, a waiter
// let go of never called, and the known spans given at once after.
TEST(CodeHighlighterTest, BlocksAreColouredOnItsThreadAndKnownOnesAnsweredAtOnce) {
    CodeHighlighter h;
    const QString code = QStringLiteral("def f():\n    return 1\n");
    std::shared_ptr<const CodeSpans> got;
    int calls = 0, droppedCalls = 0;
    auto ready =
        std::make_shared<CodeHighlighter::Waiter>([&](const std::shared_ptr<const CodeSpans>& spans) {
            got = spans;
            ++calls;
        });
    auto dropped = std::make_shared<CodeHighlighter::Waiter>(
        [&](const std::shared_ptr<const CodeSpans>&) { ++droppedCalls; });
    EXPECT_EQ(h.spans(QStringLiteral("python"), code, ready), nullptr);
    EXPECT_EQ(h.spans(QStringLiteral("python"), code, dropped), nullptr);
    EXPECT_TRUE(h.busy());
    dropped.reset();
    int signals = 0;
    QObject::connect(&h, &CodeHighlighter::highlighted, [&] { ++signals; });
    ASSERT_TRUE(waitUntil([&] { return !h.busy(); }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(droppedCalls, 0);
    EXPECT_EQ(signals, 1);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(*got, h.highlightNow(QStringLiteral("python"), code));
    EXPECT_EQ(tokens(code, *got, CodeToken::Keyword), (QStringList{"def", "return"}));
    const std::shared_ptr<const CodeSpans> again = h.spans(QStringLiteral("Python"), code);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(*again, *got);
}

} // namespace

// A block that grows while it streams asks again with each piece and lets go of the earlier
// asks: those not yet begun when let go of are never coloured, the latest one is.
TEST(CodeHighlighterTest, BlocksNobodyWaitsForAnyMoreAreNotColoured) {
    CodeHighlighter h;
    QString code;
    std::vector<QString> versions;
    while (versions.size() < 30) {
        for (int i = 0; i < 40; ++i)
            code += QStringLiteral("def f%1(x):\n    return \"s\" + str(x * %1)  # c\n")
                        .arg(versions.size() * 40 + i);
        versions.push_back(code.left(CodeHighlighter::MaxCode - 30 + qsizetype(versions.size())));
    }
    int called = 0;
    std::shared_ptr<CodeHighlighter::Waiter> latest;
    for (const QString& v : versions) {
        auto ready =
            std::make_shared<CodeHighlighter::Waiter>([&](const std::shared_ptr<const CodeSpans>& spans) {
                ++called;
                EXPECT_FALSE(spans->empty());
            });
        EXPECT_EQ(h.spans(QStringLiteral("python"), v, ready), nullptr);
        latest = ready; // the ask before this one is let go of
    }
    ASSERT_TRUE(waitUntil([&] { return !h.busy(); }, 60000));
    EXPECT_EQ(called, 1);
    ASSERT_NE(h.spans(QStringLiteral("python"), versions.back()), nullptr);
    // Each earlier version takes the worker tens of milliseconds and all were let go of within
    // a millisecond or so: at most the first few were coloured, the rest never were.
    int coloured = 0;
    for (size_t i = 0; i + 1 < versions.size(); ++i)
        coloured += h.spans(QStringLiteral("python"), versions[i]) != nullptr;
    EXPECT_LT(coloured, int(versions.size()) / 2);
}
