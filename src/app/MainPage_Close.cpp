#include "app/MainPage.h"

#include <QApplication>
#include <QHash>
#include <QListView>
#include <QPlainTextEdit>
#include <QPointer>
#include <chrono>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

namespace {

// Identity of every chat, its title and its messages. Messages are never changed once made, so
// the count and the list's identity (its last message's, or its text's as read) stand for the
// whole list; reading a chat's text does not change it.
size_t fingerprint(const std::vector<ChatPtr>& chats) {
    size_t seed = qHash(chats.size());
    for (const ChatPtr& chat : chats)
        seed = qHashMulti(seed, chat.get(), chat->Title, chat->Messages.size(), chat->Messages.identity(),
                          chat->Members.get());
    return seed;
}

} // namespace

size_t MainPage::chatsFingerprint() const {
    return fingerprint(allChats);
}

QWidget* MainPage::initialFocusWidget() {
    return InputBox;
}

void MainPage::showCloseProblem(const QString& error, const QString& notice) {
    if (!error.isEmpty())
        AddError(error);
    AddMessage(Speaker::System, notice);
}

bool MainPage::chatsSaved() const {
    return _savedFingerprint && *_savedFingerprint == chatsFingerprint();
}

QCoro::Task<bool> MainPage::PrepareCloseAsync() {
    QPointer<MainPage> self(this);
    // A title box being edited commits its text when it loses the focus.
    if (QWidget* focused = QApplication::focusWidget();
        focused && ChatsList && ChatsList->isAncestorOf(focused))
        focused->clearFocus();
    // A request under way ends as a stop ends it, so what a streamed answer brought is kept
    // and saved below; the process would otherwise take it away unsaved.
    _pendingRequests.stopAll();
    while (_pendingRequests.anyStopping()) {
        co_await qCoro(&_pendingRequests, &PendingRequests::changed);
        if (!self)
            co_return false;
    }
    // The exchange keeps its text right after its request has ended; its save is started by then.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self)
        co_return false;
    // Until a round finds nothing new: an answer that arrives while the last save runs came
    // after its snapshot and needs one more.
    for (;;) {
        co_await FlushSavesAsync();
        if (!self)
            co_return false;
        if (chatsSaved())
            co_return true;
        co_await SaveChatsAsync();
        if (!self)
            co_return false;
        if (!_lastSaveOk)
            co_return false;
    }
}
