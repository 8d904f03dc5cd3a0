#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

// Records the addresses the system launcher is asked to open, instead of starting a browser.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
    UrlRecorder();
    ~UrlRecorder() override;
public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};
