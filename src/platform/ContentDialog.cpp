// Placeholder: the awaitable dialog is built with the key prompt.
#include "platform/ContentDialog.h"

ContentDialog::ContentDialog(QWidget* parent) : QDialog(parent) {}
void ContentDialog::setTitle(const QString& title) { setWindowTitle(title); }
QString ContentDialog::title() const { return windowTitle(); }
void ContentDialog::setContent(QWidget* content) { m_content = content; }
void ContentDialog::setPrimaryButtonText(const QString&) {}
void ContentDialog::setSecondaryButtonText(const QString&) {}
QCoro::Task<ContentDialogResult> ContentDialog::ShowAsync() { co_return ContentDialogResult::None; }
void ContentDialog::done(int r) { QDialog::done(r); }
