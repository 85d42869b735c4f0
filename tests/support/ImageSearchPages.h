#pragma once

// Results pages for the image-search tests, shaped like the real search's.

#include <QByteArray>

// Two results laid out in rows by the page's width whose thumbnails
// (/img/lazy-thumb1.png, /img/lazy-thumb2.png) load only once they come into
// view, as real results pages do; their links name the full images
// /img/lazy1.png and /img/lazy2.png of the page's own site.
inline QByteArray lazyResultsPage()
{
    QByteArray html = R"(<!doctype html><html><body style="margin:0"><div id="grid"></div><script>
var grid = document.getElementById('grid');
var perRow = Math.floor(window.innerWidth / 200);
for (var i = 1; i <= 2; i += 1) {
  var cell = document.createElement('div');
  cell.setAttribute('data-id', 'lazy' + i);
  cell.style.cssText = 'display:inline-block;width:' + (perRow > 0 ? 190 : 0) + 'px;height:190px';
  var link = document.createElement('a');
  link.href = '/imgres?imgurl=' + encodeURIComponent(location.origin + '/img/lazy' + i + '.png');
  var image = document.createElement('img');
  image.setAttribute('data-later', '/img/lazy-thumb' + i + '.png');
  image.alt = 'Lazy ' + i;
  link.appendChild(image);
  cell.appendChild(link);
  grid.appendChild(cell);
}
var seen = new IntersectionObserver(function (entries) {
  entries.forEach(function (entry) {
    if (entry.isIntersecting && entry.target.dataset.later) {
      entry.target.src = entry.target.dataset.later;
      delete entry.target.dataset.later;
    }
  });
});
document.querySelectorAll('img').forEach(function (image) { seen.observe(image); });
</script></body></html>)";
    return html;
}

// Three results of a lazily loaded page whose thumbnails still show their
// stand-ins, each shown at 120 × 120 and linked to a page, not to a full
// image: p1 a 1 × 1 GIF with its real picture in data-src (/img/real1.png);
// p2 a 2 × 2 picture (/img/pixel2.png) whose srcset names higher densities
// only, so that the stand-in is what shows at 1x, the largest being
// /img/real2.png; p3 the 2 × 2 stand-in and nothing else.
inline QByteArray placeholderResultsPage()
{
    QByteArray html = R"(<!doctype html><html><body>
<div data-id="p1" id="p1"><a href="/result/p1"><img alt="Placeholder one" width="120" height="120"
  src="data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7" data-src="/img/real1.png"></a></div>
<div data-id="p2" id="p2"><a href="/result/p2"><img alt="Placeholder two" width="120" height="120"
  src="/img/pixel2.png" srcset="/img/real2-small.png 2x, /img/real2.png 3x"></a></div>
<div data-id="p3" id="p3"><a href="/result/p3"><img alt="Placeholder three" width="120" height="120"
  src="/img/pixel2.png"></a></div>
</body></html>)";
    return html;
}
