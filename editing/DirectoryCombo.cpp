#include "editing/DirectoryCombo.h"

#include <QCollator>
#include <QComboBox>

int addSortedItem(QComboBox* combo, const QString& text)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    int index = 0;
    // After equal items, as a sorted list box places a newcomer.
    while (index < combo->count() && collator.compare(combo->itemText(index), text) <= 0)
        ++index;
    const bool noneSelected = combo->currentIndex() < 0;
    combo->insertItem(index, text);
    // An empty box selects its first item by itself; selecting is the caller's business.
    if (noneSelected)
        combo->setCurrentIndex(-1);
    return index;
}
