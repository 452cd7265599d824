// Tovrin's authorisation script, served at /assets/app-auth.js and added
// to every page of the local dashboard.
//
// The address the program opens carries the server's capability in its
// query ("?tovrin-capability=..."); the server answers it with a cookie
// that the page's later loads carry.  This script then moves the
// capability into the address fragment ("#tovrin-capability=..."), which
// browsers never send to a server, without loading the page again, and
// keeps it for the page: window.tovrinFetch adds
// it as the X-Tovrin-Capability header to the page's own state-changing
// requests (never to GET or HEAD, never to another origin), and every
// same-origin link gets it as its fragment so that the next page knows it
// too.  Without a capability nothing is changed.
(function () {
  'use strict';

  var MARKER = '#tovrin-capability=';
  var PARAMETER = 'tovrin-capability';
  var HEADER = 'X-Tovrin-Capability';
  var capability = '';
  try {
    var opened = new URL(window.location.href);
    var carried = opened.searchParams.get(PARAMETER);
    if (carried && window.history && window.history.replaceState) {
      opened.searchParams.delete(PARAMETER);
      opened.hash = PARAMETER + '=' + encodeURIComponent(carried);
      window.history.replaceState(window.history.state, '', opened.href);
    }
  } catch (error) {
    // An address the browser cannot parse keeps what it has.
  }
  var hash = window.location.hash || '';
  if (hash.indexOf(MARKER) === 0) {
    try {
      capability = decodeURIComponent(hash.slice(MARKER.length));
    } catch (error) {
      capability = '';
    }
  }

  var nativeFetch = window.fetch ? window.fetch.bind(window) : null;

  function requestUrl(input) {
    if (typeof input === 'string') return input;
    if (input && typeof input.url === 'string') return input.url;
    return String(input);
  }

  function isSameOrigin(input) {
    try {
      return new URL(requestUrl(input), window.location.href).origin === window.location.origin;
    } catch (error) {
      return false;
    }
  }

  window.tovrinFetch = function (input, options) {
    var copied = Object.assign({}, options || {});
    var requestMethod = input && typeof input === 'object' && typeof input.method === 'string' ? input.method : '';
    var method = String(copied.method || requestMethod || 'GET').toUpperCase();
    if (method !== 'GET' && method !== 'HEAD' && capability && isSameOrigin(input)) {
      var base = copied.headers || (input && typeof input === 'object' && input.headers ? input.headers : undefined);
      var headers = new Headers(base);
      headers.set(HEADER, capability);
      copied.headers = headers;
    }
    return nativeFetch(input, copied);
  };

  function carryOnLinks() {
    if (!capability) return;
    var fragment = 'tovrin-capability=' + encodeURIComponent(capability);
    var anchors = document.querySelectorAll('a[href]');
    for (var i = 0; i < anchors.length; i += 1) {
      var anchor = anchors[i];
      var url;
      try {
        url = new URL(anchor.getAttribute('href'), window.location.href);
      } catch (error) {
        continue;
      }
      if (url.origin !== window.location.origin) continue;
      if (url.protocol !== 'http:' && url.protocol !== 'https:') continue;
      url.hash = fragment;
      if (anchor.href !== url.href) anchor.href = url.href;
    }
  }

  function watch() {
    carryOnLinks();
    if (!capability || !window.MutationObserver || !document.documentElement) return;
    new MutationObserver(carryOnLinks).observe(document.documentElement, { childList: true, subtree: true });
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', watch);
  } else {
    watch();
  }
})();
