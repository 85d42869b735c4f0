#pragma once

#include <QString>
#include <QUrl>

// Where the image search lives. The address is fixed; tests point the base
// at a page of their own on 127.0.0.1.
namespace ImageSearchHost {

// Scheme and host of the image search, without a path.
QUrl searchBase();
void setSearchBaseForTesting(const QUrl &base);

// The host name up to and including the dot before its top-level part, as it
// appears in the search's redirect links to result pages.
QString redirectHostPrefix();

} // namespace ImageSearchHost
