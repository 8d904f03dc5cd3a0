// The import of chats from a file: read on a worker, what was found shown before anything is
// added, then appended after the page's chats and saved once. The reading is ChatImport's.
#include "app/MainPage.h"
#include "platform/ContentDialog.h"
#include "platform/UserError.h"
#include "platform/Worker.h"
#include "store/ChatImport.h"

#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <atomic>
#include <memory>

namespace {

// Goes before both kinds of failure: an error the reader returns in found and an exception caught
// at the end.
const QString ImportFailed = QStringLiteral("Ошибка импорта чатов: ");

} // namespace

// One coroutine from the choice of file to the append. The page can be destroyed while the chooser
// is open and at each co_await, so self is tested after each of them before a member is touched.
QCoro::Task<> MainPage::ImportChatsAsync() {
    QPointer<MainPage> self(this);
    const QString path = chooseFile({false, QStringLiteral("Импорт чатов"), QString(),
                                     QStringLiteral("Чаты (*.json *.md);;Все файлы (*)")});
    if (path.isEmpty() || !self)
        co_return;
    const QString name = QFileInfo(path).fileName();
    try {
        // The window's close stops the reading, as it stops a restore's.
        QCoro::Task<ChatImport::Found> reading = Worker::run(
            [path, stop = m_restoreStop] {
                // stop is the worker's own share of the flag, so it can be polled even when the
                // page is gone.
                return ChatImport::readFile(path, [stop] { return stop->load(); });
            },
            m_ctx.startWorker);
        ChatImport::Found found = co_await std::move(reading);
        // self comes first: m_restoreStop is read through the page.
        if (!self || m_restoreStop->load())
            co_return;
        if (found.error) {
            AddError(ImportFailed + *found.error);
            co_return;
        }
        if (found.chats.empty()) {
            QString text = QStringLiteral("В файле «%1» нет чатов для импорта.").arg(name);
            if (found.skippedCount > 0)
                text += QLatin1Char(' ') + ChatImport::summary(found);
            AddMessage(Speaker::System, text);
            co_return;
        }

        auto* dialog = new ContentDialog(this);
        dialog->setObjectName(QStringLiteral("ImportDialog"));
        dialog->setTitle(QStringLiteral("Импорт чатов"));
        auto* what = new QLabel(ChatImport::summary(found));
        what->setWordWrap(true);
        // Left to itself, a QLabel guesses from the text whether it is markup.
        what->setTextFormat(Qt::PlainText);
        dialog->setContent(what);
        dialog->setPrimaryButtonText(QStringLiteral("Добавить"));
        dialog->setSecondaryButtonText(QStringLiteral("Отмена"));
        const ContentDialogResult answer = co_await dialog->ShowAsync();
        if (!self)
            co_return;
        dialog->deleteLater();
        if (answer != ContentDialogResult::Primary)
            co_return;

        const qsizetype added = qsizetype(found.chats.size());
        for (ChatFileCodec::DecodedChat& chat : found.chats) {
            // The size is read before this chat is appended, so untitled chats of one file get
            // different numbers: with 5 chats held, the first passes 5 and the next 6.
            if (!chat.hasTitle)
                chat.chat->Title = ChatFileCodec::defaultTitle(allChats.size());
            allChats.push_back(std::move(chat.chat));
        }
        RefreshChatsList();
        // Not awaited: the message below tells of chats added to the list, not of a finished save.
        SaveChatsAsync();
        AddMessage(Speaker::System, QStringLiteral("Добавлено %1 %2 из файла «%3».")
                                        .arg(added)
                                        .arg(ChatImport::chatsWord(added), name));
    } catch (const ContentDialogGone&) {
    } catch (const std::exception& e) {
        if (self)
            AddError(ImportFailed + errorMessage(e));
    }
}
