#pragma once

#include <QHostAddress>
#include <QList>
#include <QUrl>

// Pages and images named by a search result come from anywhere on the web.
// They are fetched only over http or https and only from hosts whose every
// address is public: never loopback, private, link-local, multicast or
// unspecified, checked after name resolution and again for every address a
// request connects to (WebRequest's PublicOnly destinations).
namespace PublicAddress {

// The IPv4 forms inside an IPv6 address are judged by their IPv4 addresses.
bool isPublic(const QHostAddress &address);

// The IPv4 addresses inside an IPv6 address of the NAT64 well-known prefix
// (64:ff9b::/96), an IPv4-translated one (::ffff:0:0:0/96), 6to4 (2002::/16) or
// Teredo (2001:0::/32: server and client); empty for every other address.
QList<QHostAddress> embeddedIPv4Addresses(const QHostAddress &address);

// True when the address has an http or https scheme and a host. Resolution
// is a separate step.
bool hasWebScheme(const QUrl &url);

// Blocking: resolves the host and judges every address. For worker threads.
bool resolvesToPublicAddresses(const QUrl &url);

// Tests serve pages and images from 127.0.0.1; this lets loopback addresses
// (and only those) through.
void setLoopbackAllowedForTesting(bool allowed);

} // namespace PublicAddress
