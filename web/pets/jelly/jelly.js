// Jelly: a wobbly drop of mint jelly drawn on a canvas. Its body is a spring-driven outline; the canvas is
// redrawn only while something moves (a spring that has not settled, a drag, a working state), a dozen times
// a second for the springs and a few times a second for the working states, and stays untouched otherwise,
// so a resting jelly costs nothing between its blinks.
(function () {
  'use strict';

  var SIZE = 220;
  var GROUND = 186;
  var CX = 110;
  var INK = '#1f3b36';
  var TINTS = {
    idle: [127, 224, 195], rest: [170, 181, 232], thinking: [120, 214, 226], tool: [255, 182, 99],
    approval: [255, 210, 92], done: [132, 226, 125], waiting: [255, 150, 160]
  };
  // Frames a second for the states that keep moving; everything else is drawn only when it changes.
  var WORKING_FPS = {tool: 6, thinking: 6, rest: 4};
  // Frames a second while the springs settle: a state change, a poke, a kick.
  var SPRING_FPS = 12;
  // The springs move in steps of at most this many seconds, however far apart the frames are.
  var SPRING_STEP = 1 / 120;
  // A tool's hop, one height a frame of the tool's frame rate: on the ground, rising, at the top, falling.
  var HOP = [0, -4, -9, -4];

  var canvas = document.querySelector('canvas');
  // Painted on the CPU, as the page around it is: an accelerated canvas is drawn through GL, which on a
  // machine without a GPU is GL emulated on every core, and cost about twice as much a frame.
  var ctx = canvas.getContext('2d', {willReadFrequently: true});
  var view = {state: 'idle', busy: 0, waiting: 0, user: 'hands-off', hover: false, dragging: false, card: false};
  var started = Date.now();
  var eyes = 'open';
  var frameTimer = 0;    // the next frame, a timeout (or an animation frame while carried)
  var last = 0;
  var ticks = 0;
  var tickTimer = 0;
  var quietSince = Date.now();

  function spring(x, k, d) { return {x: x, v: 0, to: x, k: k || 120, d: d || 9}; }
  var squashX = spring(1), squashY = spring(1), lean = spring(0, 90, 8), lift = spring(0, 140, 10);
  var wobble2 = spring(0, 220, 5), wobble3 = spring(0, 300, 6), arm = spring(0, 110, 10);
  var springs = [squashX, squashY, lean, lift, wobble2, wobble3, arm];
  var tint = TINTS.idle.slice();
  var gaze = {x: 0, y: 0, tx: 0, ty: 0};

  function settled(s) { return Math.abs(s.x - s.to) < 0.002 && Math.abs(s.v) < 0.002; }
  function step(s, dt) {
    s.v += (-s.k * (s.x - s.to) - s.d * s.v) * dt;
    s.x += s.v * dt;
  }

  function working() {
    return !view.card && WORKING_FPS[view.state];
  }
  function targetTint() {
    return view.waiting > 0 ? TINTS.waiting : TINTS[view.state] || TINTS.idle;
  }

  function setTargets() {
    var s = view.state;
    squashX.to = s === 'rest' ? 1.12 : s === 'approval' ? 0.92 : 1;
    squashY.to = s === 'rest' ? 0.78 : s === 'approval' ? 1.14 : view.dragging ? 1.12 : 1;
    if (view.dragging) squashX.to = 0.92;
    lean.to = view.user === 'hands-on' && s !== 'rest' ? -0.1 : 0;
    lift.to = view.dragging ? -10 : view.hover && s !== 'rest' ? -3 : 0;
    arm.to = (s === 'approval' || view.waiting > 0) && !view.dragging ? 1 : 0;
    gaze.tx = s === 'thinking' ? 5 : view.user === 'hands-on' ? -6 : 0;
    gaze.ty = s === 'thinking' ? -5 : view.user === 'hands-on' ? 4 : s === 'tool' ? 3 : 0;
  }

  // ---- drawing ------------------------------------------------------------------------------------------

  function rgb(c, k) {
    k = k || 1;
    return 'rgb(' + Math.round(Math.min(255, c[0] * k)) + ',' + Math.round(Math.min(255, c[1] * k)) + ',' +
      Math.round(Math.min(255, c[2] * k)) + ')';
  }

  function outline(t) {
    var pts = [];
    var n = 28;
    for (var i = 0; i < n; i++) {
      var a = (i / n) * Math.PI * 2;
      var r = 1 + wobble2.x * Math.cos(2 * a + 0.6) + wobble3.x * Math.cos(3 * a + t * 0.001);
      var x = Math.cos(a) * r;
      var y = Math.sin(a) * r;
      y = y > 0 ? y * 0.45 : y;
      pts.push([CX + x * 64, 158 + y * 62]);
    }
    return pts;
  }

  function smooth(pts) {
    var n = pts.length;
    ctx.beginPath();
    for (var i = 0; i < n; i++) {
      var p0 = pts[(i - 1 + n) % n], p1 = pts[i], p2 = pts[(i + 1) % n], p3 = pts[(i + 2) % n];
      if (i === 0) ctx.moveTo(p1[0], Math.min(p1[1], GROUND));
      ctx.bezierCurveTo(p1[0] + (p2[0] - p0[0]) / 6, Math.min(GROUND, p1[1] + (p2[1] - p0[1]) / 6),
        p2[0] - (p3[0] - p1[0]) / 6, Math.min(GROUND, p2[1] - (p3[1] - p1[1]) / 6), p2[0], Math.min(p2[1], GROUND));
    }
    ctx.closePath();
  }

  // The slow sway of thinking and the breath of sleep follow the clock, not a spring, so they never keep
  // the drawing at full frame rate.
  function sway(t) {
    return view.state === 'thinking' && !view.card ? Math.sin(t / 1000 * 2) * 0.05 : 0;
  }
  function breath(t) {
    return view.state === 'rest' && !view.card ? Math.sin(t / 1000 * 1.8) * 0.025 : 0;
  }

  function bodyTransform(t, extra) {
    // Squash and stretch about the ground under the middle, lean as a shear, lift as a hop.
    ctx.translate(CX, GROUND + lift.x + (extra || 0));
    ctx.transform(1, 0, -Math.tan(lean.x + sway(t)), 1, 0, 0);
    ctx.scale(squashX.x, squashY.x + breath(t));
    ctx.translate(-CX, -GROUND);
  }

  function star(x, y, r, colour) {
    ctx.beginPath();
    ctx.moveTo(x, y - r);
    ctx.quadraticCurveTo(x, y, x + r, y);
    ctx.quadraticCurveTo(x, y, x, y + r);
    ctx.quadraticCurveTo(x, y, x - r, y);
    ctx.quadraticCurveTo(x, y, x, y - r);
    ctx.fillStyle = colour;
    ctx.fill();
  }

  // The badges drawn in the present picture, as circles in the picture's units, and what the host was last
  // told of them.
  var badges = [];
  var toldBadges = '';
  // How far a badge's box reaches past its circle: its outline, with room to spare.
  var BADGE_MARGIN = 4;

  function badge(x, y, r, fill, text, textColour) {
    badges.push([x, y, r]);
    ctx.beginPath();
    ctx.arc(x, y, r, 0, Math.PI * 2);
    ctx.fillStyle = fill;
    ctx.fill();
    ctx.lineWidth = 3;
    ctx.strokeStyle = INK;
    ctx.stroke();
    ctx.fillStyle = textColour;
    ctx.font = '800 ' + Math.round(r * 1.25) + 'px system-ui, "DejaVu Sans", sans-serif';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.fillText(text, x, y + 1);
  }

  function face(skin) {
    var s = view.state;
    var ex = 20, ey = 136;
    var gx = gaze.x, gy = gaze.y;
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    ctx.strokeStyle = INK;
    ctx.fillStyle = INK;
    ctx.lineWidth = 3.5;
    var mode = view.dragging ? 'wide' : s === 'rest' ? 'closed' : eyes === 'blink' ? 'blink' :
      (s === 'done' && view.waiting === 0) || eyes === 'happy' ? 'happy' : s === 'tool' ? 'focus' : 'open';
    [-1, 1].forEach(function (side) {
      var x = CX + side * ex;
      ctx.beginPath();
      if (mode === 'closed') {
        ctx.moveTo(x - 8, ey + 2); ctx.quadraticCurveTo(x, ey + 9, x + 8, ey + 2); ctx.stroke();
      } else if (mode === 'blink') {
        ctx.moveTo(x - 7, ey + 2); ctx.lineTo(x + 7, ey + 2); ctx.stroke();
      } else if (mode === 'happy') {
        ctx.moveTo(x - 8, ey + 4); ctx.quadraticCurveTo(x, ey - 8, x + 8, ey + 4); ctx.stroke();
      } else {
        var rx = mode === 'wide' ? 8 : 6.5, ry = mode === 'wide' ? 8 : 9;
        ctx.ellipse(x + gx, ey + gy, rx, ry, 0, 0, Math.PI * 2);
        ctx.fill();
        ctx.beginPath();
        ctx.fillStyle = '#fff';
        ctx.arc(x + gx + 2.5, ey + gy - 3.5, 2.4, 0, Math.PI * 2);
        ctx.fill();
        ctx.fillStyle = INK;
        if (mode === 'focus') {
          ctx.fillStyle = skin;
          ctx.fillRect(x - 10, ey - 12, 20, 9);
          ctx.fillStyle = INK;
          ctx.beginPath(); ctx.moveTo(x - 9, ey - 3); ctx.lineTo(x + 9, ey - 3); ctx.stroke();
        }
      }
    });
    // cheeks
    if (view.hover || s === 'done' || view.waiting > 0) {
      ctx.fillStyle = 'rgba(255, 110, 140, 0.45)';
      ctx.beginPath(); ctx.ellipse(CX - 36, ey + 12, 8, 5, 0, 0, Math.PI * 2); ctx.fill();
      ctx.beginPath(); ctx.ellipse(CX + 36, ey + 12, 8, 5, 0, 0, Math.PI * 2); ctx.fill();
    }
    // mouth
    ctx.beginPath();
    var my = ey + 15;
    if (view.dragging || view.waiting > 0) {
      ctx.fillStyle = '#6b2333';
      ctx.ellipse(CX, my + 2, 5, view.dragging ? 6.5 : 4.5, 0, 0, Math.PI * 2);
      ctx.fill(); ctx.stroke();
    } else if (s === 'rest') {
      ctx.ellipse(CX, my + 1, 3, 2.2, 0, 0, Math.PI * 2); ctx.stroke();
    } else if (s === 'tool') {
      ctx.moveTo(CX - 6, my); ctx.lineTo(CX + 6, my); ctx.stroke();
    } else if (s === 'thinking') {
      ctx.moveTo(CX - 5, my + 1); ctx.quadraticCurveTo(CX + 2, my - 3, CX + 7, my); ctx.stroke();
    } else {
      var w = s === 'done' || view.hover ? 10 : 7;
      ctx.moveTo(CX - w, my - 1); ctx.quadraticCurveTo(CX, my + (w > 7 ? 10 : 6), CX + w, my - 1); ctx.stroke();
    }
  }

  function insides(t) {
    var s = view.state;
    ctx.save();
    smooth(outline(t));
    ctx.clip();
    if (s === 'thinking') {
      for (var i = 0; i < 4; i++) {
        var p = ((t / 2600) + i / 4) % 1;
        ctx.beginPath();
        ctx.arc(CX - 34 + i * 22 + Math.sin(p * 9 + i) * 4, 184 - p * 86, 3 + i % 2 * 2, 0, Math.PI * 2);
        ctx.fillStyle = 'rgba(255,255,255,' + (0.75 * (1 - p)).toFixed(2) + ')';
        ctx.fill();
      }
    }
    if (s === 'tool') {
      ctx.translate(CX + 30, 170);
      ctx.rotate(view.card ? 0.3 : t / 400);
      ctx.fillStyle = 'rgba(120, 60, 0, 0.32)';
      ctx.beginPath();
      for (var k = 0; k < 8; k++) {
        ctx.rotate(Math.PI / 4);
        ctx.rect(-3.5, -15, 7, 8);
      }
      ctx.fill();
      ctx.beginPath();
      ctx.arc(0, 0, 10, 0, Math.PI * 2);
      ctx.arc(0, 0, 4, 0, Math.PI * 2, true);
      ctx.fill();
    }
    ctx.restore();
  }

  // Tells the host where the badges are (who waits, how many, how busy, asked), so it keeps its own marks off
  // them: a box around each one drawn, in the page's pixels. Said again only when it changed.
  function tellBadges() {
    var at = canvas.getBoundingClientRect();
    var unit = at.width / SIZE;
    var boxes = badges.map(function (b) {
      var reach = b[2] + BADGE_MARGIN;
      return {x: Math.round(at.left + (b[0] - reach) * unit), y: Math.round(at.top + (b[1] - reach) * unit),
              width: Math.round(2 * reach * unit), height: Math.round(2 * reach * unit)};
    });
    var told = JSON.stringify(boxes);
    if (told === toldBadges) return;
    toldBadges = told;
    window.parent.postMessage({quillo: 1, type: 'badges', boxes: boxes}, '*');
  }

  function draw(t) {
    badges = [];
    var w = canvas.width;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, w, canvas.height);
    ctx.setTransform(w / SIZE, 0, 0, w / SIZE, 0, 0);
    var s = view.state;
    var hop = 0;
    if (s === 'tool' && !view.card && !view.dragging) hop = HOP[Math.floor(t / 1000 * WORKING_FPS.tool) % HOP.length];

    // shadow
    ctx.fillStyle = 'rgba(0,0,0,0.16)';
    ctx.beginPath();
    ctx.ellipse(CX, GROUND + 10, 62 * squashX.x + hop * 0.8, 7, 0, 0, Math.PI * 2);
    ctx.fill();

    ctx.save();
    bodyTransform(t, hop);
    var pts = outline(t);
    // the raised arm, an outline under the body and the jelly over it, so it grows out of the body
    if (arm.x > 0.02) {
      var ax = CX + 50, ay = 150, bx = CX + 50 + 22 * arm.x, by = 150 - 58 * arm.x;
      ctx.lineCap = 'round';
      ctx.strokeStyle = INK; ctx.lineWidth = 27;
      ctx.beginPath(); ctx.moveTo(ax, ay); ctx.quadraticCurveTo(ax + 16, ay - 20, bx, by); ctx.stroke();
    }
    smooth(pts);
    var g = ctx.createLinearGradient(0, 95, 0, GROUND);
    g.addColorStop(0, rgb(tint, 1.12));
    g.addColorStop(1, rgb(tint, 0.8));
    ctx.fillStyle = g;
    ctx.fill();
    ctx.lineWidth = 3.5;
    ctx.strokeStyle = INK;
    ctx.stroke();
    if (arm.x > 0.02) {
      ctx.strokeStyle = rgb(tint, 1.05); ctx.lineWidth = 20;
      ctx.beginPath(); ctx.moveTo(ax - 4, ay + 4); ctx.quadraticCurveTo(ax + 16, ay - 20, bx, by); ctx.stroke();
    }
    insides(t);
    // shine
    ctx.fillStyle = 'rgba(255,255,255,0.55)';
    ctx.beginPath(); ctx.ellipse(CX - 34, 118, 11, 7, -0.6, 0, Math.PI * 2); ctx.fill();
    ctx.beginPath(); ctx.arc(CX - 20, 108, 3, 0, Math.PI * 2); ctx.fill();
    face(g);
    ctx.restore();

    // around the jelly
    if (s === 'rest' && !view.dragging) {
      ctx.fillStyle = '#5d5a9e';
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      for (var i = 0; i < 3; i++) {
        var p = view.card ? 0.5 + i * 0.2 : ((t / 3600) + i / 3) % 1;
        ctx.globalAlpha = Math.min(1, (1 - p) * 2);
        ctx.font = '800 ' + Math.round(14 + p * 12) + 'px system-ui, "DejaVu Sans", sans-serif';
        ctx.fillText(i === 2 ? 'Z' : 'z', 70 - p * 30, 100 - p * 60);
      }
      ctx.globalAlpha = 1;
    }
    if (s === 'done' && view.waiting === 0) {
      star(42, 92, 9, '#ffd23f'); star(178, 84, 11, '#ffd23f'); star(166, 126, 6, '#ffffff'); star(56, 128, 5, '#ffffff');
    }
    if ((s === 'approval' && view.waiting === 0) || (arm.x > 0.5 && view.waiting === 0)) {
      badge(188, 56, 15, '#fff3c4', '?', '#b57100');
    }
    if (view.waiting > 0) {
      badge(184, 50, 17, '#ee4b55', '!', '#fff');
      if (view.waiting > 1) badge(200, 68, 10, '#fff', view.waiting > 9 ? '9+' : String(view.waiting), '#ee4b55');
    }
    if (view.busy > 0) {
      badge(34, 60, 14, 'rgba(255,255,255,0.92)', String(Math.min(view.busy, 99)), INK);
      ctx.beginPath();
      ctx.arc(52, 80, 4, 0, Math.PI * 2);
      ctx.arc(58, 90, 2.5, 0, Math.PI * 2);
      ctx.fillStyle = 'rgba(255,255,255,0.92)';
      ctx.fill();
      badges.push([52, 80, 4], [58, 90, 2.5]);
    }
    tellBadges();
  }

  // ---- motion -------------------------------------------------------------------------------------------

  // Nothing is timed while the pet is hidden or held still on a card.
  function still() {
    return view.card || document.hidden;
  }

  function frame() {
    frameTimer = 0;
    var now = performance.now();
    var dt = Math.min(0.25, last ? (now - last) / 1000 : 1 / SPRING_FPS);
    last = now;
    var t = Date.now() - started;
    var moving = false;
    var steps = Math.max(1, Math.ceil(dt / SPRING_STEP));
    springs.forEach(function (s) {
      for (var i = 0; i < steps; i++) step(s, dt / steps);
      if (!settled(s)) moving = true; else { s.x = s.to; s.v = 0; }
    });
    var goal = targetTint();
    var ease = 1 - Math.exp(-dt * 8);
    for (var c = 0; c < 3; c++) {
      tint[c] += (goal[c] - tint[c]) * ease;
      if (Math.abs(goal[c] - tint[c]) > 0.5) moving = true; else tint[c] = goal[c];
    }
    ease = 1 - Math.exp(-dt * 12);
    gaze.x += (gaze.tx - gaze.x) * ease;
    gaze.y += (gaze.ty - gaze.y) * ease;
    if (Math.abs(gaze.x - gaze.tx) + Math.abs(gaze.y - gaze.ty) > 0.1) moving = true;
    draw(t);
    if (still()) {
      last = 0;
    } else if (view.dragging) {
      // Carried: as smooth as the window follows the hand.
      frameTimer = requestAnimationFrame(frame);
    } else if (moving || working()) {
      frameTimer = setTimeout(frame, 1000 / (moving ? SPRING_FPS : working()));
    } else {
      last = 0;
    }
  }

  // Moves on from the picture just drawn.
  function wake() {
    if (frameTimer || still()) return;
    last = performance.now();
    frameTimer = setTimeout(frame, 1000 / SPRING_FPS);
  }

  function kick(amount) {
    wobble2.v += amount * 2.2;
    wobble3.v -= amount * 1.4;
    wake();
  }

  function resize() {
    var px = Math.max(1, Math.round(canvas.clientWidth * (window.devicePixelRatio || 1)));
    if (canvas.width !== px) {
      canvas.width = px;
      canvas.height = px;
    }
    draw(Date.now() - started);
  }

  function apply(v) {
    var before = view;
    view = v;
    quietSince = Date.now();
    setTargets();
    if (v.card) {
      springs.forEach(function (s) { s.x = s.to; s.v = 0; });
      tint = targetTint().slice();
      gaze.x = gaze.tx; gaze.y = gaze.ty;
    }
    if (before.state !== v.state && v.state === 'done' && !v.card) {
      lift.v -= 160;
      kick(0.6);
    }
    if (v.waiting > before.waiting) kick(0.5);
    if (v.hover && !before.hover) kick(0.25);
    if (!v.dragging && before.dragging) kick(0.6);
    draw(Date.now() - started);
    wake();
    ticking();
  }

  function blink() {
    eyes = 'blink';
    draw(Date.now() - started);
    setTimeout(function () {
      eyes = 'open';
      draw(Date.now() - started);
    }, 130);
  }

  // A few small moments seconds apart, rarer once nothing has happened for a minute; nothing is drawn
  // between them.
  function tick() {
    tickTimer = 0;
    if (still()) return;
    ticks++;
    var quiet = Date.now() - quietSince > 60000;
    if (!view.dragging && view.state !== 'rest' && !frameTimer) blink();
    if ((view.waiting > 0 || view.state === 'approval') && ticks % (quiet ? 3 : 2) === 0) {
      arm.v += 6;
      kick(0.3);
    }
    tickTimer = setTimeout(tick, quiet ? 14000 + Math.random() * 8000 : 6000 + Math.random() * 5000);
  }
  function ticking() {
    if (!tickTimer && !still()) tickTimer = setTimeout(tick, 2000);
  }

  function onEvent(name, data) {
    if (name === 'drag' && data) {
      lean.v += (Number(data.x) || 0) * 0.9;
      wobble2.v += (Number(data.y) || 0) * 0.05;
      wake();
    } else if (name === 'poke') {
      eyes = 'happy';
      squashY.v -= 3;
      kick(0.55);
      setTimeout(function () { eyes = 'open'; wake(); }, 500);
    } else if (name === 'hello') {
      squashY.x = 0.2;
      squashX.x = 1.4;
      kick(0.4);
    } else if (name === 'drop') {
      if (data && data.ok) { lift.v -= 160; kick(0.5); } else { lean.v += 4; kick(0.2); }
    }
  }

  window.addEventListener('message', function (e) {
    var m = e.data;
    if (e.source !== window.parent || !m || m.quillo !== 1) return;
    if (m.type === 'view' && m.view) apply(m.view);
    if (m.type === 'event') onEvent(m.name, m.data);
  });
  window.addEventListener('resize', resize);
  document.addEventListener('visibilitychange', function () {
    wake();
    ticking();
  });
  resize();
  ticking();
  window.parent.postMessage({quillo: 1, type: 'ready', voice: {wave: 'sine', pitch: 0.82}}, '*');
})();
