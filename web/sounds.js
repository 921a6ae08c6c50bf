// The pet's four sounds ("work", "done", "drag", "pet"), synthesised with Web Audio.
//
// A character may lend them its voice: a wave form ("sine", "triangle", "square", "sawtooth") and a pitch
// factor. The audio context sleeps between sounds, so a quiet pet costs no audio processing.
//
// The first start of the audio output holds up the whole page for a moment: the browser engine builds its
// output then, and on a machine's very first run looks through all of its media plug-ins (a third of a
// second on a quiet machine, seconds on a busy one), and nothing is painted meanwhile. So it is started once
// ahead of need (`warm`), while the pet is new, not when a tool starts and the character should set to work.
(function () {
  'use strict';

  // Notes: [frequency in Hz, start in s, length in s, optional frequency to glide to].
  var TUNES = {
    work: [[660, 0, 0.07], [880, 0.08, 0.09]],
    done: [[523.25, 0, 0.2], [659.25, 0.1, 0.2], [783.99, 0.2, 0.42]],
    drag: [[330, 0, 0.17, 660]],
    pet: [[720, 0, 0.11, 600], [640, 0.12, 0.17, 520]]
  };
  var WAVES = ['sine', 'triangle', 'square', 'sawtooth'];
  var LOUDNESS = 0.3;
  var SLEEP_AFTER = 0.4;

  window.QuilloSounds = function () {
    var context = null;
    var sleepTimer = 0;
    var config = {work: true, done: true, drag: true, pet: true, volume: 0.5};
    var voice = {wave: 'triangle', pitch: 1};

    function audio() {
      if (context) return context;
      var Context = window.AudioContext || window.webkitAudioContext;
      if (!Context) return null;
      try {
        context = new Context();
      } catch (e) {
        context = null;
      }
      return context;
    }

    function volume() {
      var v = Number(config.volume);
      return isFinite(v) ? Math.min(1, Math.max(0, v)) : 0.5;
    }

    function schedule(ctx, notes, gainLevel) {
      var t0 = ctx.currentTime + 0.01;
      var end = 0;
      var pitch = voice.pitch;
      var gain = gainLevel * (voice.wave === 'square' || voice.wave === 'sawtooth' ? 0.45 : 1);
      notes.forEach(function (n) {
        var osc = ctx.createOscillator();
        var amp = ctx.createGain();
        var start = t0 + n[1];
        var stop = start + n[2];
        osc.type = voice.wave;
        osc.frequency.setValueAtTime(n[0] * pitch, start);
        if (n[3]) osc.frequency.exponentialRampToValueAtTime(n[3] * pitch, stop);
        amp.gain.setValueAtTime(0.0001, start);
        amp.gain.exponentialRampToValueAtTime(gain, start + 0.012);
        amp.gain.exponentialRampToValueAtTime(0.0001, stop);
        osc.connect(amp);
        amp.connect(ctx.destination);
        osc.start(start);
        osc.stop(stop + 0.02);
        end = Math.max(end, n[1] + n[2]);
      });
      sleepIn(ctx, end + SLEEP_AFTER);
    }

    // The context sleeps `seconds` from now, unless a sound comes first.
    function sleepIn(ctx, seconds) {
      clearTimeout(sleepTimer);
      sleepTimer = setTimeout(function () {
        sleepTimer = 0;
        if (ctx.state === 'running') ctx.suspend();
      }, seconds * 1000);
    }

    // Whether any sound can be heard: a kind switched on and the volume above 0.
    function wanted() {
      return volume() * LOUDNESS > 0 && Object.keys(TUNES).some(function (kind) { return config[kind] === true; });
    }

    return {
      // The saved settings: one Boolean per kind and "volume" from 0 to 1.
      configure: function (c) {
        if (c && typeof c === 'object') config = c;
      },
      voice: function (v) {
        v = v || {};
        var pitch = Number(v.pitch);
        voice = {
          wave: WAVES.indexOf(v.wave) >= 0 ? v.wave : 'triangle',
          pitch: isFinite(pitch) && pitch > 0.25 && pitch < 4 ? pitch : 1
        };
      },
      // Plays a kind when it is switched on (always when forced, as for a preview) and the volume is above 0.
      play: function (kind, force) {
        var notes = TUNES[kind];
        if (!notes || (!force && config[kind] !== true)) return false;
        var level = volume() * LOUDNESS;
        if (level <= 0) return false;
        var ctx = audio();
        if (!ctx) return false;
        clearTimeout(sleepTimer);
        var go = function () { schedule(ctx, notes, level); };
        if (ctx.state === 'running') go();
        else Promise.resolve(ctx.resume()).then(go, function () {});
        return true;
      },
      // Starts the audio output once, silently, and lets it sleep again, unless no sound can be heard or it
      // was started before. True when it starts it now.
      warm: function () {
        if (context || !wanted()) return false;
        var ctx = audio();
        if (!ctx) return false;
        Promise.resolve(ctx.resume()).then(function () {
          if (!sleepTimer) sleepIn(ctx, SLEEP_AFTER);
        }, function () {});
        return true;
      }
    };
  };
})();
