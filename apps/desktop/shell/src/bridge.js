/**
 * The desktop shell's bridge, installed as `window.__CORVANTIS__` before any page script
 * runs (its presence is how the interface knows it runs in the desktop shell).
 *
 *   invoke(name, args = {}) -> Promise
 *       Calls a back-end command with one JSON object of named arguments. Resolves with the
 *       command's JSON value (null for commands without one); rejects with the command's
 *       failure: an Error whose `message` is the command's error text and whose `kind` is the
 *       kind of failure the back end named ("Other" when it named none); as a string it is the
 *       text alone. Unknown names reject "Command <name> not found".
 *   invokeText(name, argsJson) -> Promise<string>
 *       The same call with the arguments already written as JSON text; resolves with the reply
 *       envelope's text, {"ok":true,"value":...} or {"ok":false,"error":"...","kind":"..."},
 *       unparsed. For whole-library lists, which the page writes and reads a slice at a time.
 *   new Channel()
 *       A progress channel. Pass it as an argument value (it travels as {"__channel__": id});
 *       every message the back end sends calls `channel.onmessage(value)`. The messages of a
 *       call arrive before that call's reply.
 *   listen(event, handler, { window: false }) -> Promise<unlisten>
 *       Calls `handler(payload)` for each back-end event. With `window: true` the
 *       registration belongs to this page's window: it also receives events sent to this
 *       window alone. App-wide events reach both kinds. The function it resolves with ends
 *       the registration.
 *   windowLabel
 *       The label of this page's window ("main").
 *   setClosingTask(task)
 *       The page's last work before it unloads (its last library save): when the window
 *       closes or the page reloads, the shell calls `task()` first and waits until the promise
 *       it returns has settled (within a bound), and only then lets the page unload. Null
 *       removes it.
 *   closeWindow() -> Promise
 *       Asks to close this window, like the title bar's close button (the back end may hold
 *       the close until running work has drained).
 *   notificationPermission() / requestNotificationPermission() -> Promise<"granted">
 *   notify(title, body) -> Promise
 *       A desktop notification under the product name; a missing notification service is
 *       not reported.
 *   fileUrl(path) -> string
 *       A URL the page can play (`<audio crossorigin>`, fetch) for a file the library knows:
 *       a source or output a command returned, or a file the user picked or dropped on the
 *       window. Other files are refused by the server (403).
 *   Window events of file drags (listen with { window: true }):
 *       "corvantis://drag-enter" {} when a drag of files enters the window,
 *       "corvantis://drag-leave" {} when it leaves (also just before a drop),
 *       "corvantis://drag-drop" { paths: [absolute file paths], position: { x, y } } when
 *       files are dropped. Dropped files never navigate the page.
 *
 * Long texts go both ways in pieces, each hand-over its own task, so that none holds up a
 * frame for long; calls resolve with the whole text as before (see page_bridge.cpp).
 *
 * The shell takes each message at once, answering {"later":n}; the answer itself comes as a
 * script, `__reply(n, envelope)`, once the call is done, in order with the call's channel
 * messages.
 *
 * The shell appends the call `(config)` with { windowLabel, mediaBase }.
 */
(function (config) {
  'use strict';
  if (window.__CORVANTIS__) return;
  const handler = window.webkit.messageHandlers.corvantis;
  // A message longer than this many UTF-16 units goes in pieces.
  const PIECE_UNITS = 512 * 1024;
  const HELD_PREFIX = '{"held":';
  const LATER_PREFIX = '{"later":';

  // Answers that come later, by number: the calls waiting for theirs, and answers that came
  // before their call knew its number.
  const waiting = new Map();
  const early = new Map();

  // Called by the shell: the answer `n` of a message it took.
  function reply(n, envelope) {
    const resolve = waiting.get(n);
    if (resolve === undefined) return void early.set(n, envelope);
    waiting.delete(n);
    resolve(envelope);
  }

  // Posts one message; resolves with its answer, however the shell gives it.
  function postMessage(text) {
    return handler.postMessage(text).then((taken) => {
      if (typeof taken !== 'string' || !taken.startsWith(LATER_PREFIX)) return taken;
      const n = JSON.parse(taken).later;
      if (early.has(n)) {
        const envelope = early.get(n);
        early.delete(n);
        return envelope;
      }
      return new Promise((resolve) => waiting.set(n, resolve));
    });
  }
  let nextCallId = 1;
  // Messages reach the shell in the order they were sent: while one goes in pieces, later
  // ones wait until its last piece has been posted. Null when none waits.
  let queue = null;

  // Where the pieces of `text` end; a surrogate pair is never parted.
  function pieceEnds(text) {
    const ends = [];
    for (let start = 0; start < text.length; ) {
      let end = Math.min(start + PIECE_UNITS, text.length);
      const unit = text.charCodeAt(end - 1);
      if (end < text.length && unit >= 0xd800 && unit <= 0xdbff) end -= 1;
      ends.push(end);
      start = end;
    }
    return ends;
  }

  // A new task without a timer (timers set from timers wait at least 4 ms once nested).
  let turns = null;
  const waitingTurns = [];
  const nextTurn = () => new Promise((resolve) => {
    if (turns === null) {
      turns = new MessageChannel();
      turns.port1.onmessage = () => waitingTurns.shift()();
    }
    waitingTurns.push(resolve);
    turns.port2.postMessage(null);
  });

  // Posts the pieces of `text`, each once the shell has taken the one before: the shell takes a
  // piece on the thread that also shows the window's frames, so pieces posted all at once (a
  // whole library's save is tens of megabytes) would hold those frames up until it had taken
  // every one. Resolves with { reply } once the last is posted, where `reply` is the answer to
  // the whole message, or the answer to the first piece the shell refused.
  async function postPieces(text) {
    const call = nextCallId++;
    const ends = pieceEnds(text);
    const taken = [];
    let start = 0;
    for (let index = 0; ; index++) {
      const head = '{"kind":"request_piece","call":' + call + ',"index":' + index + ',"count":' + ends.length + '}\n';
      const reply = postMessage(head + text.slice(start, ends[index]));
      reply.catch(() => undefined);  // a failure is answered below, never left unhandled meanwhile
      if (index === ends.length - 1) {
        return {
          reply: Promise.all(taken).then((answers) =>
            answers.find((answer) => answer !== '{"ok":true,"value":null}') || reply),
        };
      }
      taken.push(reply);
      start = ends[index];
      await reply.catch(() => undefined);
      await nextTurn();
    }
  }

  function send(text) {
    if (text.length <= PIECE_UNITS && queue === null) return postMessage(text);
    const turn = (queue || Promise.resolve()).then(() =>
      text.length <= PIECE_UNITS ? { reply: postMessage(text) } : postPieces(text));
    const posted = turn.then(
      () => undefined,
      () => undefined,
    );
    queue = posted;
    posted.then(() => {
      if (queue === posted) queue = null;
    });
    return turn.then((sent) => sent.reply);
  }

  // A command's failure: its text and the kind of fact it stands for.
  class CommandError extends Error {
    constructor(text, kind) {
      super(text);
      this.name = 'CommandError';
      this.kind = typeof kind === 'string' && kind !== '' ? kind : 'Other';
    }
    toString() {
      return this.message;
    }
  }

  // The whole reply envelope: a long one is held by the shell and taken a piece at a time.
  async function collect(envelope) {
    if (typeof envelope !== 'string' || !envelope.startsWith(HELD_PREFIX)) return envelope;
    const { held, pieces } = JSON.parse(envelope);
    const parts = [];
    try {
      for (let index = 0; index < pieces; index++) {
        parts.push(await handler.postMessage('{"kind":"reply_piece","held":' + held + ',"index":' + index + '}'));
      }
    } catch (error) {
      throw new CommandError(String(error && error.message ? error.message : error), 'Other');
    }
    return parts.join('');
  }

  const post = (message) => send(JSON.stringify(message)).then(collect);

  const channels = new Map();
  let nextChannelId = 1;
  const listeners = new Set();

  async function request(message) {
    let envelope;
    try {
      envelope = JSON.parse(await post(message));
    } catch (error) {
      if (error instanceof CommandError) throw error;
      throw new CommandError(String(error && error.message ? error.message : error), 'Other');
    }
    if (envelope.ok) return envelope.value;
    throw new CommandError(String(envelope.error), envelope.kind);
  }

  class Channel {
    constructor() {
      this.id = nextChannelId++;
      this.onmessage = () => {};
      channels.set(this.id, this);
    }
    toJSON() {
      return { __channel__: this.id };
    }
  }

  function invoke(name, args) {
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      return request({ kind: 'invoke', name: String(name), bytes: true });
    }
    return request({ kind: 'invoke', name: String(name), args: args === undefined ? {} : args });
  }

  function invokeText(name, argsJson) {
    const message = '{"kind":"invoke","name":' + JSON.stringify(String(name)) + ',"args":' + String(argsJson) + '}';
    return send(message).then(collect);
  }

  // Files dropped on the window before the page listened for drops (it was still starting):
  // kept for the first listener instead of lost.
  const DROP_EVENT = 'corvantis://drag-drop';
  const MAX_EARLY_DROPS = 8;
  const earlyDrops = [];

  const reaches = (entry, event, target) =>
    entry.event === event && (target === null || (entry.window && target === config.windowLabel));

  function call(entry, payload) {
    try {
      entry.callback(payload);
    } catch (error) {
      console.error(error);
    }
  }

  function listen(event, callback, options) {
    const entry = { event: String(event), callback, window: Boolean(options && options.window) };
    listeners.add(entry);
    const waiting = earlyDrops.filter((drop) => reaches(entry, drop.event, drop.target));
    if (waiting.length > 0) {
      earlyDrops.splice(0, earlyDrops.length, ...earlyDrops.filter((drop) => !waiting.includes(drop)));
      // After the caller has its registration: the drops arrive as they would have. A
      // listener gone by then leaves them to the next one.
      setTimeout(() => {
        if (!listeners.has(entry)) return earlyDrops.unshift(...waiting);
        waiting.forEach((drop) => call(entry, drop.payload));
      });
    }
    return Promise.resolve(() => {
      listeners.delete(entry);
    });
  }

  // Called by the shell: an event to every listener, or (`target` set) to this window's.
  function emit(event, payload, target) {
    let reached = false;
    for (const entry of Array.from(listeners)) {
      if (!reaches(entry, event, target)) continue;
      reached = true;
      call(entry, payload);
    }
    if (!reached && event === DROP_EVENT && earlyDrops.length < MAX_EARLY_DROPS) {
      earlyDrops.push({ event, payload, target });
    }
  }

  // Called by the shell: one channel message.
  function deliver(id, message) {
    const channel = channels.get(id);
    if (!channel || typeof channel.onmessage !== 'function') return;
    try {
      channel.onmessage(message);
    } catch (error) {
      console.error(error);
    }
  }

  let closingTask = null;

  // Called by the shell before the page unloads; settles once the page's closing task has.
  async function closing() {
    const task = closingTask;
    if (typeof task !== 'function') return 'none';
    try {
      await task();
      return 'done';
    } catch (error) {
      return 'failed: ' + String(error && error.message ? error.message : error);
    }
  }

  const bridge = {
    invoke,
    invokeText,
    Channel,
    listen,
    windowLabel: config.windowLabel,
    setClosingTask: (task) => {
      closingTask = typeof task === 'function' ? task : null;
    },
    closeWindow: () => request({ kind: 'close_window' }),
    notificationPermission: () => Promise.resolve('granted'),
    requestNotificationPermission: () => Promise.resolve('granted'),
    notify: (title, body) => request({ kind: 'notify', title: String(title), body: String(body) }),
    fileUrl: (path) => config.mediaBase + encodeURIComponent(String(path)),
  };
  Object.defineProperty(bridge, '__emit', { value: emit });
  Object.defineProperty(bridge, '__deliver', { value: deliver });
  Object.defineProperty(bridge, '__reply', { value: reply });
  Object.defineProperty(bridge, '__post', { value: postMessage });
  Object.defineProperty(bridge, '__closing', { value: closing });
  Object.defineProperty(window, '__CORVANTIS__', {
    value: Object.freeze(bridge),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})
