// Shared by the pet, gallery and welcome pages: requests to their script-message handler, and texts from the
// string table with their variables filled in (data-text sets an element's text, data-label its tooltip).
(function () {
  'use strict';

  window.QuilloPage = function (handlerName) {
    var strings = {};

    // Sends one request; resolves with the reply, or null when no application answers.
    function ask(name, arg) {
      var w = window.webkit;
      var handler = w && w.messageHandlers && w.messageHandlers[handlerName];
      if (!handler) return Promise.resolve(null);
      var body = arg === undefined ? {name: name} : {name: name, arg: arg};
      try {
        return Promise.resolve(handler.postMessage(body)).then(
          function (reply) { return reply === undefined ? null : reply; },
          function () { return null; });
      } catch (e) {
        return Promise.resolve(null);
      }
    }

    function text(key, vars) {
      var t = typeof strings[key] === 'string' ? strings[key] : key;
      Object.keys(vars || {}).forEach(function (name) {
        t = t.split('{' + name + '}').join(String(vars[name]));
      });
      return t;
    }

    // Takes a string table and puts the texts into every element marked with data-text or data-label.
    function setStrings(table) {
      strings = table && typeof table === 'object' ? table : {};
      document.querySelectorAll('[data-text]').forEach(function (el) {
        el.textContent = text(el.dataset.text);
      });
      document.querySelectorAll('[data-label]').forEach(function (el) {
        el.title = text(el.dataset.label);
        el.setAttribute('aria-label', el.title);
      });
    }

    function loadStrings() {
      return ask('strings').then(setStrings);
    }

    function element(tag, className, content) {
      var el = document.createElement(tag);
      if (className) el.className = className;
      if (content !== undefined) el.textContent = content;
      return el;
    }

    return {ask: ask, text: text, setStrings: setStrings, loadStrings: loadStrings, element: element};
  };
})();
