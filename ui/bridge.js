// The page bridge: the one object through which the app's pages reach native code, put into
// the top frame of the app's own pages before any page script runs. `post` sends a message text
// to the native side and returns a promise of the reply text.
//
// Every call returns a promise that resolves with a JSON value or rejects with a plain string.
(function (post) {
    'use strict';
    var stringify = JSON.stringify;
    var parse = JSON.parse;
    var PromiseCtor = Promise;

    function text(e) {
        return String(e && typeof e === 'object' && 'message' in e ? e.message : e);
    }

    function send(message) {
        return new PromiseCtor(function (resolve, reject) {
            var body;
            try {
                body = stringify(message);
            } catch (e) {
                reject(text(e));
                return;
            }
            var sent;
            try {
                sent = post(body);
            } catch (e) {
                reject(text(e));
                return;
            }
            PromiseCtor.resolve(sent).then(function (replyText) {
                var reply;
                try {
                    reply = parse(replyText);
                } catch (e) {
                    reject(text(e));
                    return;
                }
                if (reply && reply.ok === true)
                    resolve(reply.value === undefined ? null : reply.value);
                else
                    reject(String(reply && reply.error));
            }, function (e) {
                reject(text(e));
            });
        });
    }

    function windowOp(op) {
        return function () {
            return send({ kind: 'window', op: op });
        };
    }

    var bridge = Object.freeze({
        // Calls one of the app's commands with an object of arguments.
        invoke: function (command, args) {
            return send({ kind: 'invoke', command: String(command), args: args === undefined ? {} : args });
        },
        // Opens an address with the user's default program (mailto:, tel:, http:, https: only).
        openUrl: function (url) {
            return send({ kind: 'open', url: String(url) });
        },
        // The operations a page may ask for its own window.
        window: Object.freeze({
            minimize: windowOp('minimize'),
            close: windowOp('close'),
            startDragging: windowOp('startDragging'),
            toggleMaximize: windowOp('toggleMaximize'),
        }),
    });
    Object.defineProperty(window, 'dorvBridge', { value: bridge, enumerable: false, configurable: false, writable: false });

    // Drag regions: pressing the main button on an element that itself carries
    // data-drag-region moves the window; a double click there toggles maximised. Children
    // that should drag too let the pointer through (pointer-events: none).
    function onDragRegion(event) {
        var target = event.target;
        return event.button === 0 && target && target.nodeType === 1 && target.hasAttribute('data-drag-region');
    }
    window.addEventListener('mousedown', function (event) {
        if (onDragRegion(event) && event.detail === 1) {
            event.preventDefault();
            bridge.window.startDragging().catch(function () {});
        }
    }, true);
    window.addEventListener('dblclick', function (event) {
        if (onDragRegion(event))
            bridge.window.toggleMaximize().catch(function () {});
    }, true);
})
