// The page's endless motion on one slow clock. The window draws without compositing: a frame
// repaints what changed, and WebKit repaints the bounds of all changes at once when more than ten
// places changed, or when what changed covers most of those bounds. So the style sheet declares
// every endless animation paused and this clock moves them a few times a second, in groups that
// take turns: the running dots' pings on one tick, the other signals and the small decorations
// on the next, each a few small places, and the orbs' slow drift, which repaints the whole window,
// every two seconds. While the window is not the active one the decorations rest and the status
// signals go on; while it is hidden nothing moves.
"use strict";

(function (P) {
  const DECORATIONS = ".orb, .logo .ring, .cta";
  const TICK_MS = P.timers.delay("motion");
  // The first group an animated element matches decides when it moves: every `step` ms, `turn`
  // ticks after the others of its step.
  const GROUPS = [
    { selector: ".orb", step: 16 * TICK_MS, turn: 0 },
    { selector: ".dot.running", step: 2 * TICK_MS, turn: 0 },
    { selector: "*", step: 2 * TICK_MS, turn: 1 },
  ];

  function atRest() {
    return document.hidden || !document.hasFocus();
  }

  function endless(animation) {
    return animation.effect && animation.effect.target && animation.effect.getComputedTiming().iterations === Infinity;
  }

  // Moves every endless animation to the clock's time, rounded down to its group's step, so that
  // a group moves in one frame and only on its turn.
  function tick() {
    const now = document.timeline.currentTime;
    const rest = atRest();
    for (const animation of document.getAnimations()) {
      if (!endless(animation)) continue;
      const target = animation.effect.target;
      if (rest && target.matches(DECORATIONS)) continue;
      const { step, turn } = GROUPS.find((group) => target.matches(group.selector));
      const shift = turn * TICK_MS;
      const time = Math.floor((now - shift) / step) * step + shift;
      if (animation.currentTime !== time) animation.currentTime = time;
    }
  }

  function follow() {
    if (document.hidden) P.timers.stop("motion");
    else P.timers.every("motion", tick);
  }

  P.wireMotion = function () {
    document.addEventListener("visibilitychange", follow);
    follow();
  };
})(window.Reduri);
