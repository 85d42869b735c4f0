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
