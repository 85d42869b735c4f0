// Turns images of an image-search results page into candidate addresses with
// a short context: on a click for a manual pick, and by itself for an
// automatic search (window.tunelarchAutomaticLimit above zero).
(function () {
  'use strict';

  function post(message) {
    var handler = window.tunelarchArtworkHandler;
    if (!handler) {
      return false;
    }
    handler.postMessage(message);
    return true;
  }

  function shownWidth(image) {
    return image.width || image.clientWidth || 0;
  }

  function shownHeight(image) {
    return image.height || image.clientHeight || 0;
  }

  // The picture the image shows is less than half its shown size both ways:
  // a stand-in, not the thumbnail's picture.
  function standsIn(image) {
    var width = image.naturalWidth || 0;
    var height = image.naturalHeight || 0;
    return image.complete && width > 0 && height > 0
      && width * 2 < shownWidth(image) && height * 2 < shownHeight(image);
  }

  function absolute(value) {
    if (!value) {
      return '';
    }
    try {
      return new URL(value, document.baseURI).href;
    } catch (error) {
      return '';
    }
  }

  // The address of the largest candidate of a srcset attribute: the widest
  // by its width descriptors, else the densest by its density descriptors
  // (none means 1x).
  function largestCandidate(srcset) {
    if (!srcset) {
      return '';
    }
    var best = '';
    var bestWidth = -1;
    var bestDensity = -1;
    var i = 0;
    while (i < srcset.length) {
      while (i < srcset.length && /[\s,]/.test(srcset[i])) {
        i += 1;
      }
      var start = i;
      while (i < srcset.length && !/\s/.test(srcset[i])) {
        i += 1;
      }
      var address = srcset.slice(start, i);
      var descriptor = '';
      if (/,+$/.test(address)) {
        address = address.replace(/,+$/, '');
      } else {
        var end = srcset.indexOf(',', i);
        if (end < 0) {
          end = srcset.length;
        }
        descriptor = srcset.slice(i, end).trim();
        i = end;
      }
      if (!address) {
        continue;
      }
      var width = /^(\d+)w$/.exec(descriptor);
      var density = /^(\d*\.?\d+)x$/.exec(descriptor);
      if (width) {
        if (Number(width[1]) > bestWidth) {
          bestWidth = Number(width[1]);
          best = address;
        }
      } else if (bestWidth < 0) {
        var value = density ? Number(density[1]) : (descriptor ? -1 : 1);
        if (value > bestDensity) {
          bestDensity = value;
          best = address;
        }
      }
    }
    return absolute(best);
  }

  function tunelarchImageDetails(image) {
    if (!image) {
      return null;
    }
    if (Math.max(image.width || 0, image.naturalWidth || 0) < 90) {
      return null;
    }
    var urls = [];
    var add = function (value) {
      if (value && urls.indexOf(value) < 0) {
        urls.push(value);
      }
    };
    var link = image.closest('a');
    var sourcePage = '';
    if (link) {
      try {
        var parsed = new URL(link.href, document.baseURI);
        add(parsed.searchParams.get('imgurl'));
        sourcePage = parsed.searchParams.get('imgrefurl') || parsed.searchParams.get('url') || '';
      } catch (error) {
        sourcePage = '';
      }
    }
    // A lazily loaded thumbnail shows a stand-in (a 1 x 1 or 2 x 2 GIF, say)
    // until its real picture, named in data-src or srcset, is swapped in: the
    // real picture comes first then, and the stand-in last.
    var placeholder = standsIn(image);
    if (!placeholder) {
      add(image.currentSrc);
    }
    add(absolute(image.getAttribute('data-src')));
    if (placeholder) {
      add(largestCandidate(image.getAttribute('srcset')));
      add(image.currentSrc);
    }
    add(image.src);
    if (urls.length === 0) {
      return null;
    }
    var container = image.closest('[data-id], [data-docid]') || (link && link.parentElement) || image.parentElement;
    var containerText = container ? (container.innerText || container.textContent || '') : '';
    var searchBox = document.querySelector('textarea[name="q"], input[name="q"]');
    var parts = [
      image.alt,
      image.title,
      link && link.title,
      containerText,
      sourcePage,
      link && link.href,
      searchBox && searchBox.value,
      location.href,
      urls.join(' | ')
    ].filter(function (part) { return typeof part === 'string' && part.length > 0; });
    return {
      urls: urls,
      context: parts.join(' | ').slice(0, 2000),
      width: shownWidth(image),
      height: shownHeight(image)
    };
  }

  document.addEventListener('click', function (event) {
    // Only the user picks: a click made by the page's own scripts is the page's.
    if (!event.isTrusted) {
      return;
    }
    var target = event.target;
    if (target && target.nodeType !== 1) {
      target = target.parentElement;
    }
    if (!target || !target.closest) {
      return;
    }
    var image = target.closest('img');
    if (!image) {
      var holder = target.closest('a, div');
      image = holder ? holder.querySelector('img') : null;
    }
    var details = tunelarchImageDetails(image);
    // A frame without the bridge cannot pick anything: the click is the page's.
    if (!details || !window.tunelarchArtworkHandler) {
      return;
    }
    event.preventDefault();
    event.stopPropagation();
    post(details);
  }, true);

  window.addEventListener('load', function () {
    var limit = Number(window.tunelarchAutomaticLimit) || 0;
    if (limit <= 0) {
      return;
    }
    var attempts = 0;
    var collect = function () {
      attempts += 1;
      var seen = new Set();
      var kept = [];
      var images = document.images;
      for (var i = 0; i < images.length; i += 1) {
        var details = tunelarchImageDetails(images[i]);
        if (!details) {
          continue;
        }
        var key = details.urls[0];
        if (!key || key.indexOf('googlelogo') >= 0 || seen.has(key)) {
          continue;
        }
        seen.add(key);
        kept.push(details);
      }
      if (kept.length >= limit || attempts >= 4) {
        post({ automatic: true, results: kept.slice(0, Math.max(limit * 3, 12)) });
      } else {
        setTimeout(collect, 1200);
      }
    };
    setTimeout(collect, 1400);
  });
})();
