// SPDX-License-Identifier: GPL-3.0-or-later
#include "editing/DirectoryCombo.h"

#include <QCollator>
#include <QComboBox>
#include <algorithm>

namespace {

QCollator boxOrder()
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

// After equal items, as a sorted list box places a newcomer; the box is sorted,
// so a binary search finds the place.
int sortedPlace(const QComboBox* combo, const QCollator& collator, const QString& text)
{
    int low = 0;
    int high = combo->count();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (collator.compare(combo->itemText(middle), text) <= 0)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

} // namespace

int addSortedItem(QComboBox* combo, const QString& text)
{
    const int index = sortedPlace(combo, boxOrder(), text);
    const bool noneSelected = combo->currentIndex() < 0;
    combo->insertItem(index, text);
    // An empty box selects its first item by itself; selecting is the caller's business.
    if (noneSelected)
        combo->setCurrentIndex(-1);
    return index;
}

void addSortedItems(QComboBox* combo, QStringList texts)
{
    if (texts.isEmpty())
        return;
    const QCollator collator = boxOrder();
    std::stable_sort(texts.begin(), texts.end(),
                     [&collator](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    const bool noneSelected = combo->currentIndex() < 0;
    // Runs of newcomers that share a place go in together, the last run first,
    // so that the places found before stay right.
    qsizetype end = texts.size();
    while (end > 0) {
        const int place = sortedPlace(combo, collator, texts[end - 1]);
        qsizetype begin = end - 1;
        while (begin > 0 && (place == 0 || collator.compare(combo->itemText(place - 1), texts[begin - 1]) <= 0))
            --begin;
        combo->insertItems(place, texts.mid(begin, end - begin));
        end = begin;
    }
    if (noneSelected)
        combo->setCurrentIndex(-1);
}
