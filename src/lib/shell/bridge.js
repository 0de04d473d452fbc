// The page-side bridge of the desktop shell, injected at document start of the app's page only.
// It defines window.__VELMORA_IPC__ (non-writable, non-configurable) with invoke, listen,
// channel and closeChannel. Requests go to native code as one JSON text each; answers come back
// as JSON text and events and channel messages as JSON data through the delivery function.
// Nothing native is ever evaluated as code here.
(() => {
  "use strict";
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmora;
  if (!handler || Object.prototype.hasOwnProperty.call(window, "__VELMORA_IPC__")) return;
  // Captured now, so a page script that later replaces these cannot intercept requests.
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  // This run's token, put here by the shell as the script is injected; native code answers no
  // request without it. It never enters an object, so no script of the page (a toJSON on
  // Object.prototype, say) is ever handed it.
  const token = "@@VELMORA_BRIDGE_TOKEN@@";

  const request = (envelope) => {
    let text;
    try {
      const body = stringify(envelope);
      text = `{"token":"${token}",${body.slice(1)}`;
    } catch (e) {
      return Promise.reject(`invalid args: ${e && e.message ? e.message : e}`);
    }
    return post(text).then((answer) => {
      const result = parse(answer);
      if (result.ok) return result.value;
      throw result.error;
    });
  };

  const listeners = new Map(); // listen id -> { event, handler }
  const channels = new Map(); // channel id -> handler
  let nextChannel = 1;

  const invoke = (command, args = {}) => {
    if (typeof command !== "string") return Promise.reject("invalid command name");
    return request({ kind: "invoke", command, args });
  };

  const listen = (event, handler) => {
    if (typeof event !== "string" || typeof handler !== "function")
      return Promise.reject("listen needs an event name and a handler");
    return request({ kind: "listen", event }).then((id) => {
      listeners.set(id, { event, handler });
      return () => {
        if (listeners.delete(id)) request({ kind: "unlisten", id }).catch(() => {});
      };
    });
  };

  const channel = (handler) => {
    if (typeof handler !== "function") throw new TypeError("channel needs a handler");
    const id = nextChannel++;
    channels.set(id, handler);
    return id;
  };

  // Forgets a channel's handler (and with it whatever the handler holds, such as an ended link):
  // native messages that still come for it are dropped. Unknown ids are ignored.
  const closeChannel = (id) => {
    channels.delete(id);
  };

  const safely = (fn, value) => {
    try {
      fn(value);
    } catch (e) {
      console.error(e);
    }
  };

  // Called by native code with a JSON array; every item is data, handed over in order.
  const deliver = (items) => {
    for (const item of items) {
      if ("channel" in item) {
        const handler = channels.get(item.channel);
        if (handler) safely(handler, item.message);
      } else {
        for (const l of [...listeners.values()]) if (l.event === item.event) safely(l.handler, item.payload);
      }
    }
  };

  const bridge = { invoke, listen, channel, closeChannel };
  Object.defineProperty(bridge, "__deliver", { value: deliver });
  Object.freeze(bridge);
  Object.defineProperty(window, "__VELMORA_IPC__", {
    value: bridge,
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
