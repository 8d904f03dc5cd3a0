#pragma once

#include <QCache>
#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringView>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The kinds of token a code block's text is coloured by.
enum class CodeToken : std::uint8_t { Keyword, Type, String, Comment, Number, Preprocessor, Function };

// A run of one kind of token in a code block's text, in UTF-16 positions of the code (its
// lines joined by line feeds).
struct CodeSpan {
    int from = 0;
    int length = 0;
    CodeToken token = CodeToken::Keyword;
    bool operator==(const CodeSpan&) const = default;
};
using CodeSpans = std::vector<CodeSpan>;

// Colours code by the language named in a fence's info string, through GNU source-highlight and
// its language definitions. The library is not thread-safe (its definition parser keeps global
// state), so all of its work runs on one thread of this class's own, one block at a time, under
// a lock shared by every instance; the UI thread only looks the results up. A block is shown
// plain until its colours are known. A language it has no definition for, a missing data
// folder or a definition that fails to load leaves the code plain.
class CodeHighlighter : public QObject {
    Q_OBJECT
public:
    // The largest code coloured; a longer block stays plain. Colouring a block already laid out
    // lays it out again on the UI thread, which for this much code stays within a frame or two.
    static constexpr qsizetype MaxCode = 32'000;
    // The longest line coloured; a block with a longer one stays plain, since the library's
    // cost grows with the square of a line's length (a line of quotes, minified code).
    static constexpr qsizetype MaxLine = 2'000;

    // `dataDir` holds the language definitions and lang.map; empty: where the library looks
    // (SOURCE_HIGHLIGHT_DATADIR, its configuration, then the package's folder).
    explicit CodeHighlighter(QString dataDir = {}, QObject* parent = nullptr);
    ~CodeHighlighter() override;

    // The one the conversation uses, living as long as the application.
    static CodeHighlighter& shared();

    // The language a fence's info string names, as the definitions' map knows it ("py",
    // "c++", "JavaScript", "language-rust"), lowercased; empty when none.
    static QString languageOf(QStringView info);

    // The spans of a block when known (empty for code that stays plain). Otherwise null, and
    // the block is queued and `ready` is called with them on this thread once they are known,
    // unless the caller has let go of it by then.
    using Waiter = std::function<void(const std::shared_ptr<const CodeSpans>&)>;
    std::shared_ptr<const CodeSpans> spans(const QString& language, const QString& code,
                                           const std::shared_ptr<Waiter>& ready = {});
    // The same at once, on the calling thread (for tests and tools).
    CodeSpans highlightNow(const QString& language, const QString& code);
    // Whether blocks are queued or being coloured.
    bool busy() const;

Q_SIGNALS:
    // Spans of one or more blocks became known (after their waiters were called).
    void highlighted();

private:
    struct Job {
        QString key;
        QString language;
        QString code;
        // Who waits for it: a job whose waiters are all gone by its turn is not coloured (a
        // streamed block grows past it), unless it was asked for without one.
        std::vector<std::weak_ptr<Waiter>> waiters;
        bool kept = false;
    };
    struct Done {
        QString key;
        CodeSpans spans;
        bool skipped = false;
    };
    struct Library;
    void run();
    // Invoked by name from the highlighting thread, so that the queued call is made inside Qt
    // and no call object of ours crosses threads.
    Q_INVOKABLE void deliver();
    void queue(const QString& key, const QString& language, const QString& code,
               const std::shared_ptr<Waiter>& ready);
    CodeSpans colour(const QString& language, const QString& code);

    QString m_dataDir;
    std::unique_ptr<Library> m_library; // used only under the shared lock
    // On the UI thread: what is known, and who waits for what is queued.
    QCache<QString, std::shared_ptr<const CodeSpans>> m_known;
    QHash<QString, std::vector<std::weak_ptr<Waiter>>> m_waiting;
    mutable std::mutex m_queueLock;
    std::condition_variable m_wake;
    std::deque<Job> m_queue;
    std::deque<Done> m_done;
    bool m_stop = false;
    std::thread m_thread;
};
