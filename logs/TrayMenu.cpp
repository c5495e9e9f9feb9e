// SPDX-License-Identifier: GPL-3.0-or-later
#include "logs/TrayMenu.h"

#include "platform/text/Text.h"
#include "platform/desktop/TrayIcon.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

namespace {

// Builds the tray icon and its menu, and turns picks and icon events into signals of TrayMenu. The
// constructor makes the items, wires them and shows the icon last; afterwards the setters change
// captions, check marks and enabled states. State flows one way: a pick is reported, and whoever
// listens calls a setter if the menu should look different. The switch's state has no flag of its
// own but is read back from its item's caption. The same actions serve a second menu that
// windowMenu makes on demand.
const char* const captionDisable = "dis&able";
const char* const captionEnable = "en&able";

// One row of the options submenu. The choice is a pointer to a member of Options, so one loop can
// build, report and check all the rows without a case for each.
struct ChoiceItem {
    OptionsChoice choice;
    const char* objectName;
    const char* caption;
};

// The choices of the options submenu, in menu order, before "start at &login".
// A new choice of Options that the user switches here: one row.
constexpr ChoiceItem choiceItems[] = {
    {&Options::keepBoth, "PopupMenuTrayKeepBoth", "keep &both on clash"},
    {&Options::moveAtOnce, "PopupMenuTrayMoveAtOnce", "move at &once"},
    {&Options::notify, "PopupMenuTrayNotify", "desktop &notifications"},
    {&Options::closeHides, "PopupMenuTrayCloseHides", "keep running when &closed"},
    {&Options::dedupe, "PopupMenuTrayDedupe", "drop &identical duplicates"},
    {&Options::keepHistory, "PopupMenuTrayKeepHistory", "keep a &history"},
};

// The caption's & marks the mnemonic letter. The object name is for finding the item from code and
// is not shown.
QAction* addMenuItem(QMenu* menu, const char* name, const char* caption)
{
    QAction* item = menu->addAction(QString::fromLatin1(caption));
    item->setObjectName(QLatin1String(name));
    return item;
}

void addSeparator(QMenu* menu, const char* name)
{
    menu->addSeparator()->setObjectName(QLatin1String(name));
}

} // namespace

TrayMenu::TrayMenu(QWidget* menuParent)
    : QObject(menuParent)
{
    setObjectName(QStringLiteral("TrayMenu"));
    // Both pictures are made up front, because setSweepEnabled merely swaps between them.
    TrayIconEnabled = bentArrowIcon(QColor(0x1c, 0xa8, 0x2c));
    TrayIconDisabled = bentArrowIcon(QColor(0xd8, 0x20, 0x20));

    // The icon belongs to the window and goes with it; the icon takes over the menu.
    PopupMenuTray = new QMenu(menuParent);
    PopupMenuTray->setObjectName(QStringLiteral("PopupMenuTray"));
    PopupMenuTrayMainWindow = addMenuItem(PopupMenuTray, "PopupMenuTrayMainWindow", "show &main window");
    PopupMenuTrayLog = addMenuItem(PopupMenuTray, "PopupMenuTrayLog", "show &log window");
    PopupMenuTrayErrorLog = addMenuItem(PopupMenuTray, "PopupMenuTrayErrorLog", "show &error log");
    PopupMenuTrayPreview = addMenuItem(PopupMenuTray, "PopupMenuTrayPreview", "pre&view");
    PopupMenuTrayHistory = addMenuItem(PopupMenuTray, "PopupMenuTrayHistory", "&history");
    addSeparator(PopupMenuTray, "N2");
    // The first caption and the icon set further down must agree: both stand for the switch being
    // on, and sweepEnabled reads this caption.
    PopupMenuTrayDisableEnable = addMenuItem(PopupMenuTray, "PopupMenuTrayDisableEnable", captionDisable);
    PopupMenuTraySweepNow = addMenuItem(PopupMenuTray, "PopupMenuTraySweepNow", "sweep &now");
    PopupMenuTrayUndo = addMenuItem(PopupMenuTray, "PopupMenuTrayUndo", "&undo last sweep");
    PopupMenuTrayUndo->setEnabled(false); // nothing to take back yet
    // The choices beyond the usual behaviour, each off until the user picks it.
    PopupMenuTrayOptions = PopupMenuTray->addMenu(QStringLiteral("&options"));
    PopupMenuTrayOptions->setObjectName(QStringLiteral("PopupMenuTrayOptions"));
    // A submenu is two objects, the menu and the action that stands for it in its parent menu.
    // Both get the same name, so a search by name has to give the type as well.
    PopupMenuTrayOptions->menuAction()->setObjectName(QStringLiteral("PopupMenuTrayOptions"));
    for (const ChoiceItem& row : choiceItems) {
        QAction* item = addMenuItem(PopupMenuTrayOptions, row.objectName, row.caption);
        item->setCheckable(true);
        // Connected to triggered and not toggled: triggered comes from a pick by the user, while
        // setChecked emits toggled alone. So setChoicesChecked and setChoiceChecked can correct
        // the marks without being reported as picks.
        connect(item, &QAction::triggered, this,
                [this, choice = row.choice](bool on) { Q_EMIT choicePicked(choice, on); });
        // Kept as pairs so that the setters can get from an Options member to its item.
        m_choiceItems.emplace_back(row.choice, item);
    }
    PopupMenuTrayAutostart = addMenuItem(PopupMenuTrayOptions, "PopupMenuTrayAutostart", "start at &login");
    PopupMenuTrayAutostart->setCheckable(true);
    // As with the choices, triggered keeps setAutostartChecked from sending autostartPicked back.
    connect(PopupMenuTrayAutostart, &QAction::triggered, this, &TrayMenu::autostartPicked);
    // A plain item, set apart from the choices: it switches nothing.
    addSeparator(PopupMenuTrayOptions, "N3");
    PopupMenuTrayJournal = addMenuItem(PopupMenuTrayOptions, "PopupMenuTrayJournal", "open &journal");
    connect(PopupMenuTrayJournal, &QAction::triggered, this, &TrayMenu::journalPicked);
    // aboutToShow comes before the submenu is drawn, so marks set by a directly connected listener
    // are already right when it opens.
    connect(PopupMenuTrayOptions, &QMenu::aboutToShow, this, &TrayMenu::optionsShowing);
    addSeparator(PopupMenuTray, "N1");
    PopupMenuTrayExit = addMenuItem(PopupMenuTray, "PopupMenuTrayExit", "e&xit");
    connect(PopupMenuTrayMainWindow, &QAction::triggered, this, &TrayMenu::mainWindowPicked);
    connect(PopupMenuTrayLog, &QAction::triggered, this, &TrayMenu::logPicked);
    connect(PopupMenuTrayErrorLog, &QAction::triggered, this, &TrayMenu::errorLogPicked);
    connect(PopupMenuTrayPreview, &QAction::triggered, this, &TrayMenu::previewPicked);
    connect(PopupMenuTrayHistory, &QAction::triggered, this, &TrayMenu::historyPicked);
    // A pick leaves the caption and the picture as they are; they change when setSweepEnabled is
    // called.
    connect(PopupMenuTrayDisableEnable, &QAction::triggered, this, &TrayMenu::switchPicked);
    connect(PopupMenuTraySweepNow, &QAction::triggered, this, &TrayMenu::sweepNowPicked);
    connect(PopupMenuTrayUndo, &QAction::triggered, this, &TrayMenu::undoPicked);
    connect(PopupMenuTrayExit, &QAction::triggered, this, &TrayMenu::exitPicked);

    TrayIconMain = new TrayIcon(menuParent);
    TrayIconMain->setObjectName(QStringLiteral("TrayIconMain"));
    TrayIconMain->setIcon(TrayIconEnabled);
    TrayIconMain->setToolTip(QStringLiteral("0 files moved"));
    TrayIconMain->setContextMenu(PopupMenuTray);
    connect(TrayIconMain, &TrayIcon::clicked, this, &TrayMenu::iconClicked);
    connect(TrayIconMain, &TrayIcon::doubleClicked, this, &TrayMenu::iconDoubleClicked);
    connect(TrayIconMain, &TrayIcon::trayAvailabilityChanged, this, &TrayMenu::trayAvailabilityChanged);
    // Shown last, once picture, tooltip, menu and connections are in place, so the icon never
    // appears half set up.
    TrayIconMain->setVisible(true);
}

TrayMenu::~TrayMenu() = default;

// "dis&able" offers to switch off, so that caption means the switch is on; with "en&able" this
// returns false.
bool TrayMenu::sweepEnabled() const
{
    return sameCaption(fromQString(PopupMenuTrayDisableEnable->text()), captionDisable);
}

// Caption and picture change together here. Setting one of them elsewhere would let the icon
// contradict what sweepEnabled returns.
void TrayMenu::setSweepEnabled(bool enabled)
{
    PopupMenuTrayDisableEnable->setText(QString::fromLatin1(enabled ? captionDisable : captionEnable));
    TrayIconMain->setIcon(enabled ? TrayIconEnabled : TrayIconDisabled);
}

void TrayMenu::setHint(const QString& hint)
{
    TrayIconMain->setToolTip(hint);
}

bool TrayMenu::trayAvailable() const
{
    return TrayIconMain->trayAvailable();
}

void TrayMenu::checkTray()
{
    TrayIconMain->checkTray();
}

// The action is shared with the menu from windowMenu, so it is greyed out or restored in both.
void TrayMenu::setSweepNowEnabled(bool enabled)
{
    PopupMenuTraySweepNow->setEnabled(enabled);
}

void TrayMenu::setUndoEnabled(bool enabled)
{
    PopupMenuTrayUndo->setEnabled(enabled);
}

void TrayMenu::setChoicesChecked(const Options& options)
{
    // Each row's member pointer is applied to the given Options: the row for Options::notify is
    // checked exactly when options.notify is true.
    for (const auto& [choice, item] : m_choiceItems)
        item->setChecked(options.*choice);
}

// A choice that has no row in the submenu matches nothing and is ignored.
void TrayMenu::setChoiceChecked(OptionsChoice choice, bool on)
{
    for (const auto& [field, item] : m_choiceItems)
        if (field == choice)
            item->setChecked(on);
}

void TrayMenu::setAutostartChecked(bool on)
{
    PopupMenuTrayAutostart->setChecked(on);
}

// The list of actions is copied once, at the first call: an item added to the tray menu after that
// would be missing here. The options submenu comes along through its action and is the same QMenu
// in both places.
QMenu* TrayMenu::windowMenu()
{
    // Its own menu with the same items: the icon's may be exported to the tray
    // host, and a pick, a check mark or a caption changes for both at once.
    if (!m_windowMenu) {
        // The cast holds because the constructor takes a QWidget and passes it on as the parent;
        // setting another kind of parent later would break it.
        m_windowMenu = new QMenu(static_cast<QWidget*>(parent()));
        m_windowMenu->setObjectName(QStringLiteral("PopupMenuWindow"));
        m_windowMenu->addActions(PopupMenuTray->actions());
    }
    return m_windowMenu;
}
