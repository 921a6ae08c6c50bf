// The pet page: follows the application's events, keeps one picture of what the character should show,
// hands it to the character, plays the sounds and turns presses, right clicks and drops into requests.
(function () {
  'use strict';

  var STATES = ['idle', 'rest', 'thinking', 'tool', 'approval', 'done'];
  var WORKING = ['thinking', 'tool'];
  var CLICK_DISTANCE = 3;
  var NOTE_SECONDS = 3.5;
  // Typing comes in bursts: the character sees "hands-off" only once the user has been still this long,
  // so it does not turn back and forth at every pause.
  var SETTLE_SECONDS = 4;

  var page = window.QuilloPage('pet');
  var ask = page.ask;
  var text = page.text;
  var bridge = window.quilloBridge || {listen: function () {}};
  var root = document.documentElement;
  var bubble = document.getElementById('bubble');
  var synth = window.QuilloSounds();
  var soundsKnown = false; // the saved sound settings have arrived
  // Every sound goes through here, so tests can read the last one played on the root element.
  var sounds = {
    configure: function (config) {
      synth.configure(config);
      soundsKnown = true;
      sounds.warm();
    },
    voice: synth.voice,
    play: function (kind, force) {
      if (synth.play(kind, force)) root.dataset.lastSound = kind;
    },
    // Starts the audio output ahead of the first sound (it holds the page up a moment the first time), once
    // the settings say whether sounds are on and the character shows: after its picture is painted, and not
    // while the pet is hidden.
    warm: function () {
      if (!soundsKnown || root.dataset.ready !== 'true') return;
      requestAnimationFrame(function () {
        setTimeout(synth.warm, 0);
      });
    }
  };
  var stage = window.QuilloStage(document.getElementById('stage'), {
    onReady: function (voice) {
      sounds.voice(voice);
      root.dataset.ready = 'true';
      sounds.warm();
    },
    onBadges: function (boxes) {
      badges = boxes;
      placeBubble();
    }
  });

  var view = {
    state: 'idle', busy: 0, source: '-', user: 'hands-off',
    waiting: 0, ask: '', agent: '', project: '', title: '', chat: false,
    hover: false, dragging: false, card: false
  };
  // Which answers are still wanted: an event of the same name that comes first makes the answer stale.
  var asked = {};
  var note = {text: '', until: 0, timer: 0};
  var press = null;
  var userState = 'hands-off';
  var settleTimer = 0;
  // Where the character shows its badges (who waits, how many, how busy), in the page's pixels, as it last
  // said; the bubble leaves them in sight.
  var badges = [];
  // How far the bubble keeps from the window's edges and from a badge, in the page's pixels.
  var EDGE = 4;
  var GAP = 2;
  // Made narrower to leave a badge in sight, the bubble keeps at least this share of its own width.
  var NARROWEST = 0.5;
  // Raised over the character, the bubble hides more of it than moved aside or made narrower: a pixel up
  // counts as this many across.
  var RISE = 2;

  function publish() {
    root.dataset.state = view.state;
    root.dataset.busy = String(view.busy);
    root.dataset.waiting = String(view.waiting);
    root.dataset.user = userState;
    root.dataset.hover = String(view.hover);
    root.dataset.dragging = String(view.dragging);
    stage.view(Object.assign({}, view));
    showBubble();
  }

  // The bubble over the character: a passing note (a refused drop) wins over who is waiting, which shows
  // while the pointer rests on the pet.
  function showBubble() {
    var line = '';
    var detail = '';
    if (note.text && Date.now() < note.until) {
      line = note.text;
    } else if (view.hover && view.waiting > 0) {
      if (view.waiting > 1) {
        line = text('pet.waitingMany', {n: view.waiting});
      } else {
        var who = view.chat ? text('session.chat') : view.project;
        var key = view.ask === 'approval' ? 'pet.approval' : view.ask === 'question' ? 'pet.question' : 'pet.waiting';
        line = text(key, {project: who});
        detail = view.title;
      }
    }
    bubble.querySelector('.line').textContent = line;
    bubble.querySelector('.detail').textContent = detail;
    bubble.hidden = !line;
    root.dataset.bubble = line;
    placeBubble();
  }

  // The bubble sits at the foot of the window in the middle unless it would cover a badge there. Then it goes
  // where it covers none: as near there as it can, beside, above or below a badge or along an edge, and made
  // narrower to fit beside one (its text wraps, its detail is cut short) when that keeps it nearer; a pixel
  // narrower counts as a pixel aside. Where every place covers a badge, it goes where it covers the least.
  function placeBubble() {
    if (bubble.hidden) return;
    bubble.style.width = '';
    var natural = bubble.offsetWidth;
    var pageWidth = root.clientWidth;
    var pageHeight = root.clientHeight;
    var widths = [natural];
    badges.forEach(function (b) {
      widths.push(b.left - GAP - EDGE, pageWidth - EDGE - (b.right + GAP));
    });
    var best = null;
    widths.forEach(function (width, i) {
      width = Math.floor(Math.min(width, natural));
      if (i > 0 && (width < natural * NARROWEST || width === natural)) return;
      bubble.style.width = i > 0 ? width + 'px' : '';
      var height = bubble.offsetHeight;
      var right = Math.max(EDGE, pageWidth - EDGE - width);
      var bottom = Math.max(EDGE, pageHeight - EDGE - height);
      var middle = (pageWidth - width) / 2;
      var xs = [middle, EDGE, right];
      var ys = [bottom, EDGE];
      badges.forEach(function (b) {
        xs.push(b.right + GAP, b.left - GAP - width);
        ys.push(b.bottom + GAP, b.top - GAP - height);
      });
      xs.forEach(function (x) {
        x = Math.min(right, Math.max(EDGE, x));
        ys.forEach(function (y) {
          y = Math.min(bottom, Math.max(EDGE, y));
          var covered = 0;
          badges.forEach(function (b) {
            covered += Math.max(0, Math.min(x + width, b.right) - Math.max(x, b.left)) *
              Math.max(0, Math.min(y + height, b.bottom) - Math.max(y, b.top));
          });
          var away = Math.abs(x + width / 2 - pageWidth / 2) + RISE * (pageHeight - EDGE - (y + height)) +
            natural - width;
          if (!best || covered < best.covered || (covered === best.covered && away < best.away)) {
            best = {x: x, y: y, width: i > 0 ? width + 'px' : '', covered: covered, away: away};
          }
        });
      });
    });
    bubble.style.width = best.width;
    bubble.style.left = Math.round(best.x) + 'px';
    bubble.style.top = Math.round(best.y) + 'px';
  }

  function showNote(message) {
    note.text = message;
    note.until = Date.now() + NOTE_SECONDS * 1000;
    clearTimeout(note.timer);
    note.timer = setTimeout(function () {
      note.text = '';
      showBubble();
    }, NOTE_SECONDS * 1000 + 20);
    showBubble();
  }

  function setCharacter(pack) {
    var id = pack && typeof pack.id === 'string' ? pack.id : '';
    root.dataset.character = id;
    root.dataset.renderer = pack && typeof pack.renderer === 'string' ? pack.renderer : '';
    root.dataset.ready = 'false';
    sounds.voice(null);
    stage.show(id ? pack : null);
    stage.view(Object.assign({}, view));
  }

  function signal(message) {
    if (!message || typeof message !== 'object') return;
    if (message.kind === 'ai') {
      var before = view.state;
      var state = STATES.indexOf(message.state) >= 0 ? message.state : 'idle';
      view.state = state;
      view.busy = Math.max(0, Math.floor(Number(message.busy) || 0));
      view.source = typeof message.source === 'string' ? message.source : '-';
      if (WORKING.indexOf(state) >= 0 && WORKING.indexOf(before) < 0 && before !== 'approval') sounds.play('work');
      if (state === 'done' && before !== 'done') sounds.play('done');
    } else if (message.kind === 'waiting') {
      var count = Math.max(0, Math.floor(Number(message.count) || 0));
      view.waiting = count;
      view.ask = count > 0 && typeof message.ask === 'string' ? message.ask : '';
      view.agent = count > 0 && typeof message.agent === 'string' ? message.agent : '';
      view.project = count > 0 && typeof message.project === 'string' ? message.project : '';
      view.title = count > 0 && typeof message.title === 'string' ? message.title : '';
      view.chat = count > 0 && message.chat === true;
    } else if (message.kind === 'user') {
      userState = message.state === 'hands-on' ? 'hands-on' : 'hands-off';
      clearTimeout(settleTimer);
      if (userState === 'hands-on') {
        view.user = userState;
      } else {
        settleTimer = setTimeout(function () {
          view.user = 'hands-off';
          publish();
        }, SETTLE_SECONDS * 1000);
      }
    } else {
      return;
    }
    publish();
  }

  function drag(delta) {
    if (!press || !delta || typeof delta !== 'object') return;
    press.x += Number(delta.x) || 0;
    press.y += Number(delta.y) || 0;
    if (!view.dragging && Math.hypot(press.x, press.y) >= CLICK_DISTANCE) {
      view.dragging = true;
      sounds.play('drag');
      publish();
    }
    stage.event('drag', {x: Number(delta.x) || 0, y: Number(delta.y) || 0});
  }

  function onEvent(name, payload) {
    try {
      handle(name, payload);
    } catch (e) {
      ask('log', 'event ' + name + ' failed: ' + e);
    }
  }

  function handle(name, payload) {
    root.dataset.lastEvent = name;
    window.quilloPet.lastEvent = {name: name, payload: payload};
    asked[name] = false;
    switch (name) {
      case 'signal': signal(payload); break;
      case 'hover': view.hover = payload === true; publish(); break;
      case 'drag': drag(payload); break;
      case 'pet':
        setCharacter(payload);
        if (payload && payload.fresh === true) stage.event('hello');
        break;
      case 'strings': page.setStrings(payload); showBubble(); break;
      case 'sound': sounds.configure(payload); break;
      case 'preview': sounds.play(String(payload), true); break;
    }
  }

  // Ask once at start; an event that overtakes an answer is newer than it.
  function fetchStart(name, apply) {
    asked[name] = true;
    ask(name).then(function (reply) {
      if (asked[name]) apply(reply);
      asked[name] = false;
    });
  }

  // A press starts a drag at once: the application moves the window with the mouse from here on, and
  // decides on release whether it was a click (it moved less than 3 points).
  function endPress(e) {
    if (!press) return;
    var wasDrag = view.dragging;
    press = null;
    ask('dragEnd');
    if (wasDrag) {
      view.dragging = false;
      publish();
    } else if (!e || e.type === 'pointerup') {
      sounds.play('pet');
      stage.event('poke');
    }
  }

  document.addEventListener('pointerdown', function (e) {
    if (e.button !== 0 || e.ctrlKey) return;
    e.preventDefault();
    if (press) endPress(null);
    press = {x: 0, y: 0, id: e.pointerId};
    try {
      document.body.setPointerCapture(e.pointerId);
    } catch (err) { /* capture is a convenience; release still ends the press */ }
    ask('dragStart');
  });
  document.addEventListener('pointerup', function (e) {
    if (press && e.pointerId === press.id) endPress(e);
  });
  document.addEventListener('pointercancel', function () { endPress(null); });
  // A release that went elsewhere still ends the press, so every "dragStart" gets its "dragEnd".
  document.addEventListener('pointermove', function (e) {
    if (press && e.buttons === 0) endPress(null);
  });

  document.addEventListener('contextmenu', function (e) {
    e.preventDefault();
    if (press) endPress(null);
    ask('menu');
  });
  document.addEventListener('pointerdown', function (e) {
    if (e.button === 0 && e.ctrlKey) {
      e.preventDefault();
      ask('menu');
    }
  });

  // A file dropped on the pet: the application has kept it; it answers whether it was a pack.
  document.addEventListener('dragover', function (e) { e.preventDefault(); });
  document.addEventListener('drop', function (e) {
    e.preventDefault();
    ask('drop').then(function (reply) {
      if (!reply || typeof reply !== 'object') return;
      var refused = typeof reply.error === 'string';
      stage.event('drop', {ok: !refused});
      if (refused) showNote(text(reply.error));
    });
  });

  window.addEventListener('resize', placeBubble);

  window.quilloPet = {view: view, lastEvent: null};
  publish();
  bridge.listen(onEvent);
  fetchStart('pet', setCharacter);
  fetchStart('strings', function (reply) {
    page.setStrings(reply);
    showBubble();
  });
  fetchStart('sound', function (reply) { sounds.configure(reply); });
})();
