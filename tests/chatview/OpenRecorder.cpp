/*
 * Sends the listed URL schemes to this object's open() slot while it lives and gives them back
 * when it goes.
 */
#include "OpenRecorder.h"

#include <QDesktopServices>

namespace {
const char* const Schemes[] = {"http", "https", "mailto", "file", "javascript", "data"};
}

OpenRecorder::OpenRecorder() {
    for (const char* s : Schemes)
        QDesktopServices::setUrlHandler(QString::fromLatin1(s), this, "open");
}

// The handlers are global to the process and would otherwise outlast the object they call.
OpenRecorder::~OpenRecorder() {
    for (const char* s : Schemes)
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(s));
}
