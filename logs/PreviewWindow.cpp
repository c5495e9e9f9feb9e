#include "logs/PreviewWindow.h"

#include "platform/desktop/DesktopWindow.h"
#include "platform/desktop/WindowFont.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

PreviewWindow* FormPreview = nullptr;

PreviewWindow::PreviewWindow(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("FormPreview"));
    setWindowTitle(QStringLiteral("preview"));
    useWindowFont(this);
    keepOffTaskbar(this, true);
    resize(760, 420);

    EditFilter = new QLineEdit(this);
    EditFilter->setObjectName(QStringLiteral("EditFilter"));
    EditFilter->setPlaceholderText(QStringLiteral("filter"));
    EditFilter->setClearButtonEnabled(true);
    ListEntries = new QTreeWidget(this);
    ListEntries->setObjectName(QStringLiteral("ListEntries"));
    ListEntries->setHeaderLabels({QStringLiteral("entry"), QStringLiteral("next sweep")});
    ListEntries->setRootIsDecorated(false);
    ListEntries->setUniformRowHeights(true);
    ListEntries->setAllColumnsShowFocus(true);
    ListEntries->header()->setStretchLastSection(true);
    ListEntries->setColumnWidth(0, 300);
    LabelNote = new QLabel(this);
    LabelNote->setObjectName(QStringLiteral("LabelNote"));
    ButtonRefresh = new QPushButton(QStringLiteral("&refresh"), this);
    ButtonRefresh->setObjectName(QStringLiteral("ButtonRefresh"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(LabelNote, 1);
    buttons->addWidget(ButtonRefresh);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(EditFilter);
    layout->addWidget(ListEntries, 1);
    layout->addLayout(buttons);

    m_filterDelay = new QTimer(this);
    m_filterDelay->setSingleShot(true);
    m_filterDelay->setInterval(150);
    connect(m_filterDelay, &QTimer::timeout, this, &PreviewWindow::applyFilter);
    connect(EditFilter, &QLineEdit::textChanged, m_filterDelay, qOverload<>(&QTimer::start));
    connect(ButtonRefresh, &QPushButton::clicked, this, &PreviewWindow::refreshPicked);
}

PreviewWindow::~PreviewWindow() = default;

void PreviewWindow::setVisible(bool visible)
{
    if (visible && !m_placed) {
        m_placed = true;
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            centreByFrame(this, screen->geometry());
    }
    QWidget::setVisible(visible);
}

void PreviewWindow::setNote(const QString& text)
{
    LabelNote->setText(text);
}

void PreviewWindow::setLines(const std::vector<std::pair<std::string, std::string>>& lines)
{
    // One insertion for them all, with the list's updates held: tens of thousands in a blink.
    ListEntries->setUpdatesEnabled(false);
    ListEntries->clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(qsizetype(lines.size()));
    for (const auto& [entry, text] : lines)
        items.append(new QTreeWidgetItem(QStringList {QString::fromStdString(entry), QString::fromStdString(text)}));
    ListEntries->addTopLevelItems(items);
    applyFilter();
    ListEntries->setUpdatesEnabled(true);
}

int PreviewWindow::shownCount() const
{
    int shown = 0;
    for (int i = 0; i < ListEntries->topLevelItemCount(); ++i)
        shown += ListEntries->topLevelItem(i)->isHidden() ? 0 : 1;
    return shown;
}

void PreviewWindow::applyFilter()
{
    m_filterDelay->stop();
    const QString filter = EditFilter->text().trimmed();
    int moving = 0;
    const int count = ListEntries->topLevelItemCount();
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem* item = ListEntries->topLevelItem(i);
        const bool shown = filter.isEmpty() || item->text(0).contains(filter, Qt::CaseInsensitive)
            || item->text(1).contains(filter, Qt::CaseInsensitive);
        item->setHidden(!shown);
        moving += item->text(1).startsWith(QStringLiteral("would move ")) ? 1 : 0;
    }
    setNote(count == 0 ? QStringLiteral("No entries in the watched folders.")
                       : QStringLiteral("%1 entries, %2 would move.").arg(count).arg(moving));
}

void PreviewWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}
