/*
 * Fetches a page only when its host resolves to public addresses and the request itself is limited
 * to public destinations; any failure gives std::nullopt.
 */
#include "sources/PageRequest.h"

#include "sources/PublicAddress.h"
#include "sources/WebRequest.h"

namespace PageRequest {

std::optional<QByteArray> fetchPublicPage(const QUrl &url, qint64 byteLimit)
{
    if (!PublicAddress::resolvesToPublicAddresses(url))
        return std::nullopt;
    try {
        return ArtworkService::request(url, byteLimit, ArtworkService::Destinations::PublicOnly);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace PageRequest
