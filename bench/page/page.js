// Injected (test builds) at document start of the own page, after a line
// `const BENCH = {mode, sentinel}` written by bench.py. Reports through the
// host's mark channel:
//   doc-start     this script ran (the host has its window and view)
//   view          the signed-in main layout is in the document
//   view-paint    the first frame painted after it
//   login         the sign-in screen is (mode "signin": we then sign in)
//   socket-first  the first frame from the worker's socket
//   signed-in     mode "signin": the layout after the e-mail sign-in
//   reveal        mode "reveal": figures of a streamed and of a whole reply
//   lists         mode "lists": figures of long lists redrawn (lists.ts,
//                 loaded by window.__benchListsLoad on the sign-in screen)
(() => {
  const mark = window.__ornaveMark;
  const once = new Set();
  const markOnce = (name, data) => {
    if (once.has(name)) return;
    once.add(name);
    mark(Object.assign({ mark: name }, data || {}));
  };
  markOnce('doc-start');

  // Time the page's own script spends, by where it runs: animation-frame
  // callbacks, socket message handlers and timers (summed since the last
  // frame). A long frame gap with little of it was spent outside the page's
  // script: style, layout and paint after the frame callbacks, or a process
  // that did not get the CPU. Only the reveal is timed so: the start-up
  // figures run the page as it is.
  const timing = BENCH.mode === 'reveal';
  const work = { raf: 0, msg: 0, msgs: 0, timer: 0, html: 0, layout: 0 };
  const timed = (kind, f) => {
    if (!timing) return f;
    return function (...args) {
      const s = performance.now();
      try {
        return f.apply(this, args);
      } finally {
        work[kind] += performance.now() - s;
      }
    };
  };
  // Of that, the markup parsed into the document and the layouts that
  // reading a size forces.
  const timeMethod = (proto, name, kind) => {
    const f = proto[name];
    proto[name] = timed(kind, f);
  };
  const timeGetter = (proto, name, kind) => {
    const d = Object.getOwnPropertyDescriptor(proto, name);
    Object.defineProperty(proto, name, Object.assign({}, d, { get: timed(kind, d.get) }));
  };
  if (timing) {
    timeMethod(Element.prototype, 'insertAdjacentHTML', 'html');
    timeGetter(Element.prototype, 'scrollHeight', 'layout');
    const nativeRaf = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (cb) => nativeRaf(timed('raf', cb));
    const nativeTimeout = window.setTimeout.bind(window);
    window.setTimeout = (cb, ...rest) => nativeTimeout(typeof cb === 'function' ? timed('timer', cb) : cb, ...rest);
  }

  // The worker's socket, watched from inside: its first frame, and every
  // frame to whoever listens.
  const frameListeners = new Set();
  const NativeSocket = window.WebSocket;
  const handlers = new WeakMap();
  window.WebSocket = class extends NativeSocket {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (e) => {
        markOnce('socket-first');
        work.msgs++;
        for (const f of frameListeners) f(typeof e.data === 'string' ? e.data : '');
      });
    }
    get onmessage() {
      return handlers.get(this) || null;
    }
    set onmessage(f) {
      handlers.set(this, f);
      super.onmessage = typeof f === 'function' ? timed('msg', f) : f;
    }
  };

  const until = (test) =>
    new Promise((resolve) => {
      const poll = () => (test() ? resolve() : setTimeout(poll, 10));
      poll();
    });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const lastBot = () => {
    const all = document.querySelectorAll('#msgs .msg.bot');
    return all.length ? all[all.length - 1] : null;
  };
  const botCount = () => document.querySelectorAll('#msgs .msg.bot').length;
  const revealed = (before) => {
    const b = lastBot();
    if (!b || botCount() <= before) return false;
    const tail = b.lastElementChild || b;
    return (tail.textContent || '').trimEnd().endsWith(BENCH.sentinel);
  };

  async function signIn() {
    await until(() => document.getElementById('email-login'));
    document.getElementById('email-login').click();
    await until(() => document.getElementById('pw-go'));
    document.getElementById('em-input').value = BENCH.email;
    document.getElementById('pw-input').value = BENCH.password;
    document.getElementById('pw-go').click();
    await until(() => document.querySelector('.shell #convos'));
    markOnce('signed-in');
  }

  // A gap this long is a stall: when it ended is kept too.
  const STALL_MS = 100;
  const quantiles = (xs) => {
    const s = xs.slice().sort((a, b) => a - b);
    const q = (p) => (s.length ? s[Math.min(s.length - 1, Math.floor(p * s.length))] : 0);
    return { p50: q(0.5), p90: q(0.9), p99: q(0.99), max: q(1) };
  };

  // Sends `text` from the composer and measures until the reply's last
  // characters are on screen: frames drawn meanwhile (requestAnimationFrame
  // callbacks), the longest gap between two, and the page's updates of the
  // message list (mutation batches).
  function measure(text, firstFrameType) {
    return new Promise((resolve) => {
      const list = document.getElementById('msgs');
      const before = botCount();
      let sent = 0, first = 0, lastFrame = 0, frames = 0, prev = 0, maxGap = 0, updates = 0, chunks = 0;
      const onFrame = (data) => {
        if (!first && data.includes('"type":"' + firstFrameType + '"')) first = performance.now();
        if (data.includes('"type":"chat_chunk"') && data.includes('"delta"')) {
          chunks++;
          lastFrame = performance.now();
        }
      };
      const observer = new MutationObserver(() => {
        if (first) updates++;
      });
      observer.observe(list, { childList: true, subtree: true, characterData: true });
      frameListeners.add(onFrame);
      // The three longest gaps, each with the page's script time in them;
      // and of every frame, its script time and forced layout.
      const longest = [], perFrame = { script: [], layout: [] }, stalls = [];
      const tick = (t) => {
        if (first) {
          frames++;
          if (prev) {
            maxGap = Math.max(maxGap, t - prev);
            if (t - prev > STALL_MS && stalls.length < 10) {
              stalls.push({ endMs: t, gapMs: t - prev, scriptMs: work.raf + work.msg + work.timer });
            }
            longest.push({
              gapMs: t - prev,
              rafMs: work.raf,
              msgMs: work.msg,
              msgs: work.msgs,
              timerMs: work.timer,
              htmlMs: work.html,
              layoutMs: work.layout,
            });
            longest.sort((a, b) => b.gapMs - a.gapMs);
            longest.length = Math.min(longest.length, 3);
            // (Not the first frame's: its work began before the reply did.)
            perFrame.script.push(work.raf + work.msg + work.timer);
            perFrame.layout.push(work.layout);
          }
          prev = t;
        }
        work.raf = work.msg = work.msgs = work.timer = work.html = work.layout = 0;
        if (first && revealed(before)) {
          const done = performance.now();
          frameListeners.delete(onFrame);
          observer.disconnect();
          const ms = done - first;
          resolve({
            sendToFirstMs: first - sent,
            firstToFullMs: ms,
            lastChunkToFullMs: lastFrame ? done - lastFrame : 0,
            chunks,
            frames,
            fps: frames / (ms / 1000),
            maxGapMs: maxGap,
            updates,
            longest,
            stalls,
            scriptMs: quantiles(perFrame.script),
            layoutMs: quantiles(perFrame.layout),
            chars: (lastBot().textContent || '').length,
          });
          return;
        }
        requestAnimationFrame(tick);
      };
      const inp = document.getElementById('inp');
      inp.value = text;
      sent = performance.now();
      inp.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      requestAnimationFrame(tick);
    });
  }

  // The floor: frames per second while one short bubble changes its text on
  // every frame, and the longest gap between two frames, for BENCH.floorMs
  // (the machine's own hiccups: a gap this long is no fault of the reveal).
  function floorFps() {
    return new Promise((resolve) => {
      const bubble = document.createElement('div');
      bubble.className = 'msg bot';
      document.getElementById('msgs').appendChild(bubble);
      let frames = 0, start = 0, prev = 0, maxGap = 0;
      const tick = (t) => {
        if (!start) start = t;
        if (prev) maxGap = Math.max(maxGap, t - prev);
        prev = t;
        bubble.textContent = 'frame ' + frames++;
        if (t - start < BENCH.floorMs) return requestAnimationFrame(tick);
        bubble.remove();
        resolve({ fps: frames / ((t - start) / 1000), maxGapMs: maxGap });
      };
      requestAnimationFrame(tick);
    });
  }

  async function reveal() {
    await until(() => once.has('view') && once.has('socket-first'));
    await sleep(1000);  // account, conversation list
    // The host stamps this mark with its clock: with clockAt, bench.py
    // places the stalls on it, beside what the processes did meanwhile.
    mark({ mark: 'clock' });
    const clockAt = performance.now();
    const floor = await floorFps();
    const stream = await measure('긴 답변을 부탁합니다', 'chat_chunk');
    await sleep(500);
    const whole = await measure('/whole', 'chat');
    mark({ mark: 'reveal', clockAt, floor, stream, whole });
  }

  const watch = new MutationObserver(() => {
    if (!once.has('view') && document.querySelector('.shell #convos')) {
      markOnce('view');
      requestAnimationFrame(() => requestAnimationFrame(() => markOnce('view-paint')));
    }
    if (document.querySelector('#app .login')) markOnce('login');
  });
  watch.observe(document, { childList: true, subtree: true });

  // On the sign-in screen, the page idle: the lists' own views draw into
  // lists of their own (neither is on this screen).
  async function lists() {
    await until(() => once.has('login'));
    // Once the screen is painted.
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    window.__benchListsLoad();
    mark(Object.assign({ mark: 'lists' }, await window.__benchLists.run({ runs: BENCH.runs })));
  }

  if (BENCH.mode === 'signin') signIn();
  if (BENCH.mode === 'reveal') reveal();
  if (BENCH.mode === 'lists') lists();
})();
