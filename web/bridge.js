// The pet page's line to the application, injected before any script of the page runs.
//
// Requests go to the script-message handler "pet" as {name, arg}; the handler answers every request once,
// and postMessage hands that answer back as a promise. Events come the other way: the application runs
// "window.__petEmit && __petEmit(name, payload)". Events that arrive before the page has subscribed are kept
// and handed over, in order, when it does, so nothing sent during start-up is lost.
(function () {
  'use strict';
  if (window.__petEmit) return;

  var listener = null;
  var early = [];

  function handler() {
    var w = window.webkit;
    return w && w.messageHandlers && w.messageHandlers.pet;
  }

  // Sends one request; resolves with the reply, or null when there is no application to answer.
  function ask(name, arg) {
    var h = handler();
    if (!h) return Promise.resolve(null);
    var body = arg === undefined ? {name: name} : {name: name, arg: arg};
    try {
      return Promise.resolve(h.postMessage(body)).then(
        function (reply) { return reply === undefined ? null : reply; },
        function () { return null; });
    } catch (e) {
      return Promise.resolve(null);
    }
  }

  function listen(fn) {
    listener = fn;
    var queued = early;
    early = [];
    queued.forEach(function (e) { deliver(e[0], e[1]); });
  }

  function deliver(name, payload) {
    try {
      listener(name, payload);
    } catch (e) {
      ask('log', 'event ' + name + ' failed: ' + e);
    }
  }

  window.__petEmit = function (name, payload) {
    if (listener) deliver(name, payload);
    else early.push([name, payload]);
  };

  window.quilloBridge = Object.freeze({ask: ask, listen: listen});
})();
