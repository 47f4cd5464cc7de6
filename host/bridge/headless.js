// The page's bridge in headless mode: the same window.__TESSARY__ as in the desktop window,
// carried over HTTP to the local server. Loaded before any page script.
(function () {
  'use strict';
  if (window.__TESSARY__) return;

  // The token travels once in the address; it is taken off the visible URL so it does not end
  // up in the history, bookmarks or screenshots. The tab keeps it in its session storage (this
  // origin and this tab only, gone with the tab) so that a reload stays connected.
  var storageKey = 'tessary.token';
  var url = new URL(window.location.href);
  var token = url.searchParams.get('token') || '';
  try {
    if (token) window.sessionStorage.setItem(storageKey, token);
    else token = window.sessionStorage.getItem(storageKey) || '';
  } catch (error) {
    // Storage refused (a locked-down browser): the page works until the next reload.
  }
  if (url.searchParams.has('token')) {
    url.searchParams.delete('token');
    window.history.replaceState(window.history.state, '', url.pathname + url.search + url.hash);
  }

  function invoke(cmd, args) {
    return fetch('/ipc', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Tessary-Token': token },
      body: JSON.stringify({ cmd: cmd, args: args === undefined ? {} : args }),
    }).then(
      function (response) {
        return response.json().then(
          function (answer) {
            if (answer && answer.ok === true) return answer.value;
            // Every rejection is one string, as in the desktop window.
            var error = answer && answer.error !== undefined ? answer.error : 'HTTP ' + response.status;
            throw typeof error === 'string' ? error : JSON.stringify(error);
          },
          function () {
            throw 'Tessary Drive answered HTTP ' + response.status + ' without JSON';
          },
        );
      },
      function (error) {
        throw 'Tessary Drive is not reachable: ' + String(error && error.message ? error.message : error);
      },
    );
  }

  // One stream for the whole page, opened on first use; EventSource reconnects by itself.
  var source = null;
  function events() {
    if (!source) source = new EventSource('/events?token=' + encodeURIComponent(token));
    return source;
  }

  function listen(event, handler) {
    var listener = function (message) {
      var payload;
      try {
        payload = JSON.parse(message.data);
      } catch (error) {
        console.warn('Tessary Drive: unreadable payload of event ' + event, error);
        return;
      }
      handler(payload);
    };
    events().addEventListener(event, listener);
    return function unlisten() {
      if (source) source.removeEventListener(event, listener);
    };
  }

  Object.defineProperty(window, '__TESSARY__', {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    writable: false,
    configurable: false,
  });
})();
