// A child for the crash tests: loads the chat file of the folder it is given, the way the
// application starts, then saves the following numbered states one after another through the
// application's own file code until it is killed. Every save is bracketed on stdout by
// "begin N" and "done N", written straight to the pipe so that a kill loses none.
#include "SaveStates.h"
#include "store/ChatFileStore.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <unistd.h>

namespace {

void say(const QByteArray& line) {
    const QByteArray out = line + '\n';
    const char* p = out.constData();
    qsizetype left = out.size();
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, size_t(left));
        if (n <= 0)
            _exit(5);
        p += n;
        left -= n;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        say("usage: quillet_chat_saver DATA_FOLDER");
        return 2;
    }
    const ChatFileStore store(QString::fromLocal8Bit(argv[1]));
    const ChatFileStore::Loaded loaded = store.load();
    if (loaded.content.error) {
        say("error " + loaded.content.error->toUtf8());
        return 3;
    }
    int state = SaveStates::stateOf(loaded.content.chats);
    say("loaded " + QByteArray::number(state));
    // Bounded, so a child whose parent died does not write for ever.
    QElapsedTimer alive;
    alive.start();
    while (alive.elapsed() < 60000) {
        const int next = state + 1;
        const std::string bytes = SaveStates::bytes(next);
        say("begin " + QByteArray::number(next));
        if (const auto error = store.save(bytes)) {
            say("error " + error->toUtf8());
            return 4;
        }
        say("done " + QByteArray::number(next));
        state = next;
    }
    return 0;
}
