// The page's bridge to the desktop host, installed before any page script runs.
// invoke posts {id, cmd, args} to the host's "tessary" message handler; the host answers
// with __TESSARY__.resolve(id, ok, value) and sends events with __TESSARY__.emit(name, payload).
(() => {
  'use strict';
  if (window.__TESSARY__) return;

  const pending = new Map();
  const listeners = new Map();
  let lastId = 0;

  const bridge = {
    invoke(cmd, args = {}) {
      return new Promise((resolve, reject) => {
        const id = ++lastId;
        pending.set(id, { resolve, reject });
        try {
          window.webkit.messageHandlers.tessary.postMessage(JSON.stringify({ id, cmd, args }));
        } catch (error) {
          pending.delete(id);
          reject(String(error));
        }
      });
    },

    listen(event, handler) {
      if (typeof handler !== 'function') throw new TypeError('listen needs a handler function');
      let handlers = listeners.get(event);
      if (!handlers) {
        handlers = new Set();
        listeners.set(event, handlers);
      }
      // A wrapper per call, so listening twice with the same function gives two listeners
      // that unlisten one by one.
      const entry = (payload) => handler(payload);
      handlers.add(entry);
      return () => {
        handlers.delete(entry);
        if (handlers.size === 0 && listeners.get(event) === handlers) listeners.delete(event);
      };
    },

    // Called by the host only.
    resolve(id, ok, value) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (ok) call.resolve(value);
      else call.reject(value);
    },

    // Called by the host only. One failing handler does not keep the event from the others.
    emit(event, payload) {
      const handlers = listeners.get(event);
      if (!handlers) return;
      for (const handler of [...handlers]) {
        try {
          handler(payload);
        } catch (error) {
          console.error(`a listener of ${event} failed`, error);
        }
      }
    },
  };

  Object.defineProperty(window, '__TESSARY__', {
    value: Object.freeze(bridge),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
