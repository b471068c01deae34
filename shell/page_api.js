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
  // Everything that handles the token is taken now, before any page script runs, and the
  // token itself only ever meets string concatenation: a page that replaces a global, a
  // prototype method or adds Object.prototype.toJSON sees the arguments it gave, never the
  // message that carries the token.
  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify;
  var toText = String;
  var tokenField = '{"token":' + stringify(token);
  var listeners = new Map();

  function textOf(error) {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  }

  // `fields` is the message's JSON text after the token, starting with "," (or empty).
  function send(fields) {
    return post(tokenField + fields + "}").then(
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

  function command(cmd, args) {
    var name = stringify(toText(cmd));
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) return ',"cmd":' + name + ',"bytes":true';
    var argsText = args === undefined ? "{}" : stringify(args);
    // Arguments JSON cannot carry (a function, a symbol) are left out.
    if (typeof argsText !== "string") return ',"cmd":' + name;
    return ',"cmd":' + name + ',"args":' + argsText;
  }

  function invoke(cmd, args) {
    var fields;
    try {
      fields = command(cmd, args);
    } catch (e) {
      return Promise.reject(textOf(e));
    }
    return send(fields);
  }

  function listen(event, handler) {
    event = String(event);
    var set = listeners.get(event);
    if (!set) {
      set = new Set();
      listeners.set(event, set);
      send(command("plugin:event|listen", { event: event })).catch(function () {});
    }
    var entry = { handler: handler };
    set.add(entry);
    return function unlisten() {
      if (!set.delete(entry) || set.size !== 0 || listeners.get(event) !== set) return;
      listeners.delete(event);
      send(command("plugin:event|unlisten", { event: event })).catch(function () {});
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

  // The shell sends the events of one frame together, as the JSON text of one list: each
  // event's name, then its payload's JSON text. The listeners still hear them one at a
  // time, in the order they were sent, and one that throws or an event no one listens to
  // does not hold back the rest. Answers how long it took (milliseconds), from which the
  // shell sizes the next delivery (it takes only a number, and bounds what it makes of it).
  var clock = win.performance;
  var now = clock && clock.now ? clock.now.bind(clock) : Date.now;
  function dispatchBatch(batchText) {
    var started = now();
    var list = JSON.parse(batchText);
    for (var i = 0; i + 1 < list.length; i += 2) {
      try {
        dispatch(list[i], list[i + 1]);
      } catch (e) {
        console.error(e);
      }
    }
    return now() - started;
  }

  function ready() {
    return send(',"ready":true').then(function () {});
  }

  Object.defineProperty(win, "__lumivane", {
    value: Object.freeze({
      invoke: invoke,
      listen: listen,
      ready: ready,
      _dispatch: dispatch,
      _dispatchBatch: dispatchBatch,
      config: Object.freeze(Object.assign({}, config)),
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})(window, LUMIVANE_BRIDGE_TOKEN, LUMIVANE_PAGE_CONFIG);
