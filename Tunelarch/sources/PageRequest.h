#pragma once

#include <QByteArray>
#include <QUrl>

#include <optional>

// The page a picked image came from: fetched through the shared request
// client, only from public addresses (checked before the request and again
// for every connection it makes, redirects included), its body capped at
// `byteLimit`.
// Nothing on any failure. Blocking: never on the main thread.
namespace PageRequest {

std::optional<QByteArray> fetchPublicPage(const QUrl &url, qint64 byteLimit);

} // namespace PageRequest
