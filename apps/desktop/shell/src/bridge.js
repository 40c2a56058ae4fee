/**
 * The desktop shell's bridge, installed as `window.__CORVANTIS__` before any page script
 * runs (its presence is how the interface knows it runs in the desktop shell).
 *
 *   invoke(name, args = {}) -> Promise
 *       Calls a back-end command with one JSON object of named arguments. Resolves with the
 *       command's JSON value (null for commands without one); rejects with the command's
 *       error text, a plain string. Unknown names reject "Command <name> not found".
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
 * The shell appends the call `(config)` with { windowLabel, mediaBase }.
 */
(function (config) {
  'use strict';
  if (window.__CORVANTIS__) return;
  const handler = window.webkit.messageHandlers.corvantis;
  const post = (message) => handler.postMessage(JSON.stringify(message));

  const channels = new Map();
  let nextChannelId = 1;
  const listeners = new Set();

  async function request(message) {
    const envelope = JSON.parse(await post(message));
    if (envelope.ok) return envelope.value;
    throw envelope.error;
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

  function listen(event, callback, options) {
    const entry = { event: String(event), callback, window: Boolean(options && options.window) };
    listeners.add(entry);
    return Promise.resolve(() => {
      listeners.delete(entry);
    });
  }

  // Called by the shell: an event to every listener, or (`target` set) to this window's.
  function emit(event, payload, target) {
    for (const entry of Array.from(listeners)) {
      if (entry.event !== event) continue;
      if (target !== null && !(entry.window && target === config.windowLabel)) continue;
      try {
        entry.callback(payload);
      } catch (error) {
        console.error(error);
      }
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

  const bridge = {
    invoke,
    Channel,
    listen,
    windowLabel: config.windowLabel,
    closeWindow: () => request({ kind: 'close_window' }),
    notificationPermission: () => Promise.resolve('granted'),
    requestNotificationPermission: () => Promise.resolve('granted'),
    notify: (title, body) => request({ kind: 'notify', title: String(title), body: String(body) }),
    fileUrl: (path) => config.mediaBase + encodeURIComponent(String(path)),
  };
  Object.defineProperty(bridge, '__emit', { value: emit });
  Object.defineProperty(bridge, '__deliver', { value: deliver });
  Object.defineProperty(window, '__CORVANTIS__', {
    value: Object.freeze(bridge),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})
