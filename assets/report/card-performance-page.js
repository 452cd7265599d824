// Dismissals of the card performance page's replacement review candidates.
// The page embeds TOVRIN_REPORT_DATA = {deck, revisit_threshold}.  Records
// live in a map keyed "<deck>|<scope>|<card>", each {scope, observations,
// dismissedAt, note}; a "version" dismissal lifts once the card has been
// drawn in revisit_threshold more games, an "all" dismissal never by
// itself.  The records come from, and changes go to, the loopback server's
// /api/recommendation-dismissals; opened as a file, the page keeps its
// changes until it is reloaded and says that they were not saved.
/* global TOVRIN_REPORT_DATA */
(function () {
  'use strict';

  const data = TOVRIN_REPORT_DATA;
  const API = '/api/recommendation-dismissals';
  const NOT_SAVED = 'Tovrin could not save this dismissal.';
  let records = {};

  function key(scope, card) {
    return data.deck + '|' + scope + '|' + card;
  }

  function candidates() {
    return Array.from(document.querySelectorAll('.candidate[data-card]'));
  }

  function gamesDrawn(element) {
    return Number(element.getAttribute('data-games-drawn')) || 0;
  }

  function recordOf(card) {
    return records[key('all', card)] || records[key('version', card)] || null;
  }

  function isDismissed(element) {
    const record = recordOf(element.getAttribute('data-card'));
    if (!record) return false;
    if (record.scope === 'all') return true;
    return gamesDrawn(element) < Number(record.observations || 0) + data.revisit_threshold;
  }

  function showNotice() {
    console.warn('Dismissal could not be saved by Tovrin.');
    const notice = document.getElementById('dismissal-notice');
    if (notice) {
      notice.textContent = NOT_SAVED;
      notice.classList.remove('hidden');
    }
  }

  function post(payload) {
    if (typeof window.tovrinFetch !== 'function') {
      showNotice();
      return;
    }
    let request;
    try {
      request = window.tovrinFetch(API, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(payload),
      });
    } catch (error) {
      showNotice();
      return;
    }
    Promise.resolve(request).then((response) => {
      if (!response || !response.ok) showNotice();
    }, showNotice);
  }

  function refresh() {
    const list = document.getElementById('dismissed-items');
    list.replaceChildren();
    let active = 0;
    candidates().forEach((element) => {
      const card = element.getAttribute('data-card');
      const dismissed = isDismissed(element);
      element.classList.toggle('dismissed', dismissed);
      if (!dismissed) {
        active += 1;
        return;
      }
      const record = recordOf(card);
      const item = document.createElement('li');
      let text = card + ' \u2014 dismissed after ' + record.observations + ' draw observations.';
      if (record.note) text += ' Player context: ' + record.note;
      item.appendChild(document.createTextNode(text + ' '));
      const restore = document.createElement('button');
      restore.type = 'button';
      restore.textContent = 'Restore';
      restore.addEventListener('click', () => {
        post({ deck: data.deck, card: card, scope: 'restore' });
        delete records[key('version', card)];
        delete records[key('all', card)];
        refresh();
      });
      item.appendChild(restore);
      list.appendChild(item);
    });
    const tile = document.getElementById('tile-active-candidates');
    if (tile) tile.textContent = String(active);
  }

  function dismiss(element, scope) {
    const card = element.getAttribute('data-card');
    const reason = element.querySelector('input[type="text"]');
    const record = {
      scope: scope,
      observations: gamesDrawn(element),
      dismissedAt: new Date().toISOString(),
      note: reason ? reason.value.trim() : '',
    };
    records[key(scope, card)] = record;
    post(Object.assign({ deck: data.deck, card: card }, record));
    refresh();
  }

  candidates().forEach((element) => {
    element.querySelectorAll('button[data-scope]').forEach((button) => {
      button.addEventListener('click', () => dismiss(element, button.getAttribute('data-scope')));
    });
  });

  const toggle = document.getElementById('toggle-dismissed');
  if (toggle) {
    toggle.addEventListener('click', () => {
      document.getElementById('dismissed-list').classList.toggle('hidden');
    });
  }

  // Opened from disk there is no server to ask, and the request would only
  // fail.
  function load() {
    if (window.location.protocol.indexOf('http') !== 0) return Promise.resolve(null);
    try {
      return fetch(API + '?deck=' + encodeURIComponent(data.deck)).then((response) =>
        response.ok ? response.json() : null);
    } catch (error) {
      return Promise.reject(error);
    }
  }

  load().then((loaded) => {
    if (loaded && typeof loaded === 'object' && !Array.isArray(loaded)) records = loaded;
  }, () => {}).then(refresh);
})();
