/*
 * Adapts the sources' image-search window controller to the model's ArtworkSearchControl
 * interface. The factory makes one control, and so one window controller, per search, and hands it
 * the query, the automatic limit and the three callbacks.
 */
#include "model/SearchControllers.h"

#include "sources/ArtworkSearchWindowController.h"

#include <QPointer>

namespace {

class WindowSearchControl : public ArtworkSearchControl {
public:
    // The callbacks are moved into the controller one by one; the control keeps the controller
    // only through a guarded pointer.
    WindowSearchControl(const QString &query, qint64 automaticLimit, ArtworkSearchCallbacks callbacks)
        : m_controller(new ArtworkSearchWindowController(query, automaticLimit, std::move(callbacks.onSelection),
                                                         std::move(callbacks.onAutomaticResults),
                                                         std::move(callbacks.onClose)))
    {
    }

    ~WindowSearchControl() override
    {
        // The owner may let go from inside one of the controller's callbacks.
        if (m_controller)
            m_controller->deleteLater();
    }

    void show() override
    {
        if (m_controller)
            m_controller->show();
    }

    void cancel() override
    {
        if (m_controller)
            m_controller->cancel();
    }

private:
    // QPointer becomes null once the controller is deleted elsewhere, so show(), cancel() and the
    // destructor then do nothing.
    QPointer<ArtworkSearchWindowController> m_controller;
};

class WindowSearchFactory : public ArtworkSearchControllerFactory {
public:
    std::shared_ptr<ArtworkSearchControl> make(const QString &query, qint64 automaticLimit,
                                               ArtworkSearchCallbacks callbacks) override
    {
        return std::make_shared<WindowSearchControl>(query, automaticLimit, std::move(callbacks));
    }
};

} // namespace

std::shared_ptr<ArtworkSearchControllerFactory> windowSearchControllerFactory()
{
    return std::make_shared<WindowSearchFactory>();
}
