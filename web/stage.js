// The host side of the character API: shows one character page in a frame and keeps it informed.
//
// A character page lives in its own frame and hears from the host only through window messages:
//   {quillo: 1, type: "view", view: {...}}          the whole current picture, whenever any part changes
//   {quillo: 1, type: "event", name: "...", data}   a moment: "drag", "poke", "hello", "drop"
// and says {quillo: 1, type: "ready", voice: {...}} once it listens (the voice is optional). Until then the
// host keeps the latest view and the moments that happened, and hands them over on "ready". It may also say
// where it shows its badges, {quillo: 1, type: "badges", boxes: [{x, y, width, height}, ...]} in its page's
// pixels, whenever they change, so the host's own marks keep clear of them.
(function () {
  'use strict';

  var QUEUED_EVENTS = 8;
  var MAX_BADGES = 16;

  function packUrl(page) {
    var entry = String(page.entry).split('/').map(encodeURIComponent).join('/');
    return 'pets/' + encodeURIComponent(page.id) + '/' + entry + '?v=' + encodeURIComponent(page.version || '');
  }

  // The badges a character says it shows, as boxes in the host page's pixels: at most a few, each of finite
  // numbers; anything else reads as none.
  function badgeBoxes(boxes, frame) {
    if (!Array.isArray(boxes)) return [];
    var at = frame.getBoundingClientRect();
    var list = [];
    boxes.slice(0, MAX_BADGES).forEach(function (b) {
      if (!b || typeof b !== 'object') return;
      var box = {x: Number(b.x), y: Number(b.y), width: Number(b.width), height: Number(b.height)};
      if (![box.x, box.y, box.width, box.height].every(isFinite) || box.width <= 0 || box.height <= 0) return;
      list.push({left: at.left + box.x, top: at.top + box.y, right: at.left + box.x + box.width,
                 bottom: at.top + box.y + box.height});
    });
    return list;
  }

  window.QuilloStage = function (container, options) {
    options = options || {};
    var frame = null;
    var ready = false;
    var current = null;
    var lastView = null;
    var queued = [];

    function post(message) {
      if (!frame || !frame.contentWindow) return;
      message.quillo = 1;
      frame.contentWindow.postMessage(message, '*');
    }

    window.addEventListener('message', function (e) {
      var m = e.data;
      if (!frame || e.source !== frame.contentWindow || !m || m.quillo !== 1) return;
      if (m.type === 'badges') {
        if (options.onBadges) options.onBadges(badgeBoxes(m.boxes, frame));
        return;
      }
      if (m.type !== 'ready') return;
      ready = true;
      if (options.onReady) options.onReady(m.voice && typeof m.voice === 'object' ? m.voice : null);
      if (lastView) post({type: 'view', view: lastView});
      var events = queued;
      queued = [];
      events.forEach(post);
    });

    return {
      // Shows the character of a page map ({id, entry, version, ...}); null shows none.
      show: function (page) {
        if (frame) frame.remove();
        frame = null;
        ready = false;
        queued = [];
        if (options.onBadges) options.onBadges([]);
        current = page && page.id && page.entry ? page : null;
        if (!current) return;
        frame = document.createElement('iframe');
        frame.className = 'character';
        // The character runs in a sandbox of its own origin: it can draw and talk by messages, and it cannot
        // reach the host page or its bridge.
        frame.setAttribute('sandbox', 'allow-scripts');
        frame.setAttribute('scrolling', 'no');
        frame.setAttribute('aria-hidden', 'true');
        frame.src = packUrl(current);
        container.appendChild(frame);
      },
      view: function (view) {
        lastView = view;
        if (ready) post({type: 'view', view: view});
      },
      event: function (name, data) {
        var message = {type: 'event', name: name, data: data === undefined ? null : data};
        if (ready) post(message);
        else if (frame) queued = queued.concat([message]).slice(-QUEUED_EVENTS);
      },
      page: function () { return current; },
      isReady: function () { return ready; }
    };
  };
})();
