#pragma once

#include "store/Chat.h"

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>

class DesktopNotifications;

// Tells the user, by a desktop notification, that an answer or an error came while they were
// in another window; a click on it brings them to that chat.
class ReplyNotifier : public QObject {
    Q_OBJECT
public:
    // windowActive: whether the user is looking at the window now (then nothing is shown).
    // open: brings the window to the front on the chat.
    ReplyNotifier(std::function<bool()> windowActive, std::function<void(const ChatPtr&)> open,
                  QObject* parent = nullptr);
    ~ReplyNotifier() override;

    // A reply (the answer or the error's text) arrived in chat.
    void replied(const ChatPtr& chat, const QString& text);

    // «Quillet ответил в «<title>»».
    static QString summaryFor(const QString& title);
    // The reply's first line that holds something.
    static QString bodyFor(const QString& text);

private:
    std::function<bool()> m_windowActive;
    std::function<void(const ChatPtr&)> m_open;
    DesktopNotifications* m_notifications = nullptr;
    // The chat of each notification on screen; a deleted chat is not brought back.
    std::map<uint, std::weak_ptr<Chat>> m_shown;
};
