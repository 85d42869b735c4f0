#include "sources/PublicAddress.h"

#include <QHostInfo>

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

QList<QHostAddress> embeddedIPv4Addresses(const QHostAddress &address)
{
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return {};
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    auto v4At = [&bytes](int offset, quint32 mask = 0) {
        const quint32 value = quint32(bytes[offset]) << 24 | quint32(bytes[offset + 1]) << 16
                              | quint32(bytes[offset + 2]) << 8 | quint32(bytes[offset + 3]);
        return QHostAddress(value ^ mask);
    };
    // NAT64, the well-known prefix 64:ff9b::/96: the IPv4 address in the last 32 bits.
    if (inSubnet(address, "64:ff9b::/96"))
        return {v4At(12)};
    // IPv4-translated addresses ::ffff:0:a.b.c.d (::ffff:0:0:0/96).
    if (inSubnet(address, "::ffff:0:0:0/96"))
        return {v4At(12)};
    // 6to4, 2002:AABB:CCDD::/48: the relay's IPv4 address in bits 16 to 47.
    if (inSubnet(address, "2002::/16"))
        return {v4At(2)};
    // Teredo, 2001:0::/32: the server in bits 32 to 63, the client in the last
    // 32 bits with every bit inverted.
    if (inSubnet(address, "2001::/32"))
        return {v4At(4), v4At(12, 0xffffffffu)};
    return {};
}

bool isPublic(const QHostAddress &given)
{
    QHostAddress address = given;
    bool mapped = false;
    const quint32 v4 = given.toIPv4Address(&mapped);
    if (mapped)
        address = QHostAddress(v4);  // ::ffff:a.b.c.d is judged as a.b.c.d
    // Translation and tunnel forms carry an IPv4 address that the traffic
    // ends up at: they are as public as every address inside them.
    const QList<QHostAddress> inside = embeddedIPv4Addresses(address);
    if (!inside.isEmpty()) {
        for (const QHostAddress &v4Inside : inside)
            if (!isPublic(v4Inside))
                return false;
        return true;
    }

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

void setLoopbackAllowedForTesting(bool allowed)
{
    loopbackAllowed.store(allowed);
}

} // namespace PublicAddress
