#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

// Records what the desktop's handler is asked to open, for every scheme an answer may link to,
// instead of starting a browser or a mail program.
class OpenRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
    OpenRecorder();
    ~OpenRecorder() override;
public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};
