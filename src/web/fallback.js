// A classic script, read before the page's modules: where they cannot run
// (a browser without ES modules ignores them; one whose modules did not load
// or failed to start), the status line says so in plain words instead of
// "Loading…". Written in the JavaScript every browser reads.
(function () {
  'use strict';
  var Browsers = 'Chrome or Edge 91, Firefox 89, Safari 16.4 or later run it.';

  function say(text) {
    var status = document.getElementById('status');
    if (status && document.body.getAttribute('data-state') === 'loading') {
      status.textContent = text;
      document.body.setAttribute('data-state', 'unsupported');
    }
  }

  // Browsers with module scripts know the nomodule attribute.
  if (!('noModule' in document.createElement('script'))) {
    say('This browser is too old to run the program. ' + Browsers);
    return;
  }
  // A module that did not load fires an error at its script element (seen
  // here as the event passes the window); one in a syntax this browser does
  // not read reports a SyntaxError to the window, and none of them runs.
  window.addEventListener('error', function (e) {
    var target = e.target;
    if (target && target.tagName === 'SCRIPT' && target.type === 'module') {
      say('The page\u2019s scripts did not load: reload the page.');
    } else if (e.error instanceof SyntaxError) {
      say('The page\u2019s scripts could not start in this browser. ' + Browsers);
    }
  }, true);
})();
