#include "sources/PublicAddress.h"

#include <QHostInfo>
#include <QObject>
#include <QPointer>

#include <atomic>

namespace {

std::atomic<bool> loopbackAllowed{false};

bool inSubnet(const QHostAddress &address, const char *subnet)
{
    return address.isInSubnet(QHostAddress::parseSubnet(QString::fromLatin1(subnet)));
}

bool judge(const QList<QHostAddress> &addresses)
{
    if (addresses.isEmpty())
        return false;
    for (const QHostAddress &address : addresses)
        if (!PublicAddress::isPublic(address))
            return false;
    return true;
}

} // namespace

namespace PublicAddress {

bool isPublic(const QHostAddress &given)
{
    QHostAddress address = given;
    bool mapped = false;
    const quint32 v4 = given.toIPv4Address(&mapped);
    if (mapped)
        address = QHostAddress(v4);  // ::ffff:a.b.c.d is judged as a.b.c.d

    if (address.isNull())
        return false;
    if (address.isLoopback())
        return loopbackAllowed.load();
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        static const char *const refused[] = {
            "0.0.0.0/8",       // this network; 0.0.0.0 reaches the local host
            "10.0.0.0/8",      "172.16.0.0/12", "192.168.0.0/16",  // private
            "100.64.0.0/10",   // shared address space behind carrier NAT
            "169.254.0.0/16",  // link-local
            "224.0.0.0/4",     // multicast
            "240.0.0.0/4",     // reserved, and the broadcast address
        };
        for (const char *subnet : refused)
            if (inSubnet(address, subnet))
                return false;
        return true;
    }
    static const char *const refused6[] = {
        "::/128",     // unspecified
        "fc00::/7",   // unique local
        "fe80::/10",  // link-local
        "fec0::/10",  // site-local (deprecated)
        "ff00::/8",   // multicast
        "::/96",      // IPv4-compatible (::127.0.0.1 and the like)
    };
    for (const char *subnet : refused6)
        if (inSubnet(address, subnet))
            return false;
    return true;
}

bool hasWebScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

bool resolvesToPublicAddresses(const QUrl &url)
{
    if (!hasWebScheme(url))
        return false;
    const QHostInfo info = QHostInfo::fromName(url.host());
    if (info.error() != QHostInfo::NoError)
        return false;
    return judge(info.addresses());
}

void checkResolvesToPublicAddresses(const QUrl &url, QObject *context, std::function<void(bool)> done)
{
    if (!hasWebScheme(url)) {
        QPointer<QObject> guard(context);
        QMetaObject::invokeMethod(context, [guard, done = std::move(done)] {
            if (guard)
                done(false);
        }, Qt::QueuedConnection);
        return;
    }
    QHostInfo::lookupHost(url.host(), context, [done = std::move(done)](const QHostInfo &info) {
        done(info.error() == QHostInfo::NoError && judge(info.addresses()));
    });
}

void setLoopbackAllowedForTesting(bool allowed)
{
    loopbackAllowed.store(allowed);
}

} // namespace PublicAddress
