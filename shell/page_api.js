// The page API, run by the shell at document start in the top frame of its own windows,
// before any page script. The shell replaces LUMIVANE_BRIDGE_TOKEN with this window's secret:
// a message without it (from a frame of another origin, which cannot read this closure) is
// refused. LUMIVANE_PAGE_CONFIG becomes the program's read-only page configuration (a JSON object).
(function (win, token, config) {
  "use strict";
  if (win.__lumivane) return;
  var handlers = win.webkit && win.webkit.messageHandlers;
  var channel = handlers && handlers.lumivane;
  if (!channel) return;
  // Kept here so a page script cannot swap the transport under us.
  var post = channel.postMessage.bind(channel);
  var listeners = new Map();

  function textOf(error) {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  }

  function send(message) {
    var text;
    try {
      text = JSON.stringify(message);
    } catch (e) {
      return Promise.reject(textOf(e));
    }
    return post(text).then(
      function (reply) {
        var envelope = JSON.parse(reply);
        if (envelope.ok) return envelope.value;
        // A plain string, never an Error: the pages match on the text.
        throw envelope.error;
      },
      function (error) {
        // The shell lets go of a window's messages when the window closes (at quit too) while
        // its page may still run a moment. No answer will come and nobody is left to see one:
        // the call stays unsettled, so the page never acts on a failure that is only its end
        // (a refresh "failing" that way would sign the user out).
        if (error && error.name === "InvalidAccessError") return new Promise(function () {});
        throw textOf(error);
      },
    );
  }

  function invoke(cmd, args) {
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      return send({ cmd: String(cmd), bytes: true, token: token });
    }
    return send({ cmd: String(cmd), args: args === undefined ? {} : args, token: token });
  }

  function listen(event, handler) {
    event = String(event);
    var set = listeners.get(event);
    if (!set) {
      set = new Set();
      listeners.set(event, set);
      send({ cmd: "plugin:event|listen", args: { event: event }, token: token }).catch(function () {});
    }
    var entry = { handler: handler };
    set.add(entry);
    return function unlisten() {
      if (!set.delete(entry) || set.size !== 0 || listeners.get(event) !== set) return;
      listeners.delete(event);
      send({ cmd: "plugin:event|unlisten", args: { event: event }, token: token }).catch(function () {});
    };
  }

  // Called by the shell with the event name and the payload's JSON text, as data.
  function dispatch(event, payloadText) {
    var set = listeners.get(event);
    if (!set) return;
    var payload = JSON.parse(payloadText);
    Array.from(set).forEach(function (entry) {
      try {
        entry.handler({ event: event, payload: payload });
      } catch (e) {
        console.error(e);
      }
    });
  }

  function ready() {
    return send({ ready: true, token: token }).then(function () {});
  }

  Object.defineProperty(win, "__lumivane", {
    value: Object.freeze({
      invoke: invoke,
      listen: listen,
      ready: ready,
      _dispatch: dispatch,
      config: Object.freeze(Object.assign({}, config)),
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})(window, LUMIVANE_BRIDGE_TOKEN, LUMIVANE_PAGE_CONFIG);
