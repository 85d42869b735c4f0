// Connects the injected scripts of the main frame to the application. Runs in
// the injected scripts' own world, so the page's scripts never see the
// channel or the poster defined here.
(function () {
  'use strict';
  if (typeof qt === 'undefined' || !qt.webChannelTransport || typeof QWebChannel === 'undefined') {
    return;
  }
  var handler = null;
  var pending = [];
  new QWebChannel(qt.webChannelTransport, function (channel) {
    handler = channel.objects.tunelarchArtwork || null;
    var queued = pending;
    pending = [];
    if (handler) {
      queued.forEach(function (message) { handler.postMessage(message); });
    }
  });
  window.tunelarchArtworkHandler = Object.freeze({
    postMessage: function (message) {
      if (handler) {
        handler.postMessage(message);
      } else if (pending.length < 16) {
        pending.push(message);
      }
    }
  });
})();
