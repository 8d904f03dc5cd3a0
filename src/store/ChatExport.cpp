#include "store/ChatExport.h"

#include "store/ChatFileCodec.h"
#include "store/Speaker.h"

std::string ChatExport::markdown(const Chat& chat) {
    QString out = QStringLiteral("# ") + chat.Title.simplified() + QStringLiteral("\n");
    for (const Message& msg : chat.Messages) {
        out += QStringLiteral("\n## ") + speaker::label(speaker::ofRole(messageField(*msg, "role"))) +
               QStringLiteral("\n\n");
        QString text = messageContent(*msg);
        out += text;
        if (!text.endsWith(QLatin1Char('\n')))
            out += QLatin1Char('\n');
    }
    return out.toStdString();
}

std::string ChatExport::json(const Chat& chat) {
    // A chat not changed since it was read is written from its text, as a save writes it.
    if (EncodedPtr encoded = chat.Messages.encoded())
        return ChatFileCodec::encode({{chat.Title, {}, std::move(encoded), chat.Members}});
    return ChatFileCodec::encode({{chat.Title, chat.Messages, nullptr, chat.Members}});
}

QString ChatExport::fileName(const QString& title, const QString& suffix) {
    QString name;
    for (const QChar c : title.simplified())
        name += c == u'/' || c == u'\\' || c.category() == QChar::Other_Control ? QChar(u'_') : c;
    // Leading dots would hide the file or name a folder.
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    if (name.isEmpty())
        name = QStringLiteral("Чат");
    return name.left(120) + suffix;
}
