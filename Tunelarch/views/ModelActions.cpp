/*
 * Builds the application's file dialogs for QML callers, coloured from a theme scheme, and routes
 * their answers back. Each entry point first checks that a QApplication exists, since QFileDialog
 * is a widget. It then builds the dialog with a palette made from the scheme and opens it over the
 * requesting item's window. The answer arrives later through the dialog's accepted or rejected
 * signal. A QPointer inside those handlers lets a receiver destroyed in the meantime simply get
 * nothing.
 */
#include "views/ModelActions.h"

#include "model/DesktopServices.h"
#include "model/TunelarchModel.h"
#include "views/AppTheme.h"

#include <QApplication>
#include <QFileDialog>
#include <QPalette>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

namespace {

// Composites `top` over `base` by top's alpha and returns an opaque colour; base's own alpha is
// ignored.
QColor over(const QColor &top, const QColor &base)
{
    // Each channel is top·a + base·(1−a): with a = 0.55, a red of 1.0 over 0.0 gives 0.55.
    const float a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + base.redF() * (1 - a), top.greenF() * a + base.greenF() * (1 - a),
                            top.blueF() * a + base.blueF() * (1 - a), 1.0f);
}

// Shows the dialog over the window that asked for it.
void show(QFileDialog *dialog, QQuickItem *from)
{
    if (QQuickWindow *window = from ? from->window() : nullptr) {
        // Over the window that asked, on its screen, whose room it is then
        // kept within.
        dialog->winId();
        if (QWindow *handle = dialog->windowHandle()) {
            handle->setTransientParent(window);
            handle->setScreen(window->screen());
        }
        // Centres the dialog on the window's frame. For example, a 600×400 dialog over a frame
        // centred at (960,540) moves to (660,340).
        QRect frame(QPoint(0, 0), dialog->size());
        frame.moveCenter(window->frameGeometry().center());
        dialog->move(frame.topLeft());
    }
    // open() shows the dialog window-modal and returns at once, so the result comes only through
    // the connected signals.
    dialog->open();
}

bool widgetsAvailable()
{
    // A plain QGuiApplication fails this cast, so QML-only hosts get a warning instead of a widget
    // crash.
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        return true;
    qWarning("The file dialogs need a QApplication.");
    return false;
}

} // namespace

QUrl ModelActions::existingFolder(const QUrl &folder) const
{
    // A plain forward, so QML can reach the static helper through the singleton.
    return ChooserDialogs::nearestExistingFolder(folder);
}

// Every scheme colour is set for all three colour groups. The text roles are the exception: Active
// and Inactive get the theme's text colour, and Disabled gets a faded muted colour.
QPalette ModelActions::palette(const AppTheme &theme)
{
    const QColor border = over(theme.border, theme.panel);
    // Sets the Button and Window colours as a base. The loops below then override most roles
    // explicitly.
    QPalette palette(theme.field, theme.panel);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, theme.panel);
        palette.setColor(group, QPalette::Base, theme.background);
        palette.setColor(group, QPalette::AlternateBase, theme.field);
        palette.setColor(group, QPalette::Button, theme.field);
        palette.setColor(group, QPalette::Highlight, theme.accent);
        palette.setColor(group, QPalette::HighlightedText, accentInk());
        palette.setColor(group, QPalette::ToolTipBase, theme.panel);
        palette.setColor(group, QPalette::ToolTipText, theme.text);
        palette.setColor(group, QPalette::Link, theme.accent);
        palette.setColor(group, QPalette::LinkVisited, theme.accent);
        palette.setColor(group, QPalette::PlaceholderText, theme.muted);
        palette.setColor(group, QPalette::Mid, border);
        palette.setColor(group, QPalette::Midlight, theme.field);
    }
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::WindowText, theme.text);
        palette.setColor(group, QPalette::Text, theme.text);
        palette.setColor(group, QPalette::ButtonText, theme.text);
        palette.setColor(group, QPalette::BrightText, theme.text);
    }
    // Disabled texts: the muted colour, faded halfway into the panel.
    QColor faded = theme.muted;
    // For example, at 0.55 alpha the disabled text is 55% muted and 45% panel, so it stays opaque
    // but recedes.
    faded.setAlphaF(0.55f);
    const QColor disabled = over(faded, theme.panel);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::BrightText})
        palette.setColor(QPalette::Disabled, role, disabled);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, theme.field);
    palette.setColor(QPalette::Disabled, QPalette::HighlightedText, disabled);
    return palette;
}

void ModelActions::chooseFolder(QObject *folderChooser, const QString &title, const QUrl &startFolder,
                                const QVariant &scheme, QQuickItem *from) const
{
    // Guarded so that the handlers see null if the chooser is deleted while the dialog is still
    // open.
    QPointer<QmlFolderChooser> chooser = qobject_cast<QmlFolderChooser *>(folderChooser);
    if (!chooser)
        return;
    if (!widgetsAvailable()) {
        // Answers the request with a cancel, so the chooser never waits on a dialog that cannot be
        // shown.
        chooser->cancel();
        return;
    }
    QFileDialog *dialog = ChooserDialogs::folder(title, startFolder, palette(ThemeCatalogue().make(scheme)));
    dialog->setObjectName(QStringLiteral("outputFolderDialog"));
    // The dialog is the connection context, so these handlers go away with the dialog.
    connect(dialog, &QDialog::accepted, dialog, [chooser, dialog] {
        const QList<QUrl> chosen = ChooserDialogs::chosenUrls(dialog);
        if (chooser)
            chooser->answer(chosen.isEmpty() ? QUrl() : chosen.first());
    });
    connect(dialog, &QDialog::rejected, dialog, [chooser] {
        if (chooser)
            chooser->cancel();
    });
    show(dialog, from);
}

namespace {

void chooseForReview(QFileDialog *dialog, QObject *model, QQuickItem *from)
{
    // Null if `model` is not a TunelarchModel; the dialog still shows, and only the folder is
    // remembered.
    QPointer<TunelarchModel> target = qobject_cast<TunelarchModel *>(model);
    QObject::connect(dialog, &QDialog::accepted, dialog, [target, dialog] {
        // The folder is remembered on every acceptance, even when no target remains or nothing was
        // chosen. Rejection does nothing.
        ChooserDialogs::rememberReviewFolder(dialog->directoryUrl());
        const QList<QUrl> chosen = ChooserDialogs::chosenUrls(dialog);
        if (target && !chosen.isEmpty())
            target->findArtwork(chosen);
    });
    show(dialog, from);
}

} // namespace

void ModelActions::chooseReviewFiles(QObject *model, const QVariant &scheme, QQuickItem *from) const
{
    // Unlike chooseFolder there is no one to cancel, so the request just ends here after the
    // warning.
    if (!widgetsAvailable())
        return;
    QFileDialog *dialog = ChooserDialogs::mp3Files(QString::fromUtf8(TunelarchModel::artworkChooserTitle),
                                                   ChooserDialogs::reviewStartFolder(),
                                                   palette(ThemeCatalogue().make(scheme)));
    dialog->setObjectName(QStringLiteral("reviewFilesDialog"));
    chooseForReview(dialog, model, from);
}

void ModelActions::chooseReviewFolders(QObject *model, const QVariant &scheme, QQuickItem *from) const
{
    if (!widgetsAvailable())
        return;
    QFileDialog *dialog = ChooserDialogs::folders(QString::fromUtf8(TunelarchModel::artworkChooserTitle),
                                                  ChooserDialogs::reviewStartFolder(),
                                                  palette(ThemeCatalogue().make(scheme)));
    dialog->setObjectName(QStringLiteral("reviewFoldersDialog"));
    chooseForReview(dialog, model, from);
}
