#include "app/gui/UpdateFileDialog.h"

#include "app/gui/GuiTexts.h"

#include <QDateTime>
#include <QEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QLocale>
#include <QScreen>
#include <QStyle>
#include <QTreeView>

#include <algorithm>
#include <array>

namespace orvane::gui {

void prepareUpdateFileDialog(QFileDialog& dialog)
{
    const QString firmware = QString::fromLatin1(FirmwareFilter);
    dialog.setWindowTitle(QString::fromLatin1(ChooseFileTitle));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // The operator may name a file that does not exist; run start reports it.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.setNameFilters({firmware, QString::fromLatin1(AllFilesFilter)});
    dialog.selectNameFilter(firmware);
    dialog.setDefaultSuffix(QString::fromLatin1(DefaultSuffix));
    dialog.selectFile(QString::fromLatin1(InitialFileName));
    fitColumns(dialog);
}

namespace {

// The widest texts each column of the detail view shows: a name of 32
// characters after its icon; a size in the largest unit; a file type as the
// desktop names it; a date and time in the desktop's short form.
std::array<int, 4> widestContent(const QTreeView& tree)
{
    const QFontMetrics metrics(tree.font());
    const QLocale locale;
    const int icon = tree.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &tree);
    return {
        icon + 32 * metrics.averageCharWidth(),
        metrics.horizontalAdvance(locale.formattedDataSize(qint64(1023.99 * double(1LL << 30)))),
        metrics.horizontalAdvance(QStringLiteral("plain text document")),
        metrics.horizontalAdvance(
            locale.toString(QDateTime(QDate(2026, 12, 28), QTime(22, 58, 58)), QLocale::ShortFormat)),
    };
}

void fitNow(QFileDialog& dialog, QTreeView& tree)
{
    QHeaderView* header = tree.header();
    const int room = 2 * tree.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) +
                     2 * tree.fontMetrics().averageCharWidth();
    const std::array<int, 4> content = widestContent(tree);
    int total = 0;
    for (int column = 0; column < header->count() && column < int(content.size()); ++column) {
        const int width = std::max(header->sectionSizeHint(column), content[std::size_t(column)] + room);
        header->resizeSection(column, width);
        total += width;
    }
    // Wider by what the columns lack beside the places list, within the
    // screen. Only the size is set here: the dialog has not been placed yet,
    // and it is then centred over the main window at this size. A position
    // set now would keep it where it was made, at the screen's corner.
    const int lacking = total - tree.viewport()->width();
    if (lacking <= 0) return;
    int width = dialog.width() + lacking;
    if (const QScreen* screen = dialog.screen()) {
        const int frameWidth = dialog.frameGeometry().width() - dialog.geometry().width();
        width = std::min(width, screen->availableGeometry().width() - frameWidth);
    }
    dialog.resize(width, dialog.height());
}

// The view's width is known once the dialog's widgets are laid out, which
// happens as it is shown: the show event comes after that and before the
// window appears on the screen.
class FitOnShow final : public QObject {
public:
    explicit FitOnShow(QFileDialog& dialog) : QObject(&dialog), dialog_(dialog)
    {
        dialog.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &dialog_ && event->type() == QEvent::Show) {
            if (auto* tree = dialog_.findChild<QTreeView*>(QStringLiteral("treeView")))
                fitNow(dialog_, *tree);
        }
        return false;
    }

private:
    QFileDialog& dialog_;
};

}  // namespace

void fitColumns(QFileDialog& dialog) { new FitOnShow(dialog); }

}  // namespace orvane::gui
