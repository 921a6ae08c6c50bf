// The pet page's ear for the application, injected before any script of the page runs.
//
// The application calls "window.__petEmit && __petEmit(name, payload)" for every event. Events that arrive
// before the page has subscribed with quilloBridge.listen are kept and handed over, in order, when it does,
// so nothing sent while the page starts is lost. Requests go the other way, to the "pet" handler (page.js).
(function () {
  'use strict';
  if (window.__petEmit) return;

  var listener = null;
  var early = [];

  window.__petEmit = function (name, payload) {
    if (listener) listener(name, payload);
    else early.push([name, payload]);
  };

  window.quilloBridge = Object.freeze({
    listen: function (fn) {
      listener = fn;
      var queued = early;
      early = [];
      queued.forEach(function (e) { fn(e[0], e[1]); });
    }
  });
})();
