/*
 * Orders scored releases best first, using a stable merge sort driven by a comparator that allows
 * for small score differences. The comparator falls back to a per-thread collator that compares
 * names the way a file browser does. mergeSort splits the range recursively, merges each pair of
 * halves into scratch and copies the result back. It needs scratch to be at least as long as
 * items, which orderedReleases guarantees by passing a copy.
 */
#include "sources/CoverOrdering.h"

#include <QCollator>
#include <QLocale>

namespace ArtworkService {

namespace {

QCollator makeCollator()
{
    // The C locale gives no numeric ordering; English does what a file browser does.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    return collator;
}

template <typename Less> void mergeSort(QList<ScoredRelease> &items, QList<ScoredRelease> &scratch, qsizetype from,
                                        qsizetype to, Less &less)
{
    // Ranges are half-open [from, to), so a range of fewer than two elements is already in order.
    if (to - from < 2)
        return;
    const qsizetype middle = from + (to - from) / 2;
    mergeSort(items, scratch, from, middle, less);
    mergeSort(items, scratch, middle, to, less);
    qsizetype left = from, right = middle, out = from;
    while (left < middle && right < to) {
        // The right one goes first only when it strictly orders before: ties stay in order.
        if (less(items[right], items[left]))
            scratch[out++] = items[right++];
        else
            scratch[out++] = items[left++];
    }
    while (left < middle)
        scratch[out++] = items[left++];
    while (right < to)
        scratch[out++] = items[right++];
    // The merged run is copied back so the next level up reads sorted halves from items.
    for (qsizetype i = from; i < to; ++i)
        items[i] = scratch[i];
}

} // namespace

bool standardOrderBefore(const QString &a, const QString &b)
{
    // The collator is built once per thread on that thread's first call and is never shared
    // between threads.
    thread_local QCollator collator = makeCollator();
    return collator.compare(a, b) < 0;
}

QList<ScoredRelease> orderedReleases(QList<ScoredRelease> entries, bool artistTagEmpty)
{
    auto less = [artistTagEmpty](const ScoredRelease &a, const ScoredRelease &b) {
        // For example, scores 0.8 and 0.8005 count as equal and fall through to the tie-breaks.
        if (qAbs(a.score - b.score) > 0.001)
            return a.score > b.score;
        if (artistTagEmpty) {
            // Dates compare as plain strings, and an undated release sorts as "9999". For example,
            // "1999" comes before an undated release, and "2001" comes before "2001-05".
            const QString keyA = a.date.isEmpty() ? QStringLiteral("9999") : a.date;
            const QString keyB = b.date.isEmpty() ? QStringLiteral("9999") : b.date;
            if (keyA != keyB)
                return keyA < keyB;
        }
        return standardOrderBefore(a.album, b.album);
    };
    QList<ScoredRelease> scratch = entries;
    mergeSort(entries, scratch, 0, entries.size(), less);
    return entries;
}

} // namespace ArtworkService
