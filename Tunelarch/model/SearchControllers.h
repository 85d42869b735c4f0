#pragma once

#include "records/Records.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

// The model's view of one image-search window, hidden or shown. The model
// keeps each one in a map by card id; the map entry is the only owner.
class ArtworkSearchControl {
public:
    virtual ~ArtworkSearchControl() = default;
    // Shows the window, or brings it forward when it is already shown.
    virtual void show() = 0;
    // Ends the search from the owner's side; the close callback runs at once.
    virtual void cancel() = 0;
};

struct ArtworkSearchCallbacks {
    // The image the user clicked (bytes, context text).
    std::function<void(const QByteArray &, const QString &)> onSelection;
    // The one batch of an automatic search.
    std::function<void(const QList<GoogleArtworkResult> &)> onAutomaticResults;
    // The window closed or the search was cancelled.
    std::function<void()> onClose;
};

// Makes image-search controllers; the search starts loading at once and
// nothing is shown until show(). Every callback arrives on the main thread.
class ArtworkSearchControllerFactory {
public:
    virtual ~ArtworkSearchControllerFactory() = default;
    virtual std::shared_ptr<ArtworkSearchControl> make(const QString &query, qint64 automaticLimit,
                                                       ArtworkSearchCallbacks callbacks) = 0;
};

// The image-search window of the sources, one per search.
std::shared_ptr<ArtworkSearchControllerFactory> windowSearchControllerFactory();
