/*
 * Runs a modal folder dialog and turns its answer into a path; a missing QApplication, a cancelled
 * dialog and an empty selection all come back as nullopt, so the caller cannot tell them apart.
 */
#include "platform/linux/QtFolderChooser.h"

#include <QApplication>
#include <QFileDialog>
#include <QLoggingCategory>

namespace halvora::platform {

Q_LOGGING_CATEGORY(lcDesktop, "com.halvora.app.desktop")

std::optional<std::filesystem::path> QtFolderChooser::chooseFolder(const std::filesystem::path& start,
                                                                   const std::string& prompt) {
    // A widget dialog in a process without QApplication aborts the program; refuse instead.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        qCWarning(lcDesktop) << "folder chooser needs a QApplication; no folder chosen";
        return std::nullopt;
    }
    QFileDialog dialog;
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setDirectory(QString::fromStdString(start.string()));
    dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(prompt));
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    dialog.raise();
    dialog.activateWindow();
    // exec() runs its own event loop until the user answers, so other GUI events are still handled
    // while the caller waits here. The dialog is a local object and is gone once the function
    // returns.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty()) return std::nullopt;
    return std::filesystem::path(chosen.front().toStdString());
}

} // namespace halvora::platform
